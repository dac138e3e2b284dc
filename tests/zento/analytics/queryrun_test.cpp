// One stream query run with a stand-in reader and sender: what is read for
// each kind of topic id, the result messages of both layouts, and the runs
// that publish nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "zento/analytics/queryrun.h"

namespace {

using algoutils::OJson;
using namespace zento::analytics;

constexpr int64_t kRunT0 = 1709546400000000000;  // 2024-03-04 10:00:00 UTC

// Builds one stored record. The value is written as text, as in the stored messages, and the key
// comes from the offset in seconds, so a read at 60 has "key60". The comma in the identifier lets
// tests see how it is rewritten.
OJson Read(const std::string& topic, double value, int64_t seconds) {
  return {{"hyperprediction", algoutils::DumpJson(algoutils::JsonNumber(value))},
          {"Topic", topic},
          {"Unixtime", kRunT0 + seconds * 1000000000},
          {"Numberofmessages", 10},
          {"Identifier", "site,1"},
          {"kafkakey", "key" + std::to_string(seconds)},
          {"Preprocesstype", "Max"}};
}

// One envelope object of a read.
std::string Envelope(const std::string& topic, const std::vector<OJson>& reads) {
  // Wraps the reads in the document shape the reader hands over. Streamquery gets this as text and
  // parses it itself, which is why a test can also pass a broken string in its place.
  return algoutils::DumpJson({{"StreamTopicDetails", {{"StreamTopic", topic}, {"LastOffset", 0}, {"TopicReads", reads}}}});
}

struct Sent {
  std::string topic, key;
  OJson message;
};

// Runs Streamquery with callbacks that record what it asks for: the reads, the messages sent, the
// busy calls and the number of stamps handed out. These records build up over several runs in one
// test, so a test that loops clears those it compares.
class QueryRunTest : public testsupport::FixedClockTest {
 protected:
  // The stand-in reader hands the envelope objects over from the last to
  // the first, as if the streams' reads ended in that order.
  StreamQueryOutcome Run(const StreamQueryRequest& request, const std::vector<std::string>& envelope,
                         bool sends = true) {
    StreamQueryContext c;
    // Elements are delivered under their index in reverse, while the returned list gives the
    // indexes in ascending order. With two envelopes the calls are take(1), take(0) and the result
    // is {0, 1}. A query that relied on order of arrival would mix up the streams.
    c.reader = [this, envelope](const WindowRead& read, const ElementTaker& take) {
      reads_.push_back(read);
      std::vector<size_t> order;
      // The index is unsigned, so it is tested before it is decremented; for size 2 the body sees
      // 1, then 0, and the loop ends.
      for (size_t i = envelope.size(); i-- > 0;) take(i, envelope[i]);
      for (size_t i = 0; i < envelope.size(); ++i) order.push_back(i);
      return order;
    };
    c.sender = [this, sends](const std::string& topic, const std::string& key, const std::string& value,
                             const algoutils::SendDone& done) {
      auto parsed = algoutils::ParseJson(value);
      EXPECT_TRUE(parsed.ok()) << value;
      // Text that does not parse has already failed the test above. An empty object still takes
      // its place, so the positions in sent_ match the order of the sends.
      sent_.push_back({topic, key, parsed.ok() ? *parsed : OJson()});
      algoutils::SendOutcome out;
      if (sends) {
        out.partition = "0";
        out.offset = std::to_string(sent_.size());
      } else {
        out.error = algoutils::Error{std::make_error_code(std::errc::io_error), "broker gone"};
      }
      // Reports come later, from the producer's own thread.
      reporters_.emplace_back([done, out] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done(out);
      });
    };
    c.busy = [this] { ++busy_; };
    // The time is fixed at 300000000000 ns, or five minutes, after kRunT0, which makes
    // 1709546700000000000. The key counts up with each call, so the first message has "key-1" both
    // as its record key and in its body.
    c.stamp = [this] { return MessageStamp{"2024-03-04 10:05:00", kRunT0 + 300000000000, "key-" + std::to_string(++keys_)}; };
    StreamQueryOutcome out = Streamquery(request, c);
    // Each thread has to be joined before it is destroyed, or the program terminates. The list is
    // then emptied so that a later Run does not join the same threads twice.
    for (std::thread& t : reporters_) t.join();
    reporters_.clear();
    return out;
  }

