// "/preprocessrtms" against the real broker: text messages produced to the
// RTMS streams (and entity records to an entity topic), the call, the score
// messages and threshold copies read back, the window files in the RTMS
// folder; refusals and inputs that score nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "mainemail/maildir.h"
#include "support/logcapture.h"
#include "zento/brokerroutes.h"
#include "zento/offsetcounts.h"

namespace {

using algoutils::OJson;
using zentotest::kAdminToken;
using zentotest::kUserToken;
using zentotest::ParseMessage;
namespace fs = std::filesystem;

// b'<base64>' of "error~~~rgx:err[0-9]+~~~failed"; its "+" is sent as it is,
// so it arrives as a blank.
constexpr const char* kThreeItems = "b'ZXJyb3J+fn5yZ3g6ZXJyWzAtOV0rfn5+ZmFpbGVk'";
// b'<base64>' of "failed".
constexpr const char* kFailed = "b'ZmFpbGVk'";

// Collects one field of every message. A multiset ignores the order in which messages were read
// but still counts duplicates, so a score published twice fails the comparison.
std::multiset<std::string> Values(const std::vector<zentotest::TopicMessage>& messages,
                                  const char* key) {
  std::multiset<std::string> out;
  for (const auto& m : messages) out.insert(ParseMessage(m.value)[key].get<std::string>());
  return out;
}

// Each test starts with two filled streams and an empty RTMS folder. It calls the route, then
// reads the output topic to see what was published and looks into the folder for the window files.
class PreprocessRtmsTest : public zentotest::BrokerRouteTest {
 protected:
  PreprocessRtmsTest() : BrokerRouteTest({{"preprocessrtms", &zento::CounterStore::preprocessrtms}}) {}

  void SetUp() override {
    BrokerRouteTest::SetUp();
    // The base class skips or fails without ending this override, and the topics below need its
    // broker.
    if (IsSkipped() || HasFatalFailure()) return;
    // RTMSROOT names the parent, "rawdata"; the route puts its window files into "rtms" below it
    // unless rtmsfoldername.txt in RTMSSETTINGSDIR names another folder.
    folder_ = fs::current_path() / "rawdata" / "rtms";
    fs::create_directories(folder_);
    fs::create_directories("tmux");
    testsupport::WriteFile("zento.env", "RTMSROOT=" + (fs::current_path() / "rawdata").string() +
                                            "\nRTMSSETTINGSDIR=" +
                                            (fs::current_path() / "tmux").string() + "\n");
    syslog_ = NewTopic("syslog");
    auth_ = NewTopic("auth");
    // Each message matches one search item: "ERROR" matches "error" although the case differs, the
    // second holds "failed", and "err42" in the other stream fits the expression err[0-9]+.
    Produce(syslog_, {"Disk ERROR on node 7", "login failed for bob"});
    Produce(auth_, {"code err42 for ann"});
  }

  std::string Rtms(const std::string& query, const char* token = kUserToken) {
    return Call("/preprocessrtms", query, token);
  }

