// The checks of one request on a window: messages produced, the result file
// and the alert mail over the project's SMTP listener.
#include <gtest/gtest.h>

#include <filesystem>

#include "algoutils/json.h"
#include "kafkaproducer/kafkaerror.h"
#include "algoutils/settings.h"
#include "mainemail/maildir.h"
#include "quild/quildstandin.h"
#include "support/logcapture.h"
#include "support/services.h"
#include "textsearch_fixture.h"
#include "zento/textsearch/searchanomaly.h"

namespace {

using namespace zento::textsearch;
using algoutils::OJson;
using testsupport::FileMode;
using testsupport::LogCapture;
using testsupport::ReadFile;
using textsearchtest::Scripted;

// Four entities in two streams: u1 searches for Paris, u2 names a doctor,
// u3 nothing of interest, u4 exclaims.
const char* kEnvelope = R"(
  {"StreamTopicDetails":{"StreamTopic":"s1","TopicReads":[
    {"uid":"u1","q":"weather in Paris","t":"2023-01-01T10:00:00","m":5},
    {"uid":"u2","q":"Dr. Smith","t":"2023-01-01T10:05:00","m":6},
    {"uid":"u3","q":"xyzzy","t":"2023-01-01T10:06:00","m":7}]}},
  {"StreamTopicDetails":{"StreamTopic":"s2","TopicReads":[
    {"uid":"u4","q":["wow"],"t":"2023-01-01T10:07:00","m":8},
    {"uid":"u1","q":"rain in Paris","t":"2023-01-01T10:30:00","m":9}]}})";

// Runs RunSearchAnomaly on kEnvelope with services that need neither a broker nor a real tagger:
// sends are collected in sent_ in their order, and the tagger answers from scripts. The request
// asks for a term, an entity kind, a tag kind and dissimilar entities at once, and the tests
// switch off what they do not need.
class SearchAnomalyTest : public textsearchtest::TextsearchTest {
 protected:
  void SetUp() override {
    TextsearchTest::SetUp();
    // The tagger is given an entity's search texts joined, each followed by a blank, so a script's
    // key needs that blank at its end to match.
    tagger_.Script("Dr. Smith ", Scripted({"Dr./NNP", "Smith/NNP/B-PERSON"}, {"Smith/PERSON"}));
    tagger_.Script("wow ", Scripted({"wow/UH"}));
    services_.tagger = &tagger_;
    // The lock guards sent_ in case sends come from several threads. The last field of the outcome
    // is the running number of the send.
    services_.send = [this](const std::string& topic, const std::string& key, const std::string& value) {
      std::lock_guard lock(mutex_);
      sent_.push_back({topic, key, value});
      return algoutils::SendOutcome{std::nullopt, "0", std::to_string(sent_.size())};
    };
    services_.result_file = SearchAnomalyResultFile(8080);
    request_.topic = "s1,s2";
    request_.preprocesstopic = "results";
    // The pairs, parted by "~", say which field of a record holds the entity, the searched text,
    // the time and the message id.
    request_.jsoncriteria = "uid=uid~searchfields=q~datetime=t~msgid=m";
    request_.searchterms = "paris";
    request_.entitysearch = "person";
    request_.tagsearch = "interjection";
    // A score below this counts as dissimilar, which here takes in all four entities.
    request_.anomalythreshold = 100;
  }
  // A failed run is reported and gives an empty list, so callers that index the result depend on a
  // run that succeeded. The streamed error text is evaluated only when the check fails, so error()
  // is not called on a good result.
  std::vector<SearchAnomalyAction> Run() {
    auto actions = RunSearchAnomaly(kEnvelope, request_, services_);
    EXPECT_TRUE(actions.ok()) << actions.error().text;
    return actions.ok() ? *actions : std::vector<SearchAnomalyAction>{};
  }

