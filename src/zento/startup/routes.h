#pragma once
#include "zento/counterstore.h"
#include "zento/http/server.h"

namespace zento {

// Binds the 59 routes to the handlers of the one CounterStore; "/" also takes
// every path without a route.
void RegisterRoutes(http::Server& server, CounterStore& store);

}  // namespace zento
