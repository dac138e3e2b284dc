#pragma once
// The settings of the HTTP front, the background executor and the shutdown:
// caps, limits and time-outs, each a positive whole number (empty, zero or not
// a number keeps the default).
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "zento/http/server.h"
#include "zento/startup/routes.h"

namespace zento {

struct FrontSettings {
  http::ServerLimits limits;
  BodyLimits bodies;
  size_t background_workers = 4;
  size_t background_queue = 10000;
  std::chrono::seconds shutdown_grace{30};
  // How long a Kafka client the service keeps open between requests may stay
  // unused before it is closed (with its threads, connections and buffers).
  std::chrono::seconds kafka_client_idle{300};
};

// Reads the keys through `read` (EnvFileVariable in the service).
FrontSettings ReadFrontSettings(const std::function<std::string(const char* key)>& read);

}  // namespace zento
