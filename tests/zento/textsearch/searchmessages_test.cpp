// The search anomaly result messages and their publication.
#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "kafkaproducer/kafkaerror.h"
#include "support/logcapture.h"
#include "textsearch_fixture.h"
#include "zento/textsearch/searchmessages.h"

namespace {

using namespace zento::textsearch;
using algoutils::OJson;
using textsearchtest::kNow;

// The keys come back in stored order, so the tests can pin the order of the fields as well as
// their presence.
std::vector<std::string> Keys(const OJson& m) {
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  return keys;
}

SearchResultFields Entity() {
  SearchResultFields f;
  f.uid = "u1";
  f.topic = "searches";
  f.preprocesstopic = "results";
  // The newer time stands first, so the window's start and end must be found as the smallest and
  // largest value: 1672567200 seconds is 10:00 UTC and 1672569000 is 10:30.
  f.unixtimes = {1672569000e9, 1672567200e9};
  f.anomalyresults = {"(u1) searched for: \"weather in paris\", which matched search pattern: paris"};
  f.entityresults = {"(u1) Entity (gpe) Found: Paris"};
  f.identifier = "d1~latitude=na~longitude=na~location=na";
  f.msgids = {"5", "9"};
  f.found = 1;
  return f;
}

class SearchMessages : public textsearchtest::TextsearchTest {};

// The comparison is on the text, so key order and value types count: hyperprediction and the
// window's unix times are strings, while Unixtime is a number. TimeStamp is the same instant as
// Unixtime, cut to whole seconds. The message ids are filled in but do not appear, as
// rawdataoutput is not set.
TEST_F(SearchMessages, PerEntityMessage) {
  const std::string text = algoutils::DumpJson(BuildSearchAnomalyMessage(Entity(), kNow, "KJW-key"));
  EXPECT_EQ(text,
            R"({"hyperprediction":"1","Topic":"searches","Produceto":"results","Testtopic":"na",)"
            R"("Type":"External","ProducerId":"searchanomalyjson","TimeStamp":"2023-11-14 22:13:20",)"
            R"("Unixtime":1700000000123456789,"kafkakey":"KJW-key","Preprocesstype":"Searchanomaly",)"
            R"("WindowStartTime":"2023-01-01 10:00:00 +0000 UTC","WindowEndTime":"2023-01-01 10:30:00 +0000 UTC",)"
            R"("WindowStartUnixTime":"1672567200000000000","WindowEndUnixTime":"1672569000000000000",)"
            R"("UID":"u1","Identifier":"d1~latitude=na~longitude=na~location=na",)"
            R"("AnomalyResults":["(u1) searched for: \"weather in paris\", which matched search pattern: paris"],)"
            R"("EntityResults":["(u1) Entity (gpe) Found: Paris"],"TagResults":[]})");
}

// Empty lists are not treated alike: AnomalyResults and EntityResults become ["na"], but
// TagResults stays an empty array.
TEST_F(SearchMessages, EmptyResultListsAndMessageIds) {
  struct Case {
    std::string name;
    int raw;
    std::vector<std::string> ids;
    std::string msgids;  // "" when the key is absent
  } cases[] = {
      {"numbers stay numbers, last key", 1, {"5", "9"}, "[5,9]"},
      {"other ids become strings, huge integers too, to stay exact", 1,
       {"a-1", "007", "9", "-2.5", "1.50", "12345678901234567890123"},
       R"(["a-1","007",9,-2.5,"1.50","12345678901234567890123"])"},
      {"an empty id among others is an empty string", 1, {"5", ""}, R"([5,""])"},
      {"one empty id: nothing to list", 1, {""}, ""},
      {"no ids", 1, {}, ""},
      {"without raw output", 0, {"5", "9"}, ""},
  };
  // An id becomes a number only if writing that number gives the same text again. "-2.5" does;
  // "007" would come back as 7 and "1.50" as 1.5, so they stay strings.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = Entity();
    f.rawdataoutput = c.raw;
    f.msgids = c.ids;
    f.anomalyresults.clear();
    f.entityresults.clear();
    OJson m = BuildSearchAnomalyMessage(f, kNow, "k");
    EXPECT_EQ(m["AnomalyResults"], OJson::array({"na"}));
    EXPECT_EQ(m["EntityResults"], OJson::array({"na"}));
    EXPECT_EQ(m["TagResults"], OJson::array());
    auto keys = Keys(m);
    if (c.msgids.empty()) {
      // Msgids would follow TagResults, so TagResults being the last key shows that it was left
      // out altogether rather than written empty.
      EXPECT_EQ(keys.back(), "TagResults");
    } else {
      EXPECT_EQ(keys.back(), "Msgids");
      EXPECT_EQ(algoutils::DumpJson(m["Msgids"]), c.msgids);
    }
  }
}