  std::vector<std::thread> reporters_;

  std::vector<WindowRead> reads_;
  std::vector<Sent> sent_;
  int busy_ = 0;
  int keys_ = 0;
};

// Two sub-streams of topic id 7: pump 3 and 7, fan 50.
const std::vector<std::string> kTopicIdWindow = {
    Envelope("topicid7_pump", {Read("topicid7_pump", 3, 0), Read("topicid7_pump", 7, 60)}),
    Envelope("topicid7_fan", {Read("topicid7_fan", 50, 30)})};

// Base request that the tests alter. It has two conditions split by the semicolon, and the second
// consists of two sub-queries split by the colon. Over pump 3 and 7 and fan 50, `pump > 5` matches
// once, `pump < 2 and pump > 0` never, and `fan >= 50` once.
StreamQueryRequest TopicIdRequest() {
  StreamQueryRequest r;
  r.topicname = "plant";
  r.streamstojoin = "pump,fan";
  r.wherecondition = "n/a,n/a";
  r.preprocessconditions = "pump > 5;pump < 2 and pump > 0:fan >= 50";
  r.identifier = "line 1";
  r.preprocesstopic = "alerts";
  r.description = "pump, fan";
  r.topicid = 7;
  return r;
}

TEST_F(QueryRunTest, TopicIdMessagesOnePerCondition) {
  const StreamQueryOutcome out = Run(TopicIdRequest(), kTopicIdWindow);
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].topics, std::vector<std::string>{"plant"});
  // A topic id known in advance is handed to the reader together with the streams wanted, so the
  // selection is part of the read. The next test shows the other form, where neither is known to
  // the reader.
  EXPECT_EQ(reads_[0].formattype, 7);
  EXPECT_EQ(reads_[0].topicid, 7);
  EXPECT_EQ(reads_[0].streams, (std::vector<std::string>{"pump", "fan"}));
  EXPECT_EQ(busy_, 1);
  EXPECT_EQ(out.failed, 0u);

  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].topic, "alerts");
  EXPECT_EQ(sent_[0].key, "key-1");
  // The whole first message, keys in the layout's order.
  EXPECT_EQ(algoutils::DumpJson(sent_[0].message),
            R"({"hyperprediction":"1","Maintopic":"plant","Produceto":"alerts",)"
            R"("Topic":"topicid7_alerts_preprocessed_streamquery","Type":"External",)"
            R"("TimeStamp":"2024-03-04 10:05:00","Unixtime":1709546700000000000,"kafkakey":"key-1",)"
            R"("Preprocesstype":"streamquery","WindowStartTime":"2024-03-04 10:00:00",)"
            R"("WindowEndTime":"2024-03-04 10:01:00","WindowStartUnixTime":"1709546400000000000",)"
            R"("WindowEndUnixTime":"1709546460000000000","Description":"pump; fan","Conditions":"pump > 5",)"
            R"("Identifier":"line 1","Numberofmessages":3,"Streamsjoined":"pump,fan",)"
            R"("Wherecondition":"n/a,n/a","Wheresearchkey":"","Results":"1 matches found for topicid7_pump;"})");
  // The second sub-query has a match but the first has none, and the flag is 0: a match in one
  // sub-query is not enough for the whole condition.
  EXPECT_EQ(sent_[1].message["hyperprediction"], "0");
  EXPECT_EQ(sent_[1].message["Conditions"], "pump < 2 and pump > 0:fan >= 50");
  EXPECT_EQ(sent_[1].message["Results"],
            "0 matches found for topicid7_pump;1 matches found for topicid7_fan;");
  EXPECT_EQ(sent_[1].message["Topic"], "topicid7_alerts_preprocessed_streamquery");
}

