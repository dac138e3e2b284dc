/*
 * Runs parsecustomjson from a request document to the messages it sends, without a broker or a
 * database. StreamsDocument and Reading build the input, Statistics or Condition wraps it in a
 * request, and Fakes supplies the send, history and clock functions and keeps what they were
 * given. A request without a custom condition yields statistics for each device and subtopic. One
 * with such a condition yields its matches instead, and their record keys go into the history so
 * that a later run skips them.
 */
#include "zento/customjson/driver.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "algoutils/json.h"
#include "support/workdir.h"
#include "zento/customjson/condition.h"
#include "zento/customjson/message.h"

namespace zento::customjson {
namespace {

using algoutils::OJson;

const auto kNow = std::chrono::system_clock::from_time_t(1741097109);  // 2025-03-04T14:05:09Z
// Each item names the field of a Reading that holds that part of a record. It is appended straight
// after the filter, so it starts with its own separator.
const std::string kSpecs = "~subtopics=kind~values=v~identifiers=name~datetime=ts~msgid=id~latlong=lat:lon";
// Completes a condition text to its seven items; without it the condition is refused, as a case in
// RefusedCriteriaAndConditions shows.
const std::string kCondTail = "~toplevelarray:~returnarray:~customattrs:~customarray:~chatgpt:";

// A preprocess data document with one stream element per topic.
std::string StreamsDocument(const std::vector<std::pair<std::string, std::vector<OJson>>>& streams) {
  OJson doc;
  doc["Preprocessdata"] = OJson::array();
  for (const auto& [topic, reads] : streams) {
    OJson e;
    e["StreamTopicDetails"]["StreamTopic"] = topic;
    e["StreamTopicDetails"]["LastOffset"] = 0;
    e["StreamTopicDetails"]["TopicReads"] = reads;
    doc["Preprocessdata"].push_back(e);
  }
  return algoutils::DumpJson(doc);
}

// v is JSON so that a test can pass a text where a number is expected. Partition is fixed at 0, so
// within one topic the offset alone tells two records apart.
OJson Reading(const std::string& dev, const std::string& kind, OJson v, const std::string& ts,
              const std::string& id, int offset) {
  return {{"dev", dev}, {"kind", kind}, {"v", std::move(v)}, {"name", "pump-1"}, {"ts", ts}, {"id", id},
          {"Offset", offset}, {"Partition", 0}};
}

struct Sent {
  std::string topic, key, value;
};

// A sender that keeps what it was given and can be told to fail; a duplicate
// history kept in memory.
struct Fakes {
  // Guards sent and stored, because devices are handled by several workers that may call send and
  // store at the same time. The flags have no lock and may be changed only between runs.
  std::mutex mutex;
  std::vector<Sent> sent;
  bool fail = false;
  std::vector<std::string> stored;
  // -1 means that prune was not called.
  int64_t pruned = -1;
  bool history_down = false;

