/*
 * Answers a request for a route without a working handler with an error naming the route, once the
 * endpoint has started and the token has passed.
 */
#include "zento/unavailable.h"

#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/routetable.h"

namespace zento {

void ServeUnavailable(std::string_view path, http::ResponseWriter& w, const http::Request& r) {
  const RouteInfo* route = FindRoute(path);
  // A path missing from the route table ends here, with nothing written to the response.
  if (route == nullptr) return;
  Endpoint ep(*route, r, w);
  if (!ep.Start()) return;
  std::string token;
  if (!ep.Bound(ep.Binder().Text("zentotoken", token))) return;
  if (!ep.CheckToken(token)) return;
  ep.AnswerError("The route " + std::string(route->path) +
                 " is not available yet in this version of ZENTO.");
}

// Handlers of subsystems still to come. Each line goes when its handler lands.
#define ZENTO_UNAVAILABLE(name, path) \
  void CounterStore::name(ResponseWriter& w, const Request& r) { ServeUnavailable(path, w, r); }


}  // namespace zento
