/*
 * Connects each entry of the route table to the CounterStore member function of the same name,
 * with a body limit and thread choice per route.
 */
#include "zento/startup/routes.h"

#include <string_view>
#include <unordered_map>

#include "zento/endpoint.h"
#include "zento/routetable.h"

namespace zento {
namespace {

using Method = void (CounterStore::*)(ResponseWriter&, const Request&);

const std::unordered_map<std::string_view, Method>& Methods() {
  static const std::unordered_map<std::string_view, Method> methods = {
#define ZENTO_METHOD_ENTRY(name) {#name, &CounterStore::name},
      ZENTO_HANDLERS(ZENTO_METHOD_ENTRY)
#undef ZENTO_METHOD_ENTRY
  };
  return methods;
}

}  // namespace

void RegisterRoutes(http::Server& server, CounterStore& store, const BodyLimits& limits) {
  server.SetClientOf(ClientOfRequest);
  for (const auto& route : AllRoutes()) {
    // at() throws for a name without an entry, so a route added to AllRoutes also needs its
    // handler in ZENTO_HANDLERS.
    Method m = Methods().at(route.name);
    // The store is captured by reference and must outlive the server.
    http::Handler h = [&store, m](ResponseWriter& w, const Request& r) { (store.*m)(w, r); };
    http::RouteOptions options;
    options.max_body_bytes =
        CarriesMessages(route.path) ? limits.message_routes : limits.other_routes;
    options.on_io_thread = route.path == "/areyoubusy";
    // Takes a copy of h, so it must come before the move below.
    if (route.path == "/") server.Fallback(h, options);
    server.Route(std::string(route.path), std::move(h), options);
  }
}

}  // namespace zento
