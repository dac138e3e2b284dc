// "/nlpsearchanomaly" end to end: a stream window on the real broker is
// checked in the background, its results published, kept in the result file
// and mailed over the project's SMTP listener.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "algoutils/json.h"
#include "algoutils/urltext.h"
#include "mainemail/maildir.h"
#include "routefixture.h"
#include "support/logcapture.h"
#include "support/services.h"
#include "zento/textsearch/searchanomaly.h"
#include "zento/textsearch/searchmail.h"

namespace {

using algoutils::EscapeQueryComponent;
using algoutils::OJson;
using namespace textsearchtest;

const std::string kCriteria = "uid=uid~searchfields=q~datetime=t~msgid=m";

class SearchAnomalyRouteTest : public RouteTest {
 protected:
  // The target of a request on the stream; the extra parameters come first,
  // so they win over the usual ones (a parameter binds its first value).
  std::string Target(const std::string& token, const std::string& stream, const std::string& results,
                     const std::string& extra) {
    return "/nlpsearchanomaly?zentotoken=" + token + extra + "&topicname=" + stream +
           "&preprocesstopic=" + results + "&jsoncriteria=" + EscapeQueryComponent(kCriteria) + "&maxrows=50";
  }
  // The published messages, parsed; fails the test on invalid JSON.
  std::vector<std::pair<kafkatest::ReadMessage, OJson>> Published(const std::string& topic) {
    std::vector<std::pair<kafkatest::ReadMessage, OJson>> out;
    for (auto& m : kafkatest::ReadTopic(broker_, topic)) {
      auto parsed = algoutils::ParseJson(m.value);
      EXPECT_TRUE(parsed.ok()) << m.value;
      if (parsed.ok()) out.emplace_back(m, *parsed);
    }
    return out;
  }
};

TEST_F(SearchAnomalyRouteTest, WindowIsCheckedPublishedKeptAndMailed) {
  ZENTO_REQUIRE_SERVICE(host, "ZENTO_TEST_SMTP_HOST");
  const std::string maildir = testsupport::ServiceAddress("ZENTO_TEST_SMTP_MAILDIR");
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.MAILSERVER = host;
    s.MAILPORT = testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT");
    s.FROMADDR = "zento@example.com";
  });
  const std::string stream = NewTopic("sa-stream"), results = NewTopic("sa-results");
  Produce(stream, {
                      R"({"uid":"u1","q":"weather in Paris","t":"2023-01-01T10:00:00","m":5})",
                      R"({"uid":"u2","q":"Dr. Smith","t":"2023-01-01T10:05:00","m":6})",
                      R"({"uid":"u3","q":"xyzzy","t":"2023-01-01T10:06:00","m":7})",
                      R"({"other":1})",
                      R"({"uid":"u4","q":"<b>\"paris\"</b>\u0007","t":"2023-01-01T10:07:00","m":"x-8"})",
                      R"({"uid":"u1","q":"rain in Paris","t":"2023-01-01T10:30:00","m":9})",
                  });
  const std::string to = mailtest::UniqueAddress("search-route");
  testsupport::LogCapture cap;
  const std::string body = Get(Target(kUserToken, stream, results,
                                      "&searchterms=paris&entitysearch=person,LOCATION&anomalythreshold=100"
                                      "&rawdataoutput=1&sendanomalyalertemail=" + to));
  EXPECT_EQ(body, "");
  EXPECT_EQ(status_, 200);
  EXPECT_EQ(zento::BUSY.load(), 1);
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(60)));
  EXPECT_TRUE(cap.Contains("nlpsearchanomaly ROLLBACK Stream(s) by 50 offsets, with WindowSize=0 offsets"));

  std::map<std::string, OJson> by_uid;
  std::vector<std::string> values;
  for (const auto& [m, j] : Published(results)) {
    EXPECT_EQ(m.key, j["kafkakey"]) << m.value;
    values.push_back(m.value);
    by_uid[j.contains("UID") ? j["UID"].get<std::string>() : "*all*"] = j;
  }
  ASSERT_EQ(by_uid.size(), 4u) << testing::PrintToString(values);
  // u1 matches the term and names a city in both searches.
  EXPECT_EQ(by_uid["u1"]["AnomalyResults"].size(), 2u);
  EXPECT_EQ(by_uid["u1"]["EntityResults"],
            OJson::parse(R"(["(u1) Entity (gpe) Found: Paris","(u1) Entity (gpe) Found: Paris"])"));
  EXPECT_EQ(by_uid["u1"]["Msgids"], OJson::parse("[5,9]"));
  // u2 only names a person: no term match.
  EXPECT_EQ(by_uid["u2"]["AnomalyResults"], OJson::parse(R"(["No match found"])"));
  EXPECT_EQ(by_uid["u2"]["EntityResults"], OJson::parse(R"(["(u2) Entity (person) Found: Smith"])"));
  // Quotes, markup and a control character in a search still give valid JSON.
  EXPECT_EQ(by_uid["u4"]["Msgids"], OJson::parse(R"(["x-8"])"));
  EXPECT_EQ(by_uid.count("u3"), 0u);
  EXPECT_EQ(by_uid["*all*"]["hyperprediction"], "2");
  EXPECT_EQ(by_uid["*all*"]["Topic"], stream);

  // The first result is mailed; the rest fall within the mail period and stay
  // in the file, which keeps the last one.
  auto mails = mailtest::WaitForMail(maildir, to, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mailtest::MailFor(maildir, to).size(), 1u);
  auto mail = mailtest::ParseMail(mails[0].data);
  EXPECT_EQ(mail.subject, zento::textsearch::kSearchPatternSubject);
  EXPECT_EQ(mail.attachment, values.front());
  const std::string file = zento::textsearch::SearchAnomalyResultFile(algoutils::settings().ZENTOPORT);
  EXPECT_EQ(testsupport::ReadFile(file), values.back());
}