  fs::path folder_;
  std::string syslog_, auth_;
};

// Two streams and three items make six pairs, but only the three with a match are published. The
// same three are then expected as copies in the threshold topic.
TEST_F(PreprocessRtmsTest, ScoresEveryStreamAndItemAndPublishesPerSearch) {
  const std::string out = NewTopic("scores"), copies = NewTopic("copies");
  EXPECT_EQ(Rtms("rtmsstream=" + syslog_ + "," + auth_ + "&searchterms=" + kThreeItems +
                 "&preprocesstopic=" + out + "&rememberpastwindows=10&patternwindowthreshold=5"
                 "&rtmsscorethreshold=0&rtmsscorethresholdtopic=" + copies),
            "");
  EXPECT_EQ(last_status_, 200);
  EXPECT_EQ(zento::BUSY.load(), 1);
  EXPECT_EQ(zento::MAINLASTOFFSETCOUNT.load(), 3);  // newest offsets 2 and 1

  // syslog: "error" and "failed"; auth: the expression.
  auto published = Read(out);
  // A window file is named after its stream and its search item. Characters unfit for a name are
  // left out, so "rgx:err[0-9]+" becomes "rgxerr0-9", while UserSearchValues keeps the item as it
  // was sent.
  const std::string f = folder_.string() + "/";
  EXPECT_EQ(Values(published, "Filename"),
            (std::multiset<std::string>{f + auth_ + "_rgxerr0-9.txt.log", f + syslog_ + "_error.txt.log",
                                        f + syslog_ + "_failed.txt.log"}));
  for (const auto& m : published) {
    OJson j = ParseMessage(m.value);
    // Topic holds the whole list of streams in every message; the stream that matched shows in
    // Filename.
    EXPECT_EQ(j["Topic"], syslog_ + "," + auth_);
    EXPECT_EQ(j["Maintopic"], "na");
    EXPECT_EQ(j["RTMSMAXWINDOWS"], "1000");
    EXPECT_EQ(j["UserSearchValues"], "error~~~rgx:err[0-9]+~~~failed");
    EXPECT_EQ(m.key, j["kafkakey"].get<std::string>());
    EXPECT_TRUE(fs::exists(j["Filename"].get<std::string>()));
  }
  // Every score reaches the threshold 0: one copy each, named after its topic.
  auto copied = Read(copies);
  EXPECT_EQ(Values(copied, "Filename"), Values(published, "Filename"));
  // A copy keeps the Filename of its score, but its Topic is the threshold topic instead of the
  // list of streams.
  for (const auto& m : copied) EXPECT_EQ(ParseMessage(m.value)["Topic"], copies);
}

TEST_F(PreprocessRtmsTest, EntitiesOfTheEntityTopicAreSearchedUnderTheirTopicIds) {
  const std::string entities = NewTopic("entities"), out = NewTopic("scores");
  // The id 7 comes from "topicid7_temp" and the entity "bob" from the text after "mainuid=". The
  // id then goes into both Topicid, "topicid7_" and the stream, and the file name, "_7_" between
  // stream and item.
  Produce(entities, {R"({"Topic":"topicid7_temp","hyperprediction":"1","Identifier":"dev~mainuid=bob"})"});
  EXPECT_EQ(Rtms("topicname=" + entities + "&rtmsstream=" + syslog_ + "&searchterms=" + kFailed +
                 "&preprocesstopic=" + out),
            "");
  auto published = Read(out);
  ASSERT_EQ(published.size(), 1u);
  OJson j = ParseMessage(published[0].value);
  EXPECT_EQ(j["Entity"], "bob");
  EXPECT_EQ(j["Maintopic"], entities);
  EXPECT_EQ(j["Topicid"], "topicid7_" + syslog_);
  EXPECT_EQ(j["Filename"], folder_.string() + "/" + syslog_ + "_7_failed.txt.log");

  // An entity topic without topic-id sub-streams: nothing is searched, and
  // the answer says so.
  const std::string plain = NewTopic("plain"), none = NewTopic("scores");
  // "temp" carries no topic id, so this topic yields no entity although its message can be read.
  Produce(plain, {R"({"Topic":"temp","hyperprediction":"1"})"});
  testsupport::LogCapture log;
  EXPECT_EQ(Rtms("topicname=" + plain + "&rtmsstream=" + syslog_ + "&searchterms=" + kFailed +
                 "&preprocesstopic=" + none),
            R"({"ERROR":"No entities found in )" + plain + R"(: nothing was scored"})");
  EXPECT_TRUE(log.Contains("preprocessrtms NO Entities found"));
  EXPECT_TRUE(Read(none).empty());
}

// Every case must leave its output topic empty, whether it is answered with an error or with an
// empty body. A case with no log text leaves the log unchecked.
TEST_F(PreprocessRtmsTest, BadInputs) {
  struct Case {
    std::string name;
    std::string query;   // "$S" stands for the syslog stream
    std::string answer;  // a prefix of the answer; "" : the empty answer
    int status = 200;
    std::string log;     // a line that says why
  } cases[] = {
      {"a number that does not convert", "rtmsstream=$S&searchterms=b'ZXJyb3I='&maxrows=x",
       "cannot read maxrows: ", 400},
      {"search terms that are not base64", "rtmsstream=$S&searchterms=b'!!!'",
       R"({"ERROR":"searchterms: )", 200, "preprocessrtms error="},
      {"search terms not in b'...' form", "rtmsstream=$S&searchterms=error",
       R"({"ERROR":"searchterms: )"},
      {"an empty decoded search text", "rtmsstream=$S&searchterms=b''",
       R"({"ERROR":"searchterms holds no search item: nothing was scored"})"},
      {"an invalid expression", "rtmsstream=$S&searchterms=b'cmd4OihhYixjZCk='", ""},
      {"an expression that does not compile", "rtmsstream=$S&searchterms=b'cmd4OihhYg=='",
       R"({"ERROR":"searchterms: the regular expression \"(ab\" does not compile"})"},
      {"no RTMS stream", "rtmsstream=%20&searchterms=b'ZXJyb3I='",
       R"({"ERROR":"rtmsstream length cannot be 0 length"})", 200,
       "preprocessrtms rtmsstream length cannot be 0 length"},
      {"a stream name with a slash", "rtmsstream=$S,a/b&searchterms=b'ZXJyb3I='", R"({"ERROR":")"},
      {"a stream name that climbs", "rtmsstream=..&searchterms=b'ZXJyb3I='", R"({"ERROR":")"},
      {"a broker that is down",
       "rtmsstream=$S&searchterms=b'ZXJyb3I='&brokerhost=127.0.0.1&brokerport=1",
       R"({"ERROR":"Cannot read rtmsstream $S (the cluster does not answer): nothing was scored"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string query = c.query, want = c.answer;
    // Only the first "$S" is replaced, so a query or an answer in the table may hold it once.
    if (const size_t at = query.find("$S"); at != std::string::npos) query.replace(at, 2, syslog_);
    if (const size_t at = want.find("$S"); at != std::string::npos) want.replace(at, 2, syslog_);
    // A new topic for each case, so that a message found in it can only come from this call.
    const std::string out = NewTopic("scores");
    testsupport::LogCapture log;
    const std::string answer = Rtms(query + "&preprocesstopic=" + out);
    EXPECT_EQ(answer.substr(0, want.size()), want) << answer;
    // An empty expected answer is a prefix of anything, so the comparison above would pass with
    // any body; this line makes it demand an empty one.
    EXPECT_EQ(answer.empty(), want.empty()) << answer;
    EXPECT_EQ(last_status_, c.status);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
    EXPECT_TRUE(Read(out).empty());
  }
  // Nothing was written outside the RTMS folder.
  std::set<std::string> top, rawdata;
  for (const auto& e : fs::directory_iterator(".")) top.insert(e.path().filename());
  // What is collected is the parent of each entry: "rawdata" stands for the folder "rtms" itself,
  // and "rawdata/rtms" appears only if a file lies in it. A file placed elsewhere would add a
  // third name.
  for (const auto& e : fs::recursive_directory_iterator("rawdata")) rawdata.insert(e.path().parent_path());
  // The log folder may or may not be there; erasing a name that is absent does nothing.
  top.erase("zentologs");
  EXPECT_EQ(top, (std::set<std::string>{"admin.tok", "user.tok", "zento.env", "rawdata", "tmux"}));
  EXPECT_EQ(rawdata, (std::set<std::string>{"rawdata", "rawdata/rtms"}));
}

// The folder name is read at each call, so a file rewritten between two calls takes effect at the
// second. "../escape" under "rawdata" would lead to "escape" in the working directory, which is
// where the test looks for it.
TEST_F(PreprocessRtmsTest, UnsafeFolderNameAndMissingFolder) {
  const std::string out = NewTopic("scores");
  const std::string query = "rtmsstream=" + syslog_ + "&searchterms=" + kFailed + "&preprocesstopic=" + out;
  testsupport::WriteFile("tmux/rtmsfoldername.txt", "../escape\n");
  // rfind with position 0 can match at the start only, so this is a test for the prefix.
  EXPECT_EQ(Rtms(query).rfind(R"({"ERROR":")", 0), 0u);
  EXPECT_FALSE(fs::exists("escape"));

  // A folder name that names no folder: nothing written or published, and
  // the answer says why.
  testsupport::WriteFile("tmux/rtmsfoldername.txt", "absent\n");
  // The path in the error ends in ".txt", without the ".log" that a published Filename has. The
  // score is held back because its window file could not be written.
  EXPECT_EQ(Rtms(query), R"({"ERROR":"1 RTMS window file(s) could not be written: Cannot create file: )" +
                             (fs::current_path() / "rawdata/absent" / syslog_).string() +
                             R"(_failed.txt: No such file or directory"})");
  // A missing folder is reported, not created.
  EXPECT_FALSE(fs::exists("rawdata/absent"));
  EXPECT_TRUE(Read(out).empty());
}

