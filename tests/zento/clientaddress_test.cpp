// The client address of a request, as usage accounting names it.
#include "zento/clientaddress.h"

#include "gentoken/gentoken.h"
#include "zento/endpoint.h"

#include <gtest/gtest.h>

#include <map>

#include "support/workdir.h"

namespace {
using namespace zento;
using testsupport::WriteFile;

// The tests write zento.env and admin.tok by relative name, so each needs the working folder that
// the base class sets up.
class ClientAddressTest : public testsupport::WorkdirTest {};

http::Request RequestFrom(const std::string& addr, int port,
                          std::multimap<std::string, std::string> headers = {}) {
  http::Request r;
  r.remote_addr = addr;
  r.remote_port = port;
  r.headers = std::move(headers);
  return r;
}

TEST_F(ClientAddressTest, TrustsForwardingHeadersOnlyFromNamedProxies) {
  std::multimap<std::string, std::string> both{{"X-Real-Ip", "9.9.9.9"},
                                               {"X-Forwarded-For", "8.8.8.8, 7.7.7.7"}};
  std::multimap<std::string, std::string> forwarded{{"X-Forwarded-For", "8.8.8.8, 7.7.7.7"}};
  // No zento.env exists yet, so no proxy is named: both headers are ignored and the peer's own
  // address and port come back.
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.1", 5678, both)), "10.0.0.1:5678");
  EXPECT_EQ(ReadUserIP(RequestFrom("::1", 5678, both)), "[::1]:5678");
  WriteFile("zento.env", "TRUSTEDPROXIES=10.0.0.2, 10.0.0.1\n");
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.1", 5678, both)), "9.9.9.9");
  // The forwarded list comes back whole here, while ClientOfRequest below keeps just its first
  // address.
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.1", 5678, forwarded)), "8.8.8.8, 7.7.7.7");
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.1", 5678)), "10.0.0.1:5678");
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.3", 5678, both)), "10.0.0.3:5678");
}

// The client a request counts as for the shares of the service's budgets:
// its verified token (the body's before the query's), else its address alone
// (every connection of a host is one client; a trusted proxy's forwarded
// address).
TEST_F(ClientAddressTest, TheClientIsTheVerifiedTokenElseTheAddress) {
  WriteFile("admin.tok", "admin-secret");
  WriteFile("zento.env", "TRUSTEDPROXIES=10.0.0.1\n");
  const std::string admin = "t:" + gentoken::TokenDigest("admin-secret");
  // The key is "t:" and a digest of 16 characters, so the token itself does not appear in it.
  ASSERT_EQ(admin.size(), 18u);
  auto with = [](std::string query, std::string body, std::string from = "10.0.0.9",
                 std::multimap<std::string, std::string> headers = {}) {
    http::Request r = RequestFrom(from, 5678, std::move(headers));
    r.method = body.empty() ? "GET" : "POST";
    r.raw_query = std::move(query);
    r.body = std::move(body);
    if (!r.body.empty()) r.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    return ClientOfRequest(r);
  };
  // got is worked out while the table is being built, so both files must be written before this
  // point. A wrong token in the body is not rescued by a valid one in the query: the request falls
  // back to its address. The address key has neither port nor brackets, so ::1 gives "a:" and
  // "::1", which is "a:::1".
  struct Case {
    const char* name;
    algoutils::ClientId got;
    std::string key;
    bool verified;
  } cases[] = {
      {"token in the query", with("a=1&zentotoken=admin-secret", ""), admin, true},
      {"token in the body", with("", "a=1&zentotoken=admin-secret"), admin, true},
      {"the body's token first", with("zentotoken=admin-secret", "zentotoken=wrong"), "a:10.0.0.9", false},
      {"escaped name", with("zento%74oken=admin-secret", ""), admin, true},
      {"wrong token", with("zentotoken=wrong", ""), "a:10.0.0.9", false},
      {"empty token", with("zentotoken=", ""), "a:10.0.0.9", false},
      {"no token, IPv6", with("", "", "::1"), "a:::1", false},
      {"trusted proxy", with("", "", "10.0.0.1", {{"X-Forwarded-For", " 8.8.8.8, 7.7.7.7"}}), "a:8.8.8.8", false},
      {"untrusted proxy", with("", "", "10.0.0.2", {{"X-Real-Ip", "9.9.9.9"}}), "a:10.0.0.2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.key, c.key) << c.name;
    EXPECT_EQ(c.got.verified, c.verified) << c.name;
  }
}

}  // namespace