  // The functions hold a pointer to this object, so it must outlive every run that uses them. The
  // returned struct is the caller's own, and a test can replace single services in it, such as
  // lookup.
  DriverServices Services() {
    DriverServices s;
    s.send = [this](const std::string& topic, const std::string& key, const std::string& value) {
      std::lock_guard<std::mutex> lock(mutex);
      // Returns before the message is kept, so sent holds just the messages that were accepted.
      if (fail) return algoutils::SendOutcome{algoutils::Error{std::make_error_code(std::errc::io_error), "down"}};
      sent.push_back({topic, key, value});
      return algoutils::SendOutcome{std::nullopt, "0", std::to_string(sent.size())};
    };
    // Hands out a copy of the keys stored so far, which is how a second run in the same test sees
    // the first one's keys.
    s.history.read = [this]() -> algoutils::Result<std::vector<std::string>> {
      if (history_down) return algoutils::Error{std::make_error_code(std::errc::connection_refused), "refused"};
      return stored;
    };
    s.history.store = [this](const std::string& key, const std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      stored.push_back(key);
    };
    // Only notes the limit; no key is removed from stored.
    s.history.prune = [this](int64_t keep) { pruned = keep; };
    s.cluster = "broker:9092";
    s.now = [] { return kNow; };
    return s;
  }
  // Reads sent without the lock, so call it only after the run has returned. With several devices
  // the order depends on the workers.
  std::vector<OJson> Messages() {
    std::vector<OJson> out;
    for (const auto& s : sent) out.push_back(OJson::parse(s.value));
    return out;
  }
};

// The source topic is "src", the stream name that the statistics tests use. The average is the
// default logic, and tests that need others overwrite it.
DriverRequest Statistics(std::string document, std::string criteria) {
  DriverRequest r;
  r.document = std::move(document);
  r.jsoncriteria = std::move(criteria);
  r.maintopic = "out";
  r.preprocesslogic = "avg";
  r.rawtopic = r.mainsourcetopic = "src";
  return r;
}

// googletest builds a new fixture for each test, so fakes_ starts empty there. Between two runs in
// one test, sent has to be cleared by hand.
class DriverTest : public testsupport::FixedClockTest {
 protected:
  Fakes fakes_;
};

// Two records of one device and one subtopic make one message, with the average (5 + 7) / 2 =
// 6.000. Its identifier lists the fields used, each message id with its value, and the device
// last.
TEST_F(DriverTest, CompositeIdentifierOfADevice) {
  DriverRequest r = Statistics(StreamsDocument({{"src", {Reading("d1", "temp", 5, "2025-01-01T10:00:00", "m1", 1),
                                                  Reading("d1", "temp", 7, "2025-01-01T10:01:00", "m2", 2)}}}),
                               "uid=dev,filter:allrecords" + kSpecs);
  auto done = parsecustomjson(r, fakes_.Services());
  ASSERT_TRUE(done.ok()) << done.error().text;
  ASSERT_EQ(fakes_.sent.size(), 1u);
  const OJson m = fakes_.Messages()[0];
  EXPECT_EQ(m["Identifier"],
            "temp~pump-1~out~uid:dev,subtopic:kind (temp),value:v,identifier:name,datetime:ts,:allrecords,"
            "Joinedidentifiers:~oem:n/a~lat:n/a~long:n/a~location:n/a~identifier:n/a,~Msgsjoined=m1(5);m2(7)~mainuid=d1");
  EXPECT_EQ(m["Topic"], "topicid1_temp_preprocessed_Avg");
  EXPECT_EQ(m["hyperprediction"], "6.000");
  EXPECT_EQ(fakes_.sent[0].topic, "out");
  EXPECT_EQ(fakes_.sent[0].key, m["kafkakey"]);

  // A uid beyond 2^53 stays exact, in the identifier and in a reported record.
  OJson a = Reading("", "temp", 5, "2025-01-01T10:00:00", "m1", 1), b = Reading("", "temp", 7, "2025-01-01T10:01:00", "m2", 2);
  // The number is too large for int64_t but fits uint64_t, so it is parsed from text. A step
  // through double would round it, and the end of the identifier would differ.
  a["dev"] = b["dev"] = OJson::parse("12345678901234567891");
  fakes_.sent.clear();
  ASSERT_TRUE(parsecustomjson(Statistics(StreamsDocument({{"src", {a, b}}}), r.jsoncriteria), fakes_.Services()).ok());
  const std::string id = fakes_.Messages()[0]["Identifier"];
  EXPECT_TRUE(id.ends_with("~mainuid=12345678901234567891")) << id;
}

// Quotes and backslashes in the texts a message carries leave it valid JSON.
TEST_F(DriverTest, QuotesInTextsKeepMessagesValid) {
  OJson a = Reading("d1", "temp", 5, "2025-01-01T10:00:00", "m\"1", 1);
  OJson b = Reading("d1", "temp", 7, "2025-01-01T10:01:00", "m2", 2);
  // In the identifier spaces become dashes and the backslash is dropped. The two spaces around the
  // backslash therefore leave two dashes: pump-"A"--1.
  a["name"] = b["name"] = R"(pump "A" \ 1)";
  DriverRequest r = Statistics(StreamsDocument({{"src", {a, b}}}), "uid=dev,filter:allrecords" + kSpecs);
  // This text does not start with "custom:", so it is merely carried along in the statistic. There
  // the backslash goes but the spaces stay, which leaves two in a row.
  r.condition = R"(avg,say "hi" \ there)";
  r.rawdataoutput = 1;
  ASSERT_TRUE(parsecustomjson(r, fakes_.Services()).ok());
  ASSERT_FALSE(fakes_.sent.empty());
  for (const auto& sent : fakes_.sent) ASSERT_TRUE(algoutils::IsValidJson(sent.value)) << sent.value;
  bool statistic = false;
  for (const OJson& m : fakes_.Messages()) {
    // Messages without Conditions are passed over, so the flag is needed to prove that at least
    // one statistic was checked.
    if (!m.contains("Conditions")) continue;
    statistic = true;
    EXPECT_EQ(m["Conditions"], R"(avg,say "hi"  there)");
    EXPECT_TRUE(m["Identifier"].get<std::string>().starts_with(R"(temp~pump-"A"--1~)")) << m["Identifier"];
  }
  EXPECT_TRUE(statistic);
}

// d1 has two subtopics and d2 has one, each with two records. With two kinds of statistic that
// makes 3 * 2 = 6 messages.
TEST_F(DriverTest, DevicesSubtopicsAndIds) {
  const std::string doc = StreamsDocument({{"src",
                                     {Reading("d1", "temp", 5, "2025-01-01T10:00:00", "m1", 1),
                                      Reading("d2", "temp", 1, "2025-01-01T10:00:00", "m2", 2),
                                      Reading("d1", "hum", 40, "2025-01-01T10:00:00", "m3", 3),
                                      Reading("d1", "temp", 7, "2025-01-01T10:01:00", "m4", 4),
                                      Reading("d2", "temp", 3, "2025-01-01T10:02:00", "m5", 5),
                                      Reading("d1", "hum", 42, "2025-01-01T10:03:00", "m6", 6)}}});
  DriverRequest r = Statistics(doc, "uid=dev,filter:allrecords" + kSpecs);
  r.preprocesslogic = "avg,max";
  ASSERT_TRUE(parsecustomjson(r, fakes_.Services()).ok());
  // A multiset ignores the order in which devices finish but still shows a message that was sent
  // twice.
  std::multiset<std::string> topics;
  for (const auto& m : fakes_.Messages()) topics.insert(m["Topic"].get<std::string>());
  EXPECT_EQ(topics, (std::multiset<std::string>{"topicid1_temp_preprocessed_Avg", "topicid1_temp_preprocessed_Max",
                                                "topicid1_hum_preprocessed_Avg", "topicid1_hum_preprocessed_Max",
                                                "topicid2_temp_preprocessed_Avg", "topicid2_temp_preprocessed_Max"}));

  // With the QZT id table: its ids; when it cannot be read, a clear error.
  fakes_.sent.clear();
  // From here the ids in the topics come from lookup and no longer from counting devices.
  r.usemysql = 1;
  DriverServices s = fakes_.Services();
  s.lookup = [](const std::vector<std::string>& uids, const algoutils::QztAttrMap&) {
    algoutils::QztIdMap ids;
    for (const auto& u : uids) ids[u] = u == "d1" ? 40 : 41;
    return algoutils::Result<algoutils::QztIdMap>(ids);
  };
  ASSERT_TRUE(parsecustomjson(r, s).ok());
  // The ids are 40 and 41, so the prefix "topicid4" holds whichever device's message was sent
  // first.
  EXPECT_EQ(fakes_.Messages().front()["Topic"].get<std::string>().rfind("topicid4", 0), 0u);
  s.lookup = [](const std::vector<std::string>&, const algoutils::QztAttrMap&) {
    return algoutils::Result<algoutils::QztIdMap>(algoutils::Error{std::make_error_code(std::errc::connection_refused), "Can't connect"});
  };
  auto down = parsecustomjson(r, s);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().text, "ERROR:Cannot read the QZT id table: Can't connect");
  // A table that cannot be reached must stay distinct from a refused request, which carries
  // invalid_argument.
  EXPECT_NE(down.error().code, std::errc::invalid_argument);
}

TEST_F(DriverTest, StatisticsTakeADevicesRecordsInTheOrderOfTheirDateTimes) {
  // A rising series a minute apart, read as a window of several partitions
  // comes: the newest partition first.
  std::vector<OJson> reads;
  int offset = 0;
  // The values are minute + 1, so they arrive as 4, 5, 6, 1, 2, 3. In date order they rise by 1 a
  // step, which gives the trend 1.000. The time difference is 10:00 to 10:05, or 300 seconds, and
  // the latest time is 10:05 although 10:02 is read last.
  for (int minute : {3, 4, 5, 0, 1, 2}) {
    reads.push_back(Reading("d1", "temp", minute + 1, "2025-01-01T10:0" + std::to_string(minute) + ":00",
                            "m" + std::to_string(minute), ++offset));
  }
  DriverRequest r = Statistics(StreamsDocument({{"src", reads}}), "uid=dev,filter:allrecords" + kSpecs);
  r.preprocesslogic = "trend,timediff,dataage_0_minute";
  ASSERT_TRUE(parsecustomjson(r, fakes_.Services()).ok());
  std::map<std::string, OJson> got;
  // One device with one subtopic gives one message for each kind of statistic, so the kind is
  // enough as a key. A missing kind would come back as null and fail the comparison.
  for (const auto& m : fakes_.Messages()) got[m["Preprocesstype"].get<std::string>()] = m;
  EXPECT_EQ(got["Trend"]["hyperprediction"], "1.000");
  EXPECT_EQ(got["Timediff"]["hyperprediction"], "300.00");
  EXPECT_EQ(got["dataage_0_minute"]["Dataage_LatestTime"], "2025-01-01T10:05:00");
}

// Subtopics read at two paths: each takes the records that hold its value at
// its own path, for every device.
TEST_F(DriverTest, SubtopicsAtTwoPathsTakeTheirOwnRecords) {
  // The subtopic from kind is averaged over v and the one from sensor over w. For d1, temp has 1,
  // 3 and 8, average 4.000, while sensor a has 10, 50, 60 and 80, average 50.000, taken across
  // temp and hum records alike.
  struct Row {
    const char* dev;
    const char* kind;
    const char* sensor;
    int v, w;
  } rows[] = {{"d1", "temp", "a", 1, 10}, {"d2", "hum", "b", 2, 20}, {"d1", "temp", "b", 3, 30},
              {"d1", "hum", "a", 5, 50},  {"d2", "hum", "b", 4, 40}, {"d1", "hum", "a", 6, 60},
              {"d1", "temp", "a", 8, 80}};
  std::vector<OJson> reads;
  for (const Row& row : rows) {
    // The row number serves as minute, message id and offset. The minute is written after a fixed
    // 0, so the table must stay below eleven rows.
    const int n = static_cast<int>(reads.size());
    OJson read = Reading(row.dev, row.kind, row.v, "2025-01-01T10:0" + std::to_string(n) + ":00",
                         "m" + std::to_string(n), n);
    read["sensor"] = row.sensor;
    read["w"] = row.w;
    reads.push_back(std::move(read));
  }
  // The lists are matched by position: kind goes with v, sensor with w. They need equal lengths,
  // so name is given twice.
  DriverRequest r = Statistics(StreamsDocument({{"src", reads}}), "uid=dev,filter:allrecords~subtopics=kind,sensor"
                                                           "~values=v,w~identifiers=name,name~datetime=ts~msgid=id");
  ASSERT_TRUE(parsecustomjson(r, fakes_.Services()).ok());
  std::map<std::string, std::string> got;  // the topic of each message and its average
  for (const auto& m : fakes_.Messages()) got[m["Topic"]] = m["hyperprediction"];
  // One value alone ("b" of d1, "a" of d2 has none) makes no message.
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"topicid1_temp_preprocessed_Avg", "4.000"},
                                                     {"topicid1_hum_preprocessed_Avg", "5.500"},
                                                     {"topicid1_a_preprocessed_Avg", "50.000"},
                                                     {"topicid2_hum_preprocessed_Avg", "3.000"},
                                                     {"topicid2_b_preprocessed_Avg", "30.000"}}));
}

