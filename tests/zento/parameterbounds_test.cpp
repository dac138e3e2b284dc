// The bound of every text parameter, checked as a request's form is read.
#include "zento/parameterbounds.h"

#include <gtest/gtest.h>

#include <string>

#include "algoutils/errors.h"
#include "algoutils/json.h"
#include "support/logcapture.h"
#include "zento/endpoint.h"

namespace {

using algoutils::BadRequestErrc;

// Gives "t0,t1,..." with n items and no comma at the end. Items(1001) is 4895 bytes (1001 letters,
// 2894 digits, 1000 commas), far below the 262144 bytes a list may take, so it is the item count
// that refuses it.
std::string Items(size_t n) {
  std::string list;
  for (size_t i = 0; i < n; ++i) list += (i ? ",t" : "t") + std::to_string(i);
  return list;
}

// One parameter of each kind, at its limit and just past it.
TEST(ParameterBounds, EachKindAtAndPastItsLimit) {
  // For a refused value, `says` is a part of the error text, not all of it. Rows that pass leave
  // `code` and `says` unused.
  const struct {
    const char* name;
    std::string value;
    bool ok;
    BadRequestErrc code;
    std::string says;
  } cases[] = {
      {"brokerhost", "k1:9092,k2", true, {}, ""},
      {"brokerhost", std::string(9 << 20, 'k'), false, BadRequestErrc::kOverLimit,
       "brokerhost is 9437184 bytes; a broker address list takes at most 4096 bytes"},
      {"brokerlistto", "k1:9092,k 2:9092", false, BadRequestErrc::kInvalidValue, "\"k 2:9092\" is no broker address"},
      {"topic", Items(1000), true, {}, ""},
      {"topic", Items(1001), false, BadRequestErrc::kOverLimit, "topic has 1001 items; a list takes at most 1000 items"},
      {"cids", std::string(262144, 'c'), true, {}, ""},
      {"cids", std::string(262145, 'c'), false, BadRequestErrc::kOverLimit,
       "cids is 262145 bytes; a list takes at most 262144 bytes"},
      {"description", std::string(1024, 'd'), true, {}, ""},
      {"description", std::string(165 << 10, 'd'), false, BadRequestErrc::kOverLimit,
       "description is 168960 bytes; a value kept in the registry takes at most 1024 bytes"},
      {"independentvariables", std::string(16385, 'v'), false, BadRequestErrc::kOverLimit,
       "a list kept in the registry takes at most 16384 bytes"},
      {"consumerid", std::string(4096, 'c'), true, {}, ""},
      {"consumerid", std::string(1000000, 'c'), false, BadRequestErrc::kOverLimit,
       "consumerid is 1000000 bytes; a name, id, key, address or path takes at most 4096 bytes"},
      {"quildalgoserver", std::string(1025, 'q'), false, BadRequestErrc::kOverLimit, "at most 1024 bytes"},
      {"preprocessconditions", std::string(65537, 'p'), false, BadRequestErrc::kOverLimit,
       "a condition, rule or free text takes at most 65536 bytes"},
      // Message values are bounded by their route's body limit alone.
      {"externalprediction", std::string(9 << 20, ','), true, {}, ""},
      // An empty value keeps the default; whole numbers and unknown names
      // have no row here.
      {"brokerhost", "", true, {}, ""},
      {"brokerport", std::string(1 << 20, '9'), true, {}, ""},
      {"nosuchparameter", std::string(1 << 20, 'x'), true, {}, ""},
  };
  for (const auto& c : cases) {
    // The size is part of the trace because a name such as brokerhost has several cases.
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.value.size()) + " bytes");
    const algoutils::Status checked = zento::CheckParameter(c.name, c.value);
    ASSERT_EQ(checked.ok(), c.ok) << (checked.ok() ? "" : checked.error().text);
    if (c.ok) continue;
    EXPECT_EQ(checked.error().code, c.code);
    EXPECT_NE(checked.error().text.find(c.says), std::string::npos) << checked.error().text;
  }
}

// Looks for names listed twice: the count is raised before it is compared, so a name's first row
// gives 1 and a second one gives 2.
TEST(ParameterBounds, EveryRowHasOneBound) {
  std::map<std::string_view, int> seen;
  for (const zento::ParameterBound& row : zento::ParameterBounds()) {
    EXPECT_EQ(++seen[row.name], 1) << row.name << " has two rows";
    ASSERT_NE(row.group, nullptr) << row.name;
    // Compares addresses, not contents: the lookup must return the row of the table itself, and
    // the table must stay in one place between calls.
    EXPECT_EQ(zento::FindParameterBound(row.name), &row);
  }
}

// The front refuses the request as it reads the form, before a handler binds
// anything: 413 (400 for an address that does not parse) with an
// {"ERROR":...} object naming the limit. Every value counts, also a name's
// second one.
TEST(ParameterBounds, TheFrontRefusesTheRequestAsItReadsTheForm) {
  // The third case passes with its first topic value and fails on its second, so a check of first
  // values alone would miss it. In the last one %3A is decoded before the check, which then sees
  // "k1:99999", a port above 65535.
  const struct {
    const char* name;
    std::string query, body;
    int status;
    std::string says;
  } cases[] = {
      {"within the bounds", "topic=a,b&brokerhost=k1", "", 200, ""},
      {"a broker list in the body", "topic=a", "brokerhost=" + std::string(8192, 'k'), 413,
       "brokerhost is 8192 bytes; a broker address list takes at most 4096 bytes"},
      {"a second value of a name", "topic=a&topic=" + Items(1001), "", 413, "topic has 1001 items"},
      {"an address that does not parse", "brokerhost=k1%3A99999", "", 400, "\"k1:99999\" is no broker address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zento::http::Request req;
    // A body is read as a form only for methods such as POST, so the case with a body needs one.
    // Its topic stays in the query, and both parts are checked.
    req.method = c.body.empty() ? "GET" : "POST";
    req.path = "/bounded";
    req.raw_query = c.query;
    req.body = c.body;
    req.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    zento::http::ResponseWriter w;
    // Set up before the endpoint, so that the refusal it logs is caught.
    testsupport::LogCapture log;
    zento::Endpoint ep("bounded", req, w);
    // False means the refusal is already written to `w`, status and body, and the handler has
    // nothing left to answer.
    EXPECT_EQ(ep.Start(), c.status == 200);
    EXPECT_EQ(w.status(), c.status);
    if (c.status == 200) {
      // An accepted request has no answer yet: Start leaves the body to the handler.
      EXPECT_EQ(w.body(), "");
      continue;
    }
    auto answer = algoutils::ParseJson(w.body());
    ASSERT_TRUE(answer.ok()) << w.body();
    EXPECT_NE((*answer)["ERROR"].get<std::string>().find(c.says), std::string::npos) << w.body();
    EXPECT_TRUE(log.Contains("ERROR [bounded ") && log.Contains(c.says)) << "the refusal is logged";
    // The answer stays short whatever was sent: the 8192 bytes of the broker list or the 1001
    // topics are not sent back in it.
    EXPECT_LT(w.body().size(), 512u);
  }
}

}  // namespace