// With topic id -1 the request names no single id. The ids are taken from the records found, and
// the condition is evaluated for each id separately.
TEST_F(QueryRunTest, TopicIdsFoundInTheWindow) {
  StreamQueryRequest r = TopicIdRequest();
  r.topicid = -1;
  r.topicname = "plant,other";
  r.preprocessconditions = "pump > 5";
  // Ids 5 and 3 in order of first appearance; 3's pump never goes above 5.
  const std::vector<std::string> window = {Envelope(
      "plant", {Read("topicid5_pump", 9, 0), Read("topicid3_pump", 1, 10), Read("topicid5_fan", 1, 20)})};
  Run(r, window);
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].topics, (std::vector<std::string>{"plant", "other"}));
  EXPECT_EQ(reads_[0].formattype, 4);
  // The reader gets no usable id and an empty stream list, since the ids are not known until the
  // window has been read.
  EXPECT_EQ(reads_[0].topicid, -999);
  EXPECT_TRUE(reads_[0].streams.empty());
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].message["Results"], "1 matches found for topicid5_pump;");
  EXPECT_EQ(sent_[0].message["hyperprediction"], "1");
  // Id 5 has two reads in the window, pump and fan, and both count although the condition mentions
  // pump alone.
  EXPECT_EQ(sent_[0].message["Numberofmessages"], 2);
  EXPECT_EQ(sent_[1].message["Results"], "0 matches found for topicid3_pump;");
  EXPECT_EQ(sent_[1].message["hyperprediction"], "0");
  // The published topic name keeps the -1 of the request; the id that was found shows only in the
  // Results text.
  for (const Sent& s : sent_) EXPECT_EQ(s.message["Topic"], "topicid-1_alerts_preprocessed_streamquery");
}

TEST_F(QueryRunTest, WholeTopicsWithRawDataToTheMainTopic) {
  StreamQueryRequest r;
  // The blanks are deliberate. The reader must get the trimmed names, while the messages must
  // carry the text as it was given. No output topic is set, so that same text is also where the
  // results go.
  r.topicname = " pump,fan ";
  r.streamstojoin = "pump,fan";
  // The first item lets the pump reads through untested. The second is checked against the
  // Identifier of the fan reads: "[Site;2" passes despite the different case, with its bracket
  // taken literally, and "site,1" does not.
  r.wherecondition = "n/a,[siTE;2";
  r.wheresearchkey = "Identifier";
  r.preprocessconditions = "pump > 1 or fan > 1";
  r.rawdataoutput = 1;
  OJson odd = Read("fan", 4, 5);
  odd["Identifier"] = "[Site;2";
  // A quote and an at sign would show up if the raw record were pasted together as text instead of
  // being carried over as a value.
  odd["kafkakey"] = "a\"b@c";
  Run(r, {Envelope("pump", {Read("pump", 2, 0)}), Envelope("fan", {Read("fan", 3, 1), odd})});
  EXPECT_EQ(reads_[0].topics, (std::vector<std::string>{"pump", "fan"}));
  ASSERT_EQ(sent_.size(), 1u);
  const OJson& m = sent_[0].message;
  EXPECT_EQ(sent_[0].topic, " pump,fan ");
  std::vector<std::string> keys;
  for (const auto& [key, value] : m.items()) keys.push_back(key);
  // This layout has no Maintopic and puts Topic second, unlike the one for topic ids. RawData
  // comes last and is there because the request asked for it.
  EXPECT_EQ(keys, (std::vector<std::string>{"hyperprediction", "Topic", "Produceto", "Type", "TimeStamp",
                                            "Unixtime", "kafkakey", "Preprocesstype", "WindowStartTime",
                                            "WindowEndTime", "WindowStartUnixTime", "WindowEndUnixTime",
                                            "Description", "Conditions", "Identifier", "Numberofmessages",
                                            "Streamsjoined", "Wherecondition", "Wheresearchkey", "Results",
                                            "RawData"}));
  EXPECT_EQ(m["Topic"], " pump,fan ");
  EXPECT_EQ(m["Produceto"], " pump,fan ");
  // Pump 2 and fan 4 each exceed 1, and the matches of both streams are added up under the name of
  // the first. The fan read of 3 would have made it three had the where test not dropped it.
  EXPECT_EQ(m["Results"], "2 matches found for pump;");
  EXPECT_EQ(m["Numberofmessages"], 2);
  // The raw records are the records themselves, values as they were.
  ASSERT_EQ(m["RawData"].size(), 2u);
  EXPECT_EQ(m["RawData"][0]["pump"], 2);
  EXPECT_EQ(m["RawData"][1]["fan"], 4);
  EXPECT_EQ(m["RawData"][1]["kafkakey"], "a\"b@c");
  EXPECT_EQ(m["WindowEndUnixTime"], std::to_string(kRunT0 + 5000000000));
}