// Without positions in the QZT attributes, a message id takes the position
// its record gave, or one an earlier device's record with that id gave;
// devices are walked side by side, so the order of devices must not change it.
TEST_F(DriverTest, MessageIdsTakeTheirRecordPositions) {
  // Takes the record by value, so the caller's reading is not changed.
  auto placed = [](OJson r, double lat, double lon) {
    r["lat"] = lat;
    r["lon"] = lon;
    return r;
  };
  // d2's m1 has no position of its own and must take 45.1, -75.2 from d1's record with the same
  // id.
  std::vector<OJson> reads = {placed(Reading("d1", "temp", 5, "2025-01-01T10:00:00", "m1", 1), 45.1, -75.2),
                              placed(Reading("d1", "temp", 7, "2025-01-01T10:01:00", "m2", 2), 45.3, -75.4),
                              Reading("d2", "temp", 1, "2025-01-01T10:00:00", "m1", 3),
                              placed(Reading("d2", "temp", 3, "2025-01-01T10:01:00", "m3", 4), 46.5, -76.6)};
  for (int i = 0; i < 30; ++i) {  // more devices than workers
    const std::string dev = "x" + std::to_string(i);
    // Two offsets for each device, starting at 10, keep clear of the first four records and of
    // each other.
    reads.push_back(Reading(dev, "temp", 1, "2025-01-01T10:00:00", "n" + std::to_string(i), 10 + 2 * i));
    reads.push_back(Reading(dev, "temp", 2, "2025-01-01T10:01:00", "o" + std::to_string(i), 11 + 2 * i));
  }
  DriverRequest r = Statistics(StreamsDocument({{"src", reads}}), "uid=dev,filter:allrecords" + kSpecs);
  r.usemysql = 1;
  DriverServices s = fakes_.Services();
  // Numbers the devices from 1 and ignores the attribute map, so no position can come from the
  // table.
  s.lookup = [](const std::vector<std::string>& uids, const algoutils::QztAttrMap&) {
    algoutils::QztIdMap ids;
    for (size_t i = 0; i < uids.size(); ++i) ids[uids[i]] = static_cast<int64_t>(i + 1);
    return algoutils::Result<algoutils::QztIdMap>(ids);
  };
  ASSERT_TRUE(parsecustomjson(r, s).ok());
  // d1, d2 and the 30 filler devices, with one average each.
  ASSERT_EQ(fakes_.sent.size(), 32u);
  std::map<std::string, std::string> msgids;  // uid -> message-id part
  for (const auto& m : fakes_.Messages()) {
    const std::string id = m["Identifier"];
    const size_t from = id.find("~Msgsjoined="), to = id.find("~mainuid=");
    ASSERT_NE(from, std::string::npos) << id;
    // 12 is the length of "~Msgsjoined=" and 9 that of "~mainuid=", so the key is the bare device
    // and the value is what stands between the two marks.
    msgids[id.substr(to + 9)] = id.substr(from + 12, to - from - 12);
  }
  EXPECT_EQ(msgids["d1"], "m1(5,45.10000,-75.20000,temp,n/a,n/a,{});m2(7,45.30000,-75.40000,temp,n/a,n/a,{})~latlong=");
  EXPECT_EQ(msgids["d2"], "m1(1,45.10000,-75.20000,temp,n/a,n/a,{});m3(3,46.50000,-76.60000,temp,n/a,n/a,{})~latlong=");
  // An id for which no record gives a position is left out, so only the empty latlong part
  // remains.
  EXPECT_EQ(msgids["x7"], "~latlong=");
}