  struct Sent {
    std::string topic, key, value;
  };
  textsearchtest::ScriptedTagger tagger_;
  SearchAnomalyServices services_;
  SearchAnomalyRequest request_;
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

TEST_F(SearchAnomalyTest, EntitiesWithAHitAndTheDissimilarOnesArePublished) {
  LogCapture cap;
  auto actions = Run();
  // Three entities have a hit (u1, u2 and u4), and one message covers the dissimilar ones. Actions
  // and sends come in the same order, so an index means the same message in both.
  ASSERT_EQ(actions.size(), 4u);
  ASSERT_EQ(sent_.size(), 4u);
  std::vector<OJson> m;
  for (const auto& s : sent_) {
    EXPECT_EQ(s.topic, "results");
    m.push_back(OJson::parse(s.value));
    EXPECT_EQ(m.back()["kafkakey"], s.key);
  }
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(actions[i].message, sent_[i].value);

  // u1: a term match; its two messages from two streams make its window.
  EXPECT_EQ(actions[0].uid, "u1");
  EXPECT_EQ(actions[0].subject, kSearchPatternSubject);
  EXPECT_EQ(m[0]["AnomalyResults"],
            OJson::array({"(u1) searched for: \"weather in paris\", which matched search pattern: paris",
                          "(u1) searched for: \"rain in paris\", which matched search pattern: paris"}));
  EXPECT_EQ(m[0]["EntityResults"], OJson::array({"na"}));
  // The window ends with u1's later message, at 10:30 UTC, and the time is given in nanoseconds:
  // 1672569000 seconds and nine zeros.
  EXPECT_EQ(m[0]["WindowEndUnixTime"], "1672569000000000000");
  // u2: no term match but a named entity.
  EXPECT_EQ(m[1]["UID"], "u2");
  EXPECT_EQ(m[1]["AnomalyResults"], OJson::array({"No match found"}));
  EXPECT_EQ(m[1]["EntityResults"], OJson::array({"(u2) Entity (person) Found: Smith"}));
  // u3 has nothing; u4 an interjection (its search was an array element, tagged whole).
  EXPECT_EQ(m[2]["UID"], "u4");
  EXPECT_EQ(m[2]["TagResults"], OJson::array({"(u4) INTERJECTION (o) Found: wow"}));
  // Every entity scores below 100 %: one message lists them all.
  EXPECT_EQ(actions[3].uid, "");
  EXPECT_EQ(actions[3].subject, kSearchAnomalySubject);
  EXPECT_EQ(m[3]["hyperprediction"], "2");
  EXPECT_EQ(m[3]["AnomalyResults"].size(), 4u);
  // Each entity is tagged once, with its texts from both streams in one string. u3 is tagged too,
  // although nothing is found for it.
  EXPECT_EQ(tagger_.Asked(), (std::vector<std::string>{"weather in Paris rain in Paris ", "Dr. Smith ",
                                                       "xyzzy ", "wow "}));

  // The file holds the last message; without addresses nothing is mailed.
  EXPECT_EQ(ReadFile(services_.result_file), sent_.back().value);
  EXPECT_EQ(FileMode(services_.result_file), 0644u);
  for (const auto& a : actions) {
    EXPECT_TRUE(a.file.ok());
    EXPECT_FALSE(a.mail.sent);
  }
  EXPECT_TRUE(cap.Contains("WARN [sendanomalyemail No e-mail addresses given"));
  EXPECT_EQ(mainemail::Clusterlastemaildatetime().LastText(), "");
}

// The term "paris" matches u1 alone, so include gives u1 and exclude the other three. No score is
// reported as below a threshold of 0, even with checkanomaly on; in the cases with checkanomaly 0
// the threshold plays no part.
TEST_F(SearchAnomalyTest, ModesAndSwitches) {
  struct Case {
    std::string name;
    int includeexclude, checkanomaly, threshold;
    std::string entitysearch, tagsearch;
    std::vector<std::string> uids;  // "" for the all-entities message
  } cases[] = {
      // Exclude: the entities that match no term, with "na" as their results.
      {"exclude", 0, 0, 100, "", "", {"u2", "u3", "u4"}},
      {"include without kinds", 1, 0, 100, "", "", {"u1"}},
      {"threshold 0 reports no dissimilar entity", 1, 1, 0, "", "", {"u1"}},
      {"entity kind location finds nothing here", 1, 0, 0, "LOCATION", "", {"u1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sends pile up from run to run, and the check of the exclude case reads all of them, so the
    // list is emptied first.
    sent_.clear();
    // Each case has a tagger of its own without scripts, so Asked() holds only this case's texts
    // and the location kind finds nothing.
    textsearchtest::ScriptedTagger quiet;
    services_.tagger = &quiet;
    request_.includeexclude = c.includeexclude;
    request_.checkanomaly = c.checkanomaly;
    request_.anomalythreshold = c.threshold;
    request_.entitysearch = c.entitysearch;
    request_.tagsearch = c.tagsearch;
    std::vector<std::string> uids;
    for (const auto& a : Run()) uids.push_back(a.uid);
    EXPECT_EQ(uids, c.uids);
    if (c.includeexclude == 0) {
      for (const auto& s : sent_) EXPECT_EQ(OJson::parse(s.value)["AnomalyResults"], OJson::array({"na"}));
    }
    // Nothing to look for: nothing is tagged.
    if (c.entitysearch.empty() && c.tagsearch.empty()) {
      EXPECT_TRUE(quiet.Asked().empty());
    }
  }
}

TEST_F(SearchAnomalyTest, GroupingErrorsEndTheTask) {
  LogCapture cap;
  // Both errors arise before anything is sent or written: here the JSON is cut off, and below the
  // criteria name no field for the entity, the time or the message id.
  auto bad = RunSearchAnomaly("{\"StreamTopicDetails\":", request_, services_);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, kCannotParseJson);
  request_.jsoncriteria = "searchfields=q";
  EXPECT_FALSE(RunSearchAnomaly(kEnvelope, request_, services_).ok());
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(std::filesystem::exists(services_.result_file));
}

TEST_F(SearchAnomalyTest, FailedSendsStillReachTheFile) {
  // A failed send does not stop the run: the action carries the error, and the message still goes
  // to the result file.
  services_.send = [](const std::string&, const std::string&, const std::string&) {
    return algoutils::SendOutcome{algoutils::Error{kafkaproducer::KafkaErrc::kSendFailed, "Local: Broker transport failure"}};
  };
  LogCapture cap;
  auto actions = Run();
  ASSERT_FALSE(actions.empty());
  EXPECT_FALSE(actions.back().sent.ok());
  EXPECT_EQ(ReadFile(services_.result_file), actions.back().message);
  EXPECT_TRUE(cap.Contains("ERROR [writesearchanomalyresults Cannot write to Topic=results"));
}

class SearchAnomalyMailTest : public SearchAnomalyTest {
 protected:
  // Has to be called before Run, which mails with these settings. The bootstrap address is set to
  // a known text so that a test can check that it stays out of the mail.
  void UseListener(const std::string& host, const std::string& port) {
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.MAILSERVER = host;
      s.MAILPORT = port;
      s.FROMADDR = "zento@example.com";
      s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "broker-7.internal:9092";
      s.MAINPRODUCTVERSION = "5.6.19";
    });
  }
};

