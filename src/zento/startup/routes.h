#pragma once
#include <cstddef>

#include "zento/counterstore.h"
#include "zento/http/server.h"

namespace zento {

// The largest request bodies the routes take: the routes that carry messages
// to produce, and every other route.
struct BodyLimits {
  size_t message_routes = 64 << 20;
  size_t other_routes = 1 << 20;
};

// Binds the 59 routes to the handlers of the one CounterStore; "/" also takes
// every path without a route. "/areyoubusy" is answered on the I/O thread.
void RegisterRoutes(http::Server& server, CounterStore& store, const BodyLimits& limits = {});

}  // namespace zento