TEST_F(PreprocessRtmsTest, ScoresThatCannotBePublishedAreAnError) {
  // The streams were filled in SetUp, while the producer was still there. One stream and one
  // matching item leave one score to publish, hence "1 of 1" in the answer.
  UseProducer(nullptr);
  const std::string out = NewTopic("scores");
  const std::string answer =
      Rtms("rtmsstream=" + syslog_ + "&searchterms=" + kFailed + "&preprocesstopic=" + out);
  EXPECT_EQ(answer, R"({"ERROR":"1 of 1 score messages could not be published to Kafka."})");
}

// The unreadable maxrows is answered with 400 whatever the token is; the token decides only
// whether the failure is mailed.
TEST_F(PreprocessRtmsTest, ABindingFailureIsMailedOnlyToCallersWithAValidToken) {
  ZENTO_REQUIRE_SERVICE(host, "ZENTO_TEST_SMTP_HOST");
  // An address used by this run alone, so that mail left in the folder by others is not counted.
  const std::string to = mailtest::UniqueAddress("rtms-binding");
  // The mail settings are added to the file from SetUp, which keeps its RTMS folders in force.
  std::string env = testsupport::ReadFile("zento.env");
  env += "LOGSENDTOEMAILS=" + to + "\nMAILSERVER=" + host +
         "\nMAILPORT=" + testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT") +
         "\nFROMADDR=zento@example.com\nSMTP_SSLTLS=false\n";
  testsupport::WriteFile("zento.env", env);
  algoutils::UpdateSettings([](algoutils::Settings& s) { s.LOGSTREAMTOPIC = "zento-logs"; });
  const std::string maildir = testsupport::ServiceAddress("ZENTO_TEST_SMTP_MAILDIR");

  EXPECT_EQ(Rtms("rtmsstream=" + syslog_ + "&maxrows=x", "not-a-token").rfind("cannot read maxrows", 0), 0u);
  EXPECT_EQ(last_status_, 400);
  // An absent mail proves something only when no task that could still send it is running, so the
  // wait comes before the folder is read.
  EXPECT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(30)));
  EXPECT_TRUE(mailtest::MailFor(maildir, to).empty());

  EXPECT_EQ(Rtms("rtmsstream=" + syslog_ + "&maxrows=x").rfind("cannot read maxrows", 0), 0u);
  auto mails = mailtest::WaitForMail(maildir, to, 1);
  // One mail in all: the call with the wrong token must not have added a second.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mailtest::ParseMail(mails[0].data).html.find("preprocessrtms cannot read maxrows"),
            std::string::npos);
}

// Both roles pass the token check; a stream the cluster does not have is then
// no empty window, but a stream that cannot be read.
TEST_F(PreprocessRtmsTest, Roles) {
  struct Case {
    const char* token;
    bool passes;
  } cases[] = {{kAdminToken, true}, {kUserToken, true}, {"not-a-token", false}, {"", false}};
  // A caller who passes the token check gets as far as the missing stream, so this error tells a
  // pass from a refusal without any data being produced.
  const std::string unread =
      R"({"ERROR":"Cannot read rtmsstream no-such-stream-x1 (no topic read has partitions on the cluster): nothing was scored"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(Rtms("rtmsstream=no-such-stream-x1&searchterms=" + std::string(kFailed), c.token),
              c.passes ? unread : std::string(zento::kWrongTokenAnswer));
  }
}

}  // namespace