TEST_F(QueryRunTest, ArrayLayoutRawTexts) {
  StreamQueryRequest r;
  r.topicname = "plant";
  r.streamstojoin = "temp";
  r.wherecondition = "n/a";
  r.wheresearchkey = "kafkakey";
  r.preprocessconditions = "temp > 4";
  r.rawdataoutput = 1;
  r.array = 1;
  // Here one entry of the reads holds the real records in its Row list. `temp > 4` is strict, so
  // of the values 4 and 5 only the second matches.
  OJson envelope = {{"Topic", "_array_"}, {"Row", {Read("temp", 4, 0), Read("temp", 5, 1)}}};
  Run(r, {Envelope("plant", {envelope})});
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].message["Results"], "1 matches found for temp;");
  // In this layout the raw data are flat texts, not objects. Both records are listed, including
  // the one that did not match, and the comma in the identifier has become a semicolon.
  EXPECT_EQ(sent_[0].message["RawData"],
            OJson::array({"kafkakey:key0;kafkakey:key0;Topic:temp;hyperprediction:4;unixtime:1709546400000000000;"
                          "identifier:site;1",
                          "kafkakey:key1;kafkakey:key1;Topic:temp;hyperprediction:5;unixtime:1709546401000000000;"
                          "identifier:site;1"}));
}