TEST_F(DriverTest, EmbeddedPayloadsAreDecodedAsJson) {
  // The reading travels as JSON text inside body. The filter looks at the outer kind, "msg", while
  // the subtopic "temp" comes from the decoded reading.
  auto wrap = [](OJson inner, int offset) {
    return OJson{{"kind", "msg"}, {"body", algoutils::DumpJson(inner)}, {"Offset", offset}, {"Partition", 0}};
  };
  // The id m<2> has to reach the identifier with its angle brackets as they are, not escaped. The
  // average is (5 + 9) / 2 = 7.000.
  const std::string doc = StreamsDocument({{"src",
                                     {wrap(Reading("d1", "temp", 5, "2025-01-01T10:00:00", "m1", 0), 1),
                                      wrap(Reading("d1", "temp", 9, "2025-01-01T10:01:00", "m<2>", 0), 2)}}});
  DriverRequest r = Statistics(doc, "uid=dev,filter:kind=msg,payload=body" + kSpecs);
  auto done = parsecustomjson(r, fakes_.Services());
  ASSERT_TRUE(done.ok()) << done.error().text;
  ASSERT_EQ(fakes_.sent.size(), 1u);
  const OJson m = fakes_.Messages()[0];
  EXPECT_EQ(m["hyperprediction"], "7.000");
  EXPECT_NE(m["Identifier"].get<std::string>().find("Msgsjoined=m1(5);m<2>(9)~mainuid=d1"), std::string::npos);
}