// Requests refused before the read, or read and found to hold nothing to
// check: the answer, whether the read happened (the busy flag), nothing published.
TEST_F(SearchAnomalyRouteTest, RefusedAndEmptyRequestsPublishNothing) {
  const std::string stream = NewTopic("sa-bad"), results = NewTopic("sa-bad-results");
  Produce(stream, {R"({"uid":"u1","q":"weather in Paris","t":"2023-01-01T10:00:00","m":5})"});
  const std::string refused(zento::kWrongTokenAnswer);
  struct Case {
    std::string name;
    std::string token;
    std::string extra;
    std::string answer;  // "<prefix>..." compares the start only
    int status = 200;
    int busy = 1;
    std::string terms = "&searchterms=paris";
  } cases[] = {
      {"no token", "", "", refused, 200, 0},
      {"a wrong token", "not-a-token", "", refused, 200, 0},
      {"a number that does not read", kUserToken, "&offset=ten", "cannot read offset:...", 400, 0},
      {"TLS without certificates", kUserToken, "&enabletls=1", zento::TlsGuardAnswer(), 200, 0},
      // What can never be checked is refused before the read.
      {"criteria without an entity id", kUserToken, "&jsoncriteria=searchfields%3Dq",
       R"({"ERROR":"jsoncriteria names no entity id (uid=): nothing can be checked"})", 200, 0},
      {"nothing to search for", kUserToken, "&checkanomaly=0",
       R"({"ERROR":"searchterms, entitysearch and tagsearch are empty: nothing can be searched for"})", 200, 0,
       ""},
      {"no search term matches", kAdminToken, "&searchterms=london&checkanomaly=0", ""},
      // An entity kind alone is something to search for.
      {"an entity kind without terms", kAdminToken, "&entitysearch=organization&checkanomaly=0", "", 200, 1, ""},
      // Sub-streams without records: nothing to check, which is answered.
      {"sub-streams without records", kUserToken, "&topicid=-1&streamstojoin=a",
       R"({"ERROR":"Nothing to check: the window of )" + stream +
           R"( holds no records of the streams asked for; nothing was published"})"},
      // A window that cannot be read is answered, not checked as empty.
      {"a stream that does not exist", kUserToken, "&topicname=sa-missing-stream",
       R"({"ERROR":"Cannot read the window of sa-missing-stream: no topic read has partitions on the cluster"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zento::BUSY.store(0);
    const std::string body = Get(Target(c.token, stream, results, c.extra + c.terms));
    if (c.answer.ends_with("...")) {
      EXPECT_TRUE(body.starts_with(c.answer.substr(0, c.answer.size() - 3))) << body;
    } else {
      EXPECT_EQ(body, c.answer);
    }
    EXPECT_EQ(status_, c.status);
    EXPECT_EQ(zento::BUSY.load(), c.busy);
    ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(60)));
  }
  EXPECT_TRUE(kafkatest::ReadTopic(broker_, results).empty());
}

}  // namespace
