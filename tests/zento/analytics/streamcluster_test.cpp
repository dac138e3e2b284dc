// "/streamcluster" against the real broker and SMTP listener: correlation
// messages produced to topics, the call, the cluster result message read back
// and the alert mail with its report; refusals and inputs that give no result.
#include <gtest/gtest.h>

#include <numeric>

#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "mainemail/alertthrottle.h"
#include "mainemail/maildir.h"
#include "support/logcapture.h"
#include "zento/analytics/clusterfixture.h"
#include "zento/brokerroutes.h"

namespace {

using algoutils::OJson;
using zentotest::kAdminToken;
using zentotest::kUserToken;
using zentotest::ParseMessage;

class StreamClusterTest : public zentotest::BrokerRouteTest {
 protected:
  StreamClusterTest() : BrokerRouteTest({{"streamcluster", &zento::CounterStore::streamcluster}}) {}

  void SetUp() override {
    BrokerRouteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    clustertest::InstallReportFont();
    smtp_host_ = testsupport::ServiceAddress("ZENTO_TEST_SMTP_HOST");
    maildir_ = testsupport::ServiceAddress("ZENTO_TEST_SMTP_MAILDIR");
    SetMailPort(testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT"));
    mainemail::Clusterlastemaildatetime().Reset();
    // The two streams of the clustering fixture, one topic each: six points.
    OJson window = ParseMessage(clustertest::FixtureText("cluster/window.json"));
    for (const OJson& stream : window["Preprocessdata"]) {
      const std::string topic = NewTopic("corr");
      std::vector<std::string> values;
      for (const OJson& m : stream["StreamTopicDetails"]["TopicReads"]) values.push_back(algoutils::DumpJson(m));
      Produce(topic, values);
      topics_ += (topics_.empty() ? "" : ",") + topic;
    }
  }
  void TearDown() override {
    // The run outlives the answer; let it finish inside this test's folder.
    EXPECT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(120)));
    BrokerRouteTest::TearDown();
  }
  void SetMailPort(const std::string& port) {
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.MAILSERVER = smtp_host_;
      s.MAILPORT = port;
      s.FROMADDR = "zento@example.com";
      s.SMTP_SSLTLS = "false";
    });
  }

  // Calls the route and waits for the run it started; the messages the run
  // published to `out`.
  std::vector<zentotest::TopicMessage> Run(const std::string& query, const std::string& out,
                                           const char* token = kUserToken) {
    answer_ = Call("/streamcluster", query + "&preprocesstopic=" + out, token);
    EXPECT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(120)));
    return Read(out);
  }

  std::string topics_;
  std::string smtp_host_;
  std::string maildir_;
  std::string answer_;
};

int64_t Sum(const OJson& sizes) {
  int64_t total = 0;
  for (const OJson& s : sizes) total += s.get<int64_t>();
  return total;
}

TEST_F(StreamClusterTest, ClustersTheWindowPublishesTheResultAndMailsTheReport) {
  ZENTO_REQUIRE_SERVICE(host, "ZENTO_TEST_SMTP_HOST");
  const std::string out = NewTopic("clusters");
  const std::string to = mailtest::UniqueAddress("streamcluster");
  auto published = Run("topicname=" + topics_ + "&numclusters=2&description=pump%20trends"
                       "&companyname=ACME&sendalertemailsto=" + to,
                       out);
  EXPECT_EQ(answer_, "");
  EXPECT_EQ(last_status_, 200);
  EXPECT_EQ(zento::BUSY.load(), 1);
  ASSERT_EQ(published.size(), 1u);
  OJson m = ParseMessage(published[0].value);
  EXPECT_EQ(m["Maintopic"], topics_);
  EXPECT_EQ(m["Produceto"], out);
  EXPECT_EQ(m["Topic"], "streamclusters");
  EXPECT_EQ(m["Preprocesstype"], "Clusters");
  EXPECT_EQ(m["Description"], "pump trends");
  EXPECT_EQ(m["ClusterAlgorithm"], "EuclideanDistance");
  EXPECT_EQ(m["Numclusters"], 2);
  EXPECT_EQ(Sum(m["Clustersize"]), 6);  // the Kendall messages with a numeric value
  EXPECT_EQ(m["Clusterdata"].size(), 3u);
  EXPECT_EQ(m["WindowStartUnixTime"], "1709294400000000000");
  EXPECT_EQ(published[0].key, m["kafkakey"].get<std::string>());

  // Every cluster holding a point exceeds the default size 0: the alert mail
  // carries the report.
  auto mails = mailtest::WaitForMail(maildir_, to, 1);
  ASSERT_EQ(mails.size(), 1u);
  auto mail = mailtest::ParseMail(mails[0].data);
  EXPECT_EQ(mail.subject, "[TAMBLOR-QZT AUTO-Generated] Cluster Analysis Trend Found");
  EXPECT_NE(mail.html.find("for ACME</b>"), std::string::npos);
  EXPECT_EQ(mail.attachment.rfind("%PDF", 0), 0u);
  EXPECT_NE(mainemail::Clusterlastemaildatetime().LastText(), "");
}

