// TEMP dump
#include <gtest/gtest.h>
#include <fstream>
#include <iostream>
#include "support/workdir.h"
#include "zento/binder.h"
#include "zento/counterstore.h"
#include "zento/routetable.h"
namespace {
using Method = void (zento::CounterStore::*)(zento::http::ResponseWriter&, const zento::http::Request&);
Method MethodOf(std::string_view name) {
#define ZENTO_FIND(n) if (name == #n) return &zento::CounterStore::n;
  ZENTO_HANDLERS(ZENTO_FIND)
#undef ZENTO_FIND
  return nullptr;
}
class RouteReferenceTest : public testsupport::WorkdirTest {};
TEST_F(RouteReferenceTest, Dump) {
  zento::CounterStore store;
  std::ofstream out("/tmp/i40/trace.txt");
  for (const auto& route : zento::AllRoutes()) {
    zento::http::Request req;
    req.method = "GET";
    req.path = std::string(route.path);
    req.raw_query = "zentotoken=not-a-token&enabletls=1&topic=t";
    req.remote_addr = "127.0.0.1";
    zento::http::ResponseWriter w;
    zento::BindingTrace trace;
    (store.*MethodOf(route.name))(w, req);
    out << "ROUTE " << route.path << " " << static_cast<int>(route.token) << "\n";
    for (const auto& p : trace.parameters()) out << "PARAM " << p.name << "\t" << (p.whole_number ? "int" : "text") << "\t" << p.default_value << "\n";
    out << "ANSWER " << w.body().substr(0, 200) << "\n";
  }
}
}  // namespace