TEST_F(DriverTest, RefusedCriteriaAndConditions) {
  const std::string doc = StreamsDocument({{"src", {Reading("d1", "temp", 5, "2025-01-01T10:00:00", "m1", 1)}}});
  struct Case {
    std::string criteria;
    std::string condition;
    std::string error;
  };
  // In order: no comma, a filter that is neither key=value nor the exact word allrecords, a
  // missing msgid, two subtopics for one value, a uid field that no record has, and a condition
  // without its other items.
  const Case cases[] = {
      {"uid=dev", "", "ERROR:Invalid format - should contain comma to separate uid and filter: i.e. uid=subject.reference,filter:resourceType=Observation"},
      {"uid=dev,filter:AllRecords" + kSpecs, "", "ERROR:Invalid format for filter should be like: i.e. uid=subject.reference,filter:resourceType=Observation"},
      {"uid=dev,filter:allrecords~subtopics=kind~values=v~identifiers=name~datetime=ts", "", "ERROR:Cannot parse json or filter criteria. Check if its a valid JSON."},
      {"uid=dev,filter:allrecords~subtopics=kind,x~values=v~identifiers=name~datetime=ts~msgid=id", "", "ERROR:Cannot parse json or filter criteria. Check if its a valid JSON."},
      {"uid=nothere,filter:allrecords" + kSpecs, "", "ERROR:No device found: the uid filter uid=nothere,filter:allrecords finds no uid in the records read"},
      {"uid=dev,filter:allrecords" + kSpecs, "custom:v~condition:greaterthan,1", std::string("ERROR:") + kConditionRefusal},
  };
  for (const auto& c : cases) {
    DriverRequest r = Statistics(doc, c.criteria);
    r.condition = c.condition;
    auto done = parsecustomjson(r, fakes_.Services());
    ASSERT_FALSE(done.ok()) << c.criteria;
    EXPECT_EQ(done.error().text, c.error) << c.criteria;
    // Every case is the caller's mistake and is marked as such by this code.
    EXPECT_EQ(done.error().code, std::errc::invalid_argument) << c.criteria;
  }
  EXPECT_TRUE(fakes_.sent.empty());
}

