/*
 * Checks how broker address lists are parsed, bounded and completed with ports. The tables cover
 * single addresses, then whole lists with the error code and text of a refusal, then the list
 * handed to a Kafka client. A last test holds the refusal text itself to a short, valid UTF-8
 * excerpt.
 */
#include "algoutils/brokerlist.h"

#include <gtest/gtest.h>

#include <string>

#include "algoutils/errors.h"
#include "algoutils/utf8.h"

namespace {

using algoutils::BadRequestErrc;

TEST(BrokerList, AddressesThatParse) {
  // A scheme or a missing port still parses but is no plain host and port, so host_port stays
  // false there. Hosts take up to 253 characters and ports run from 1 to 65535. An IPv6 address
  // needs its brackets, since its colons could not be told from the one before a port.
  const struct {
    std::string address;
    bool parses;
    bool host_port = false;  // also one broker exactly: no scheme, a port
  } cases[] = {
      {"k1", true},
      {"k1:9092", true, true},
      {" k1:9092 ", true, true},
      {"10.0.0.5:1", true, true},
      {"broker-1.example.com:65535", true, true},
      {"ssl://127.0.0.1:9093", true},
      {"SASL_SSL://k_1:9094", true},
      {"[::1]:9092", true, true},
      {"[fe80::1]", true},
      {std::string(253, 'a') + ":9092", true, true},
      {"", false},
      {"k1:", false},
      {"k1:0", false},
      {"k1:65536", false},
      {"k1:123456", false},
      {"k1:90a2", false},
      {"k1:9092:9092", false},
      {"a b:9092", false},
      {"k1/x:9092", false},
      {"://k1:9092", false},
      {"s1://k1:9092", false},
      {std::string(254, 'a'), false},
      {"[::1", false},
      {"[zz::1]:9092", false},
      {"[]:9092", false},
      {"::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.address + "\"");
    EXPECT_EQ(algoutils::IsBrokerAddress(c.address), c.parses);
    EXPECT_EQ(algoutils::IsBrokerHostPort(c.address), c.host_port);
  }
}

// Builds "k0:9092,k1:9092,..." with n distinct addresses.
std::string Addresses(size_t n) {
  std::string list;
  for (size_t i = 0; i < n; ++i) list += (i ? "," : "") + std::string("k") + std::to_string(i) + ":9092";
  return list;
}

// The bounds of a whole list: length first (a list of megabytes is refused on
// its length alone), then the count, then each address; the refusal names the
// parameter and the limit.
TEST(BrokerList, ListsPastTheirBoundsAreRefusedNamingTheLimit) {
  // The rows show the order of the checks. 65 addresses take only 574 bytes, so they fail on the
  // count. The 4096 byte row passes the length check and is refused because its host is too long.
  // 20,000 addresses break both bounds, but the error speaks of bytes, as the length is checked
  // first.
  const struct {
    const char* name;
    std::string list;
    bool ok;
    BadRequestErrc code;
    std::string says;
  } cases[] = {
      {"one address", "k1:9092", true, {}, ""},
      {"64 addresses", Addresses(64), true, {}, ""},
      {"65 addresses", Addresses(65), false, BadRequestErrc::kOverLimit,
       "brokerhost has 65 broker addresses; a broker address list takes at most 64 addresses"},
      {"4096 bytes", std::string(4096 - 5, 'k') + ":9092", false, BadRequestErrc::kInvalidValue, "is no broker address"},
      {"4097 bytes", std::string(4097, 'k'), false, BadRequestErrc::kOverLimit,
       "brokerhost is 4097 bytes; a broker address list takes at most 4096 bytes"},
      {"9 MB", std::string(9 << 20, ','), false, BadRequestErrc::kOverLimit, "is 9437184 bytes"},
      {"20,000 addresses past the length", Addresses(20000), false, BadRequestErrc::kOverLimit, "bytes; a broker"},
      {"an empty address", "k1:9092,,k2:9092", false, BadRequestErrc::kInvalidValue,
       "brokerhost: \"\" is no broker address (host or host:port, separated by \",\")"},
      {"a port that does not parse", "k1:9092,k2:x", false, BadRequestErrc::kInvalidValue, "\"k2:x\" is no broker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const algoutils::Status checked = algoutils::CheckBrokerList("brokerhost", c.list);
    ASSERT_EQ(checked.ok(), c.ok) << (checked.ok() ? "" : checked.error().text);
    // An accepted list has no error to look at.
    if (c.ok) continue;
    EXPECT_EQ(checked.error().code, c.code);
    EXPECT_NE(checked.error().text.find(c.says), std::string::npos) << checked.error().text;
  }
}

// What a Kafka client is given for a request's brokerhost and brokerport:
// every address keeps its own port; brokerport (or 9092 when none is given)
// goes only to the addresses without one.
TEST(BrokerList, EveryAddressKeepsItsOwnPort) {
  // A port of 0 or less counts as not given. In "k1:1, k2 ,k3:3" with 7000 only k2 lacks a port,
  // so the result is "k1:1,k2:7000,k3:3", with the spaces gone. Colons inside brackets are part of
  // the address, so "[::1]" still gets a port.
  const struct {
    std::string list;
    int64_t port;
    std::string client;
  } cases[] = {
      {"127.0.0.1", 14845, "127.0.0.1:14845"},
      {"127.0.0.1", 0, "127.0.0.1:9092"},
      {"127.0.0.1", -1, "127.0.0.1:9092"},
      {"127.0.0.1:14845", 0, "127.0.0.1:14845"},
      {"127.0.0.1:14845", 9093, "127.0.0.1:14845"},
      {"k1:1,k2:2", 0, "k1:1,k2:2"},
      {"k1,k2", 0, "k1:9092,k2:9092"},
      {"k1,k2", 7000, "k1:7000,k2:7000"},
      {"k1:1, k2 ,k3:3", 7000, "k1:1,k2:7000,k3:3"},
      {"[::1]", 0, "[::1]:9092"},
      {"[::1]:9094,[fe80::1]", 0, "[::1]:9094,[fe80::1]:9092"},
      {"ssl://k1", 9093, "ssl://k1:9093"},
      {"ssl://k1:9094", 9093, "ssl://k1:9094"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.list + "\" port " + std::to_string(c.port));
    EXPECT_EQ(algoutils::BrokerListWithPorts(c.list, c.port), c.client);
  }
}

TEST(BrokerList, ARefusedAddressIsQuotedAsABoundedExcerpt) {
  // The list is 2011 bytes, under the 4096 limit, so it gets as far as the address check. The
  // second address is the bad one: 2000 letters, one invalid byte and ":1" make the 2003 bytes
  // named in the error.
  const std::string bad = "k1:9092," + std::string(2000, 'x') + "\xFF:1";
  const algoutils::Status checked = algoutils::CheckBrokerList("brokerlistfrom", bad);
  ASSERT_FALSE(checked.ok());
  EXPECT_LT(checked.error().text.size(), 200u) << checked.error().text;
  // The invalid byte of the input must not reach the error text as it is.
  EXPECT_TRUE(algoutils::IsValidUtf8(checked.error().text));
  EXPECT_NE(checked.error().text.find("(2003 bytes)"), std::string::npos) << checked.error().text;
}

}  // namespace