TEST_F(StreamClusterTest, SubStreamsOfTheBatchTopicId) {
  const std::string main = NewTopic("main"), out = NewTopic("clusters");
  auto message = [](const char* stream, int topicid, const char* value) {
    return algoutils::DumpJson(OJson{{"hyperprediction", value}, {"Topic", stream},
                                     {"Preprocesstype", "Kendall"}, {"Topicid", topicid},
                                     {"VariablesCorrelated", "a, b"}, {"Identifier", "dev"},
                                     {"TimeStamp", "2024-03-01 12:00:00"}});
  };
  Produce(main, {message("topicid12_corr", 1, "0.5"), message("topicid5_corr", 2, "0.6"),
                 message("topicid12_corr", 3, "0.7")});
  testsupport::LogCapture log;
  auto published = Run("topicname=" + main + "&topicid=5&topicidbatch=12&alertonclustersize=-1"
                       "&alertonsubjectpercentage=1000",
                       out);
  EXPECT_EQ(answer_, "");
  EXPECT_TRUE(log.Contains("streamcluster ROLLBACK Stream(s) for Topic=" + main + " with Topicid=5 by 100"));
  ASSERT_EQ(published.size(), 1u);
  OJson m = ParseMessage(published[0].value);
  EXPECT_EQ(Sum(m["Clustersize"]), 2);  // the two messages of topic id 12
}