// The default logic avg stays set, but with a condition starting "custom:" the matches are sent in
// place of statistics.
DriverRequest Condition(std::string document, const std::string& list) {
  DriverRequest r = Statistics(std::move(document), "uid=dev,filter:allrecords" + kSpecs);
  r.condition = "custom:v~condition:" + list + kCondTail;
  return r;
}

TEST_F(DriverTest, ConditionResultsAreSentOnce) {
  const std::string doc =
      StreamsDocument({{"a", {Reading("d1", "temp", 7, "2025-01-01T10:00:00", "m1", 15), Reading("d1", "temp", 2, "2025-01-01T10:01:00", "m2", 16)}},
                {"b", {Reading("d2", "temp", 9, "2025-01-01T10:00:00", "m3", 15)}}});
  // 7 and 9 pass the limit and 2 does not, so one record of each topic matches. Both have
  // partition 0 and offset 15, so the topic has to be part of the key.
  DriverRequest r = Condition(doc, "greaterthan,5");
  auto first = parsecustomjson(r, fakes_.Services());
  ASSERT_TRUE(first.ok());
  // Two topics with a record at the same partition and offset are two records.
  EXPECT_EQ(first->sent, 2u);
  EXPECT_EQ(std::multiset<std::string>(fakes_.stored.begin(), fakes_.stored.end()),
            (std::multiset<std::string>{"a/0_15", "b/0_15"}));
  const OJson m = fakes_.Messages()[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  // Names and order are compared as exact text, so renaming or moving a field changes the message
  // that readers get.
  EXPECT_EQ(keys, (std::vector<std::string>{"Payload", "Computedvalue", "Payloadcount", "Condition", "Kafkakey",
                                            "Kakfatopic", "QZTUnixtimestamp", "QZTGeneratedOn", "kakfkacluster",
                                            "SourceTopic", "GMTTIME", "QZTServerTimezone", "UTCOffset"}));
  // A single match carries its record as a text, while an aggregate carries an array of records.
  EXPECT_TRUE(m["Payload"].is_string());
  EXPECT_EQ(m["Computedvalue"], -999);
  EXPECT_EQ(m["Payloadcount"], 1);
  EXPECT_EQ(m["Condition"], "greaterthan,5");
  // The time is in nanoseconds: the 1741097109 seconds of the fixed clock followed by nine zeros.
  EXPECT_EQ(m["QZTUnixtimestamp"], "1741097109000000000");
  EXPECT_EQ(m["GMTTIME"], "2025-03-04T14:05:09");
  EXPECT_EQ(m["kakfkacluster"], "broker:9092");

  // The same request again finds both keys in the history, so it counts two duplicates and sends
  // nothing.
  auto second = parsecustomjson(r, fakes_.Services());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->sent, 0u);
  EXPECT_EQ(second->duplicates, 2u);
  EXPECT_EQ(fakes_.sent.size(), 2u);
}

