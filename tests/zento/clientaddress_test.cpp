// The client address of a request, as usage accounting names it.
#include "zento/clientaddress.h"

#include <gtest/gtest.h>

#include <map>

#include "support/workdir.h"

namespace {
using namespace zento;
using testsupport::WriteFile;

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
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.1", 5678, both)), "10.0.0.1:5678");
  EXPECT_EQ(ReadUserIP(RequestFrom("::1", 5678, both)), "[::1]:5678");
  WriteFile("zento.env", "TRUSTEDPROXIES=10.0.0.2, 10.0.0.1\n");
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.1", 5678, both)), "9.9.9.9");
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.1", 5678, forwarded)), "8.8.8.8, 7.7.7.7");
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.1", 5678)), "10.0.0.1:5678");
  EXPECT_EQ(ReadUserIP(RequestFrom("10.0.0.3", 5678, both)), "10.0.0.3:5678");
}

}  // namespace
