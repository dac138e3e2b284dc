// The front's caps, limits and time-outs as read from the configuration:
// defaults, values, and what is not a positive whole number.
#include "zento/startup/frontsettings.h"

#include <gtest/gtest.h>

#include <map>

#include "support/logcapture.h"

namespace {
using namespace std::chrono_literals;

// Answers ReadFrontSettings from the map instead of the process environment. A key the map lacks
// reads as an empty string, so Read({}) yields every default.
zento::FrontSettings Read(const std::map<std::string, std::string>& env) {
  return zento::ReadFrontSettings([&](const char* key) {
    auto it = env.find(key);
    return it == env.end() ? std::string() : it->second;
  });
}

TEST(FrontSettings, DefaultsValuesAndRefusedValues) {
  const zento::FrontSettings defaults = Read({});
  EXPECT_EQ(defaults.limits.max_connections, 10000u);
  EXPECT_EQ(defaults.limits.max_requests, 1024u);
  EXPECT_EQ(defaults.limits.header_timeout, 30s);
  EXPECT_EQ(defaults.limits.write_stall_timeout, 30s);
  EXPECT_EQ(defaults.bodies.message_routes, 64u << 20);
  EXPECT_EQ(defaults.shutdown_grace, 30s);

  // Has to be in place before the read below, since the last two checks look for the warnings
  // logged during it.
  testsupport::LogCapture cap;
  const zento::FrontSettings set = Read({
      {"HTTPMAXCONNECTIONS", "2000"},
      {"HTTPMAXREQUESTS", "0"},            // not positive: default
      {"HTTPHEADERTIMEOUTSECONDS", "5"},
      {"HTTPWRITESTALLSECONDS", "2"},
      {"HTTPIDLETIMEOUTSECONDS", "12a"},   // not a number: default
      {"HTTPMAXBODYBYTESINFLIGHT", "8589934592"},  // beyond 32 bits
      {"BACKGROUNDQUEUE", "-3"},
      {"SHUTDOWNGRACESECONDS", "2"},
      {"KAFKACLIENTIDLESECONDS", "7"},
  });
  EXPECT_EQ(set.limits.max_connections, 2000u);
  EXPECT_EQ(set.limits.max_requests, 1024u);
  EXPECT_EQ(set.limits.header_timeout, 5s);
  EXPECT_EQ(set.limits.write_stall_timeout, 2s);
  // "12a" is refused as a whole, not read as 12, so the default of 60 stands.
  EXPECT_EQ(set.limits.idle_timeout, 60s);
  // 8589934592 is 2^33, or 8 << 30. Cut to 32 bits it would become 0, so this check shows the
  // value stays 64-bit all the way; the uint64_t operand keeps the expected shift from overflowing
  // too.
  EXPECT_EQ(set.limits.max_body_bytes_in_flight, uint64_t{8} << 30);
  EXPECT_EQ(set.background_queue, 10000u);
  EXPECT_EQ(set.shutdown_grace, 2s);
  EXPECT_EQ(set.kafka_client_idle, 7s);
  // The warning names the key and the default put in its place.
  EXPECT_TRUE(cap.Contains("WARN [main HTTPMAXREQUESTS is not a positive whole number; using 1024]"));
  EXPECT_TRUE(cap.Contains("WARN [main HTTPIDLETIMEOUTSECONDS is not a positive whole number; using 60]"));
}

}  // namespace