TEST_F(SearchMessages, AllEntitiesMessage) {
  SearchResultFields f;
  f.found = 1;
  f.allentities = true;
  f.topic = "searches";
  f.preprocesstopic = "results";
  // Raw output and an id are set on purpose: the expected keys hold no Msgids, so this form
  // ignores both. It has no UID, window or entity lists either.
  f.rawdataoutput = 1;
  f.msgids = {"5"};
  f.anomalyitems = {OJson{{"UID", "u1"}}, OJson{{"UID", "u2"}}};
  OJson m = BuildSearchAnomalyMessage(f, kNow, "k");
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"hyperprediction", "Topic", "Produceto", "Testtopic", "Type",
                                               "ProducerId", "TimeStamp", "Unixtime", "kafkakey",
                                               "Preprocesstype", "AnomalyResults"}));
  // With allentities set the value is "2", although found is 1.
  EXPECT_EQ(m["hyperprediction"], "2");
  EXPECT_EQ(algoutils::DumpJson(m["AnomalyResults"]), R"([{"UID":"u1"},{"UID":"u2"}])");
}

TEST_F(SearchMessages, ValuesAreCleanedAndTheTextStaysValidJson) {
  auto f = Entity();
  f.uid = "u\"1\"<b>";
  // This holds a control byte, a backslash and "x41ce" as written text, and a byte that is not
  // valid UTF-8. The control byte and the "\x" pair are dropped, which leaves "dev41ce" before the
  // replacement character.
  f.identifier = std::string("dev\x01\\x41ce\xff");
  f.tagresults = {"(u) VERB (o) Found: \"quoted\\path\"\t"};
  f.anomalyitems.clear();
  const std::string text = algoutils::DumpJson(BuildSearchAnomalyMessage(f, kNow, "k"));
  // This has to stop the test, since the parse below throws on invalid text.
  ASSERT_TRUE(algoutils::IsValidJson(text)) << text;
  OJson m = OJson::parse(text);
  // Quotes and markup are left in the value; only the JSON writer escapes the quotes.
  EXPECT_EQ(m["UID"], "u\"1\"<b>");
  EXPECT_EQ(m["Identifier"], "dev41ce\xEF\xBF\xBD");  // the invalid byte reads as U+FFFD
  EXPECT_EQ(m["TagResults"], OJson::array({"(u) VERB (o) Found: \"quotedpath\""}));
}

TEST_F(SearchMessages, PublishesUnderItsKafkakey) {
  struct Sent {
    std::string topic, key, value;
  };
  std::vector<Sent> sent;
  // Builds a send function that records each call and answers with success or failure. The inner
  // lambda copies ok, whose parameter is gone once the outer call returns, but refers to sent,
  // which must outlive it.
  auto recorder = [&](bool ok) {
    return [&sent, ok](const std::string& topic, const std::string& key, const std::string& value) {
      sent.push_back({topic, key, value});
      algoutils::SendOutcome out;
      if (ok) {
        out.partition = "0";
        out.offset = "12";
      } else {
        out.error = algoutils::Error{kafkaproducer::KafkaErrc::kUnknownTopic, "Local: Unknown topic"};
      }
      return out;
    };
  };

  auto f = Entity();
  f.found = 0;
  // With found at 0 no message is built and the sender is not called.
  EXPECT_EQ(writesearchanomalyresults(f, recorder(true)).message, "");
  EXPECT_TRUE(sent.empty());

  f.found = 1;
  auto published = writesearchanomalyresults(f, recorder(true));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(published.sent.ok());
  EXPECT_EQ(sent[0].topic, "results");
  EXPECT_EQ(sent[0].value, published.message);
  OJson m = OJson::parse(published.message);
  // The key is made during the call and cannot be known beforehand, so the test checks that the
  // message carries the very key it was sent under.
  EXPECT_EQ(m["kafkakey"], sent[0].key);
  // The prefix "KJW-" takes 4 of the 34 characters, leaving 30 for the generated part.
  EXPECT_EQ(sent[0].key.size(), 34u);
  EXPECT_EQ(sent[0].key.rfind("KJW-", 0), 0u);

  // A failed send is reported and logged; the message is still returned.
  testsupport::LogCapture cap;
  auto failed = writesearchanomalyresults(f, recorder(false));
  EXPECT_FALSE(failed.sent.ok());
  EXPECT_FALSE(failed.message.empty());
  EXPECT_TRUE(cap.Contains("ERROR [writesearchanomalyresults Cannot write to Topic=results - Local: Unknown topic]"));
  // No producer at all is a failure too.
  EXPECT_FALSE(writesearchanomalyresults(f, nullptr).sent.ok());
}

}  // namespace