TEST_F(SearchAnomalyMailTest, OneEscapedMailPerAddressWithTheResultAttached) {
  ZENTO_REQUIRE_SERVICE(host, "ZENTO_TEST_SMTP_HOST");
  const std::string maildir = testsupport::ServiceAddress("ZENTO_TEST_SMTP_MAILDIR");
  UseListener(host, testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT"));
  // Addresses used by no other test let WaitForMail pick out this test's mails from a shared
  // maildir.
  const std::string a = mailtest::UniqueAddress("search-a"), b = mailtest::UniqueAddress("search-b");
  // The blank after the first comma and the comma at the end must not make an address of their
  // own; an extra one would show up among the failures.
  request_.sendanomalyalertemail = a + ", " + b + ",";
  request_.topic = "<script>alert('topic')</script>";
  // Without the dissimilar entities and the tagging, u1's term match is the one message left, so
  // each address gets exactly one mail.
  request_.checkanomaly = 0;
  request_.entitysearch = request_.tagsearch = "";

  auto actions = Run();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(actions[0].mail.sent);
  EXPECT_TRUE(actions[0].mail.failures.empty());
  for (const auto& to : {a, b}) {
    auto mails = mailtest::WaitForMail(maildir, to, 1);
    ASSERT_EQ(mails.size(), 1u) << to;
    auto mail = mailtest::ParseMail(mails[0].data);
    EXPECT_EQ(mail.subject, kSearchPatternSubject);
    EXPECT_EQ(mail.attachment_name, "searchanomaly_8080.json");
    EXPECT_EQ(mail.attachment, actions[0].message);
    EXPECT_NE(mail.html.find("&lt;script&gt;alert(&#39;topic&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(mail.html.find("<script>"), std::string::npos);
    // The message's quotes are escaped too.
    EXPECT_NE(mail.html.find("&quot;UID&quot;:&quot;u1&quot;"), std::string::npos);
    // The request does not set emailfrequency, so the mail names the default of 3600.
    EXPECT_NE(mail.html.find("every 3600 seconds"), std::string::npos);
    EXPECT_EQ(mail.html.find("broker-7.internal"), std::string::npos);
  }
  // Delivered: the file is gone and the shared window starts now.
  EXPECT_FALSE(std::filesystem::exists(services_.result_file));
  EXPECT_EQ(mainemail::Clusterlastemaildatetime().LastText(), "2023-11-14 22:13:20");
}

TEST_F(SearchAnomalyMailTest, OneMailPerPeriodAndOnlyDeliveriesCount) {
  ZENTO_REQUIRE_SERVICE(host, "ZENTO_TEST_SMTP_HOST");
  const std::string maildir = testsupport::ServiceAddress("ZENTO_TEST_SMTP_MAILDIR");
  const std::string to = mailtest::UniqueAddress("search-window");
  request_.sendanomalyalertemail = to;
  request_.checkanomaly = 0;
  request_.entitysearch = request_.tagsearch = "";
  // The four runs below build on one another and must keep their order. The clock stands still
  // between the failed delivery and the next run, so a failure that started the period would hold
  // back that mail.
  request_.emailfrequency = 60;

  // The listener is down: nothing delivered, the file stays, the window too.
  UseListener(host, std::to_string(quildtest::ClosedPort()));
  LogCapture cap;
  auto down = Run();
  ASSERT_EQ(down.size(), 1u);
  EXPECT_FALSE(down[0].mail.sent);
  ASSERT_EQ(down[0].mail.failures.size(), 1u);
  EXPECT_TRUE(cap.Contains("ERROR [sendanomalyemail Cannot send the alert e-mail to " + to));
  EXPECT_EQ(ReadFile(services_.result_file), down[0].message);
  EXPECT_EQ(mainemail::Clusterlastemaildatetime().LastText(), "");

  // Up again: the next result goes out at once.
  UseListener(host, testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT"));
  auto first = Run();
  EXPECT_TRUE(first[0].mail.sent);
  ASSERT_EQ(mailtest::WaitForMail(maildir, to, 1).size(), 1u);

  // Within the period: written to the file, not mailed, and the file stays.
  SetNow(textsearchtest::kNow + std::chrono::seconds(60));
  auto second = Run();
  EXPECT_FALSE(second[0].mail.sent);
  EXPECT_TRUE(second[0].mail.failures.empty());
  EXPECT_EQ(ReadFile(services_.result_file), second[0].message);

  // Past it: mailed with the message just written.
  SetNow(textsearchtest::kNow + std::chrono::seconds(61));
  auto third = Run();
  EXPECT_TRUE(third[0].mail.sent);
  // The two mails are the first and the third result. Their order in the maildir is not relied on,
  // so the attachments are searched. The second result was overwritten in the file before the next
  // mail and must not arrive.
  auto mails = mailtest::WaitForMail(maildir, to, 2);
  ASSERT_EQ(mails.size(), 2u);
  std::vector<std::string> attached;
  for (const auto& mail : mails) attached.push_back(mailtest::ParseMail(mail.data).attachment);
  EXPECT_NE(std::find(attached.begin(), attached.end(), third[0].message), attached.end());
  EXPECT_EQ(std::find(attached.begin(), attached.end(), second[0].message), attached.end());
  // The first delivery was at 22:13:20, and 61 seconds later the period starts again from the new
  // one.
  EXPECT_EQ(mainemail::Clusterlastemaildatetime().LastText(), "2023-11-14 22:14:21");
}

}  // namespace