TEST_F(StreamClusterTest, RefusalsAndInputsWithoutAResult) {
  struct Case {
    std::string name;
    std::string query;      // after the topics; the clusterer's default is 8 clusters
    std::string answer;     // "" : the empty answer of an accepted call
    int status = 200;
    int64_t points = -1;    // published points; -1: nothing published
    int64_t clusters = 0;   // "Numclusters" when published
    std::string log;        // a line that says why
  } cases[] = {
      {"a value that does not convert", "&iterations=x", "cannot read iterations: ", 400},
      // A batch topic id stands in only for a topicid that does not convert:
      // any other such value is refused, not run with the later ones lost.
      {"a batch topic id does not rescue another value", "&iterations=x&topicidbatch=3",
       "cannot read iterations: ", 400},
      {"a header injected into the recipients", "&sendalertemailsto=a@x.com%0D%0ABcc:%20e@x.com",
       R"({"ERROR":"sendalertemailsto: refused recipient list)", 200, -1, 0,
       "refused recipient list"},
      {"markup in the recipients", "&sendalertemailsto=%3Cb%3Ea@x.com%3C/b%3E",
       R"({"ERROR":"sendalertemailsto: refused recipient list)"},
      {"TLS without certificates", "&enabletls=1", zento::TlsGuardAnswer()},
      {"fewer points than clusters", "", "", 200, 6, 8},
      {"identical points make one", "&numclusters=2&filterkey=Identifier=s1", "", 200, 1, 2},
      {"an empty selection", "&filterkey=Preprocesstype=Spearman", "", 200, -1, 0,
       "streamcluster No data for clustering"},
      {"values that are no numbers", "&valuekey=Topic", "", 200, -1, 0,
       "streamcluster No data for clustering"},
      // Settings no window can make work are answered before the read.
      {"fewer than two clusters", "&numclusters=0",
       R"({"ERROR":"Cannot cluster: clusters must be at least 2, got 0"})", 200, -1, 0,
       "Cannot cluster: clusters must be at least 2, got 0"},
      {"one cluster", "&numclusters=1", R"({"ERROR":"Cannot cluster: clusters must be at least 2, got 1"})"},
      {"a count that would wrap", "&numclusters=-4294967294",
       R"({"ERROR":"Cannot cluster: clusters must be at least 2, got -2147483648"})"},
      {"no iteration", "&iterations=0", R"({"ERROR":"Cannot cluster: iterations must be at least 1, got 0"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = NewTopic("clusters");
    testsupport::LogCapture log;
    auto published = Run("topicname=" + topics_ + "&alertonclustersize=-1"
                         "&alertonsubjectpercentage=1000" + c.query,
                         out);
    EXPECT_EQ(answer_.substr(0, c.answer.size()), c.answer) << answer_;
    EXPECT_EQ(answer_.empty(), c.answer.empty()) << answer_;
    EXPECT_EQ(last_status_, c.status);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
    if (c.points < 0) {
      EXPECT_TRUE(published.empty());
      continue;
    }
    ASSERT_EQ(published.size(), 1u);
    OJson m = ParseMessage(published[0].value);
    EXPECT_EQ(m["Numclusters"], c.clusters);
    EXPECT_EQ(m["Clustersize"].size(), static_cast<size_t>(c.clusters));
    EXPECT_EQ(Sum(m["Clustersize"]), c.points);
  }
  // Without a topic nothing can ever be clustered: answered, not left to an
  // empty answer (a topic the cluster does not have: Roles below).
  const std::string out = NewTopic("clusters");
  EXPECT_TRUE(Run("numclusters=2", out).empty());
  EXPECT_EQ(answer_, zento::ErrorObject("topicname cannot be empty: it names the streams to cluster."));
  // Nor can sub-streams without records (topic id -1 names its own, which
  // no record has).
  const std::string first = topics_.substr(0, topics_.find(','));
  EXPECT_TRUE(Run("numclusters=2&topicid=-1&topicname=" + first, out).empty());
  EXPECT_EQ(answer_, zento::ErrorObject("Nothing to cluster: the window of " + first +
                                        " holds no records of the streams asked for; nothing was published"));
}

TEST_F(StreamClusterTest, MailServerDownLeavesTheThrottleAndStillPublishes) {
  ZENTO_REQUIRE_SERVICE(host, "ZENTO_TEST_SMTP_HOST");
  SetMailPort("1");
  const std::string out = NewTopic("clusters");
  const std::string to = mailtest::UniqueAddress("streamcluster-down");
  testsupport::LogCapture log;
  auto published = Run("topicname=" + topics_ + "&numclusters=2&sendalertemailsto=" + to, out);
  EXPECT_EQ(answer_, "");
  EXPECT_EQ(published.size(), 1u);
  EXPECT_TRUE(log.Contains("performclustering Cannot send the alert e-mail: " + to));
  EXPECT_EQ(mainemail::Clusterlastemaildatetime().LastText(), "");
  EXPECT_TRUE(mailtest::MailFor(maildir_, to).empty());
}

TEST_F(StreamClusterTest, Roles) {
  struct Case {
    const char* token;
    bool passes;
  } cases[] = {{kAdminToken, true}, {kUserToken, true}, {"not-a-token", false}, {"", false}};
  // A topic that does not exist: an accepted call cannot read its window.
  const std::string unread = zento::ErrorObject(
      "Cannot read the window of no-such-topic-x1: no topic read has partitions on the cluster");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string answer = Call("/streamcluster", "topicname=no-such-topic-x1", c.token);
    EXPECT_EQ(answer, c.passes ? unread : std::string(zento::kWrongTokenAnswer));
  }
}

}  // namespace