TEST_F(DriverTest, AKeyIsKeptOnlyOnceItsMessageWasSent) {
  const std::string doc = StreamsDocument({{"a", {Reading("d1", "temp", 7, "2025-01-01T10:00:00", "m1", 15)}}});
  DriverRequest r = Condition(doc, "greaterthan,5");
  fakes_.fail = true;
  auto failed = parsecustomjson(r, fakes_.Services());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "ERROR:Cannot write 1 message(s) to Kafka Topic=out");
  // Storing the key before a failed send would make the retry below skip a message that was never
  // delivered.
  EXPECT_TRUE(fakes_.stored.empty());
  fakes_.fail = false;
  ASSERT_TRUE(parsecustomjson(r, fakes_.Services()).ok());
  EXPECT_EQ(fakes_.sent.size(), 1u);

  // An unreadable history stops the run with an error. Taking it for an empty one would send the
  // match again.
  fakes_.history_down = true;
  auto down = parsecustomjson(r, fakes_.Services());
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().text, "ERROR:Cannot read the duplicate history in the QZT id table: refused");
}

TEST_F(DriverTest, AggregateConditionCarriesTheWindowAndPrunesTheHistory) {
  // The text "x" adds nothing to the sum, 1 + 2 = 3, yet its record stays in the payload and in
  // the count of three.
  const std::string doc = StreamsDocument({{"a",
                                     {Reading("d1", "temp", 1, "2025-01-01T10:00:00", "m1", 3),
                                      Reading("d1", "temp", "x", "2025-01-01T10:05:00", "m2", 4),
                                      Reading("d1", "temp", 2, "2025-01-01T10:10:00", "m3", 5)}}});
  DriverRequest r = Condition(doc, "sum,greaterthan,3");
  r.numpartitions = 4;
  DriverServices s = fakes_.Services();
  s.numwindows = "3";
  s.maxrows = 100;
  ASSERT_TRUE(parsecustomjson(r, s).ok());
  ASSERT_EQ(fakes_.sent.size(), 1u);
  const OJson m = fakes_.Messages()[0];
  EXPECT_EQ(m["Payloadcount"], 3);
  ASSERT_EQ(m["Payload"].size(), 3u);
  EXPECT_EQ(m["Payload"][1]["v"], "x");
  EXPECT_EQ(m["Computedvalue"], 3);
  // The whole window is remembered by one key, that of its first record, at offset 3.
  EXPECT_EQ(fakes_.stored, std::vector<std::string>{"a/0_3"});
  // The history to keep is 4 partitions * 3 windows * 100 rows = 1200. numwindows is given as text
  // and has to be read as a number.
  EXPECT_EQ(fakes_.pruned, 1200);
}