// Runs that publish nothing for some or all of their conditions.
TEST_F(QueryRunTest, NothingToPublish) {
  struct Case {
    std::string name;
    std::vector<std::string> envelope;
    // Alters the base request for the case. An empty `logged` below means that the log is not
    // checked, not that it must be empty.
    std::function<void(StreamQueryRequest&)> change;
    std::vector<std::string> conditions_sent;
    std::string logged;
  };
  // In the case with nothing to evaluate, the text splits into an empty part, a mix of AND and OR,
  // `pump > 5` and another empty part. One bad condition does not stop the others, so just `pump >
  // 5` is sent.
  const Case cases[] = {
      {"empty window", {}, [](StreamQueryRequest&) {}, {}, ""},
      {"more streams than where items", kTopicIdWindow, [](StreamQueryRequest& r) { r.wherecondition = "n/a"; }, {},
       "Length of Stream topics to join must equal whereconditions"},
      {"no read passes its where test", kTopicIdWindow,
       [](StreamQueryRequest& r) {
         r.wheresearchkey = "Identifier";
         r.wherecondition = "other,other";
       },
       {}, ""},
      {"a topic id that names nothing", kTopicIdWindow, [](StreamQueryRequest& r) { r.topicid = 8; }, {}, ""},
      {"no topic id found", {Envelope("pump", {Read("pump", 9, 0)})},
       [](StreamQueryRequest& r) { r.topicid = -1; }, {}, ""},
      {"conditions with nothing to evaluate", kTopicIdWindow,
       [](StreamQueryRequest& r) { r.preprocessconditions = ";pump > 5 and fan > 1 or pump > 2;pump > 5;"; },
       {"pump > 5"}, "you can only do AND/OR, not both."},
      {"a document that does not read", {"{\"StreamTopicDetails\":"}, [](StreamQueryRequest&) {}, {},
       "queryjsonformat Cannot parse JSON="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    busy_ = 0;
    // Created inside the loop so that a line logged by an earlier case cannot satisfy a later one.
    testsupport::LogCapture log;
    StreamQueryRequest r = TopicIdRequest();
    c.change(r);
    const StreamQueryOutcome out = Run(r, c.envelope);
    // `window` tells whether the reader delivered anything, not whether it was usable: the
    // document that does not parse still counts as a window and makes one busy call.
    EXPECT_EQ(out.window, !c.envelope.empty());
    EXPECT_EQ(busy_, c.envelope.empty() ? 0 : 1);
    std::vector<std::string> conditions;
    for (const Sent& s : sent_) conditions.push_back(s.message["Conditions"]);
    EXPECT_EQ(conditions, c.conditions_sent);
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
  }
}

TEST_F(QueryRunTest, FailedSendsAreCountedAndReported) {
  testsupport::LogCapture log;
  const StreamQueryOutcome out = Run(TopicIdRequest(), kTopicIdWindow, false);
  // The messages stay in the outcome even though both sends failed, so the caller can report how
  // many of how many were lost.
  EXPECT_EQ(out.messages.size(), 2u);
  EXPECT_EQ(out.failed, 2u);
  EXPECT_EQ(out.topic, "alerts");
  EXPECT_EQ(log.Count("ERROR [streamqueryprocessing Cannot write stream query results to Topic=alerts: broker gone"),
            2u);
}

// What one call writes is bounded: past the first few results, a result's
// log line (and a failed send's) is only counted, in one line at the end;
// a call of more results, or more bytes of them, than one call publishes
// publishes none and says why; more conditions than a call asks are refused
// before anything is read.
TEST_F(QueryRunTest, WhatACallLogsAndPublishesIsBounded) {
  auto conditions = [](size_t n) {
    std::string text = "pump > 5";
    for (size_t i = 1; i < n; ++i) text += ";pump > 5";
    return text;
  };
  {
    testsupport::LogCapture log;
    StreamQueryRequest r = TopicIdRequest();
    r.preprocessconditions = conditions(50);
    const StreamQueryOutcome out = Run(r, kTopicIdWindow, false);
    EXPECT_EQ(sent_.size(), 50u);
    EXPECT_EQ(out.failed, 50u);
    // Of 50 results the first 10 are logged one by one and the other 40 are summed up in one line.
    // Failed sends are counted apart from results written, so each kind has its own 10 and its own
    // closing line.
    EXPECT_EQ(log.Count("Writing stream query results for Topic=plant"), 10u);
    EXPECT_EQ(log.Count("streamqueryprocessing ... and 40 more results written (not written one by one)"), 1u);
    EXPECT_EQ(log.Count("Cannot write stream query results to Topic=alerts: broker gone"), 10u);
    EXPECT_EQ(log.Count("streamqueryprocessing ... and 40 more results not written (not written one by one)"), 1u);
  }
  // The first case is one result above the limit, as a single topic id makes 10,001 conditions
  // into 10,001 results. The second stays far below that, but 1,100 descriptions of 65,536 bytes
  // come to 72,089,600 bytes, which is past 64 MB on their own.
  struct Case {
    const char* name;
    size_t conditions;
    size_t description;
    std::string refused;
  } cases[] = {
      {"more results than a call publishes", kQueryResultsMost + 1, 0,
       "the call has 10,001 results (conditions times topic ids); one call publishes at most 10,000"},
      {"more bytes of results", 1100, 64 << 10, "its results come to more than 64 MB, which one call publishes at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    StreamQueryRequest r = TopicIdRequest();
    r.preprocessconditions = conditions(c.conditions);
    r.description = std::string(c.description, 'd');
    const StreamQueryOutcome out = Run(r, kTopicIdWindow);
    // Both cases have more than 1,000 conditions and still get this far, because Streamquery does
    // not apply that limit itself; QueryConditionsPastBound is a separate check, tested below.
    EXPECT_EQ(out.refused, c.refused);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(out.messages.empty());
  }
  StreamQueryRequest r = TopicIdRequest();
  r.preprocessconditions = conditions(kQueryConditionsMost);
  // Exactly the limit is still accepted, shown by an empty text; one more condition turns it into
  // the refusal.
  EXPECT_EQ(QueryConditionsPastBound(r), "");
  r.preprocessconditions += ";pump > 5";
  EXPECT_EQ(QueryConditionsPastBound(r), "preprocessconditions has 1,001 conditions; a stream query takes at most 1,000");
}

}  // namespace