TEST_F(DriverTest, EmbeddedRecordsAreKeyedByTheRecordThatCarriedThem) {
  // One reading is embedded as an object, several as an array, so both shapes of payload are
  // covered.
  auto wrap = [](const std::vector<OJson>& inner, int offset) {
    return OJson{{"kind", "msg"}, {"body", algoutils::DumpJson(inner.size() == 1 ? inner[0] : OJson(inner))},
                 {"Offset", offset}, {"Partition", 2}};
  };
  const std::string doc = StreamsDocument({{"a",
                                     {wrap({Reading("d1", "temp", 7, "t", "m1", 0)}, 10),
                                      wrap({Reading("d1", "temp", 8, "t", "m2", 0), Reading("d1", "temp", 9, "t", "m3", 0)}, 11)}}});
  DriverRequest r = Condition(doc, "greaterthan,5");
  // Replaces the criteria set by Condition, which take every record as it is and would not open
  // the body.
  r.jsoncriteria = "uid=dev,filter:kind=msg,payload=body" + kSpecs;
  ASSERT_TRUE(parsecustomjson(r, fakes_.Services()).ok());
  // The embedded readings all say partition 0 and offset 0, so the key takes the carrier's 2 and
  // 10 or 11. Readings that share a carrier are told apart by their place in the array, #0 and #1,
  // and a lone one gets no suffix.
  EXPECT_EQ(std::multiset<std::string>(fakes_.stored.begin(), fakes_.stored.end()),
            (std::multiset<std::string>{"a/2_10", "a/2_11#0", "a/2_11#1"}));
}

// The last argument is the place within a carrier; left out, the key ends at the offset.
TEST(RecordKeyTest, TopicPartitionOffset) {
  auto doc = algoutils::jsonpath::Document::Parse(R"({"Partition":0,"Offset":15})");
  EXPECT_EQ(RecordKey("t", doc->Root()), "t/0_15");
  EXPECT_EQ(RecordKey("t", doc->Root(), 1), "t/0_15#1");
}

}  // namespace
}  // namespace zento::customjson
