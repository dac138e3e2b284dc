// "/preprocesscustomjson" on the real broker and the real MariaDB server.
#include <gtest/gtest.h>

#include <set>

#include "algoutils/settings.h"
#include "algoutils/urltext.h"
#include "zento/brokerroutes.h"
#include "zentodb/mysqltest.h"
#include "zentodb/qzttable.h"

namespace {

using algoutils::OJson;
using zentotest::ParseMessage;

// The paths name the keys that Reading writes: dev gives the uid, kind the subtopic, v the value,
// name the identifier, ts the time and id the message id. Reading writes no lat or lon, so the
// position paths find nothing in these records.
const std::string kCriteria =
    "uid=dev,filter:allrecords~subtopics=kind~values=v~identifiers=name~datetime=ts~msgid=id~latlong=lat:lon";
// The sections a custom condition must still name after custom: and condition:, all left empty. A
// condition sent without them is refused with 400, as one case of
// BadInputIsAnsweredAndNothingIsSent shows.
const std::string kCondTail = "~toplevelarray:~returnarray:~customattrs:~customarray:~chatgpt:";

// Gives one record as JSON text. The minute is padded to two digits (3 becomes "10:03:00"), so it
// has to stay within 0 to 59 for the time to be readable.
std::string Reading(const std::string& dev, const std::string& kind, double v, int minute, const std::string& id) {
  OJson r = {{"dev", dev}, {"kind", kind}, {"v", v}, {"name", "pump"},
             {"ts", "2025-01-01T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00"},
             {"id", id}};
  return algoutils::DumpJson(r);
}

class CustomJsonRouteTest : public zentotest::BrokerRouteTest {
 protected:
  CustomJsonRouteTest()
      : BrokerRouteTest({{"preprocesscustomjson", &zento::CounterStore::preprocesscustomjson}}) {}

  // Only the criteria are escaped here. Whatever a test passes in extra goes into the query as it
  // stands, so a condition text has to be escaped by the caller first.
  std::string Query(const std::string& source, const std::string& out, const std::string& extra) {
    return "topicname=" + source + "&preprocesstopic=" + out +
           "&jsoncriteria=" + algoutils::EscapeQueryComponent(kCriteria) + extra;
  }
  // Returns the messages of the topic from its beginning, not just those of the last call, so the
  // counts the tests expect add up over repeated calls.
  std::vector<OJson> Messages(const std::string& topic) {
    std::vector<OJson> out;
    for (const auto& m : Read(topic)) out.push_back(ParseMessage(m.value));
    return out;
  }
};

// The numbers that replace device names in the "Topic" field come from the table, so they must
// survive from one call to the next and respect rows that are already there.
TEST_F(CustomJsonRouteTest, DevicesKeepTheirQztIdsAcrossCalls) {
  ZENTO_REQUIRE_MYSQL();
  const std::string source = NewTopic("cj-src"), out = NewTopic("cj-out"), first_out = NewTopic("cj-first");
  // Two devices with one kind each give two averages per call, whatever the number of readings.
  Produce(source, {Reading("d1", "temp", 5, 0, "m1"), Reading("d2", "temp", 1, 0, "m2"),
                   Reading("d1", "temp", 7, 1, "m3"), Reading("d2", "temp", 3, 2, "m4")});
  {
    // Neither database nor table yet: both are made, the devices numbered from 1.
    mysqltest::OwnDatabase fresh;
    EXPECT_EQ(Call("/preprocesscustomjson", Query(source, first_out, "&usemysql=1&preprocesslogic=avg")), "");
    std::set<std::string> topics;
    for (const auto& m : Messages(first_out)) topics.insert(m["Topic"].get<std::string>());
    EXPECT_EQ(topics, (std::set<std::string>{"topicid1_temp_preprocessed_Avg", "topicid2_temp_preprocessed_Avg"}));
  }
  // The block above has destroyed its own database by now, so ids 1 and 2 given there play no part
  // in the numbering below.
  mysqltest::OwnDatabase db;
  // Has to succeed before the row for d2 is inserted; ASSERT ends the test here because the ids
  // expected below rest on that row.
  ASSERT_TRUE(zentodb::opendb().ok());
  // With 40 as the largest id in the table, the next new device gets 40 + 1 = 41.
  db.Sql("INSERT INTO " + db.table() + " (DSN, OEM, IDENTIFIER, QZTID, LATITUDE, LONGITUDE, LOCATION) " +
         "VALUES ('d2', 'n/a', 'n/a', 40, 'n/a', 'n/a', 'n/a')");
  const std::string query = Query(source, out, "&usemysql=1&preprocesslogic=avg");
  // The second call must find the 41 that the first one stored for d1; if the id were not kept, d1
  // would be numbered again.
  for (int call = 1; call <= 2; ++call) {
    EXPECT_EQ(Call("/preprocesscustomjson", query), "") << call;
    EXPECT_EQ(last_status_, 200);
  }
  // A multiset keeps repeats: two calls with two devices make four entries. Statistics are sent
  // again for an unchanged window, unlike the condition results tested below.
  std::multiset<std::string> topics;
  for (const auto& m : Messages(out)) topics.insert(m["Topic"].get<std::string>());
  // d2 keeps the id the table holds; d1 is numbered on from the largest.
  EXPECT_EQ(topics, (std::multiset<std::string>{"topicid41_temp_preprocessed_Avg", "topicid41_temp_preprocessed_Avg",
                                                "topicid40_temp_preprocessed_Avg", "topicid40_temp_preprocessed_Avg"}));
  // One row with one column: the second call did not add another row for d1.
  EXPECT_EQ(db.Sql("SELECT QZTID FROM " + db.table() + " WHERE DSN = 'd1'"), (zentodb::SqlRows{{"41"}}));
}

TEST_F(CustomJsonRouteTest, ConditionResultsAreNotSentTwice) {
  ZENTO_REQUIRE_MYSQL();
  mysqltest::OwnDatabase db;
  const std::string source = NewTopic("cj-csrc"), out = NewTopic("cj-cout");
  // Against the limit of 5, the values 7 and 9 match and 2 does not, so the first call sends two
  // messages.
  Produce(source, {Reading("d1", "temp", 7, 0, "m1"), Reading("d1", "temp", 2, 1, "m2"), Reading("d2", "temp", 9, 2, "m3")});
  const std::string query =
      Query(source, out, "&preprocessconditions=" +
                             algoutils::EscapeQueryComponent("custom:v~condition:greaterthan,5" + kCondTail));
  EXPECT_EQ(Call("/preprocesscustomjson", query), "");
  EXPECT_EQ(Messages(out).size(), 2u);
  // The window is the same, so both matches are already in the history and the total stays at 2.
  EXPECT_EQ(Call("/preprocesscustomjson", query), "");
  EXPECT_EQ(Messages(out).size(), 2u);
  // Only the new value 8 is both a match and not yet reported, which brings the total to 3.
  Produce(source, {Reading("d1", "temp", 8, 3, "m4")});
  EXPECT_EQ(Call("/preprocesscustomjson", query), "");
  const std::vector<OJson> messages = Messages(out);
  // Has to be an ASSERT, since messages[2] is read below and would be out of range with fewer
  // messages.
  ASSERT_EQ(messages.size(), 3u);
  // For a condition on single records the payload is a string holding JSON, so it is parsed a
  // second time. Its offset is 3 because the three records produced first took 0 to 2.
  const OJson record = ParseMessage(messages[2]["Payload"].get<std::string>());
  EXPECT_EQ(record["id"], "m4");
  EXPECT_EQ(record["Offset"], 3);
  EXPECT_EQ(messages[2]["SourceTopic"], source);
  // The history lives in the same table as the device ids, marked by a fixed text in LATITUDE.
  // Three messages leave three rows, and the call that sent nothing added none.
  EXPECT_EQ(db.Sql("SELECT LONGITUDE FROM " + db.table() + " WHERE LATITUDE = 'parsepreprocesscustomcondition2'").size(), 3u);
}

// Five calls over an unchanged window of three partitions report the
// aggregate once; to five fresh result topics they send the same message
// (apart from the times and key each send makes new), so the window's first
// record, the duplicate key, does not move with the order reads end in.
TEST_F(CustomJsonRouteTest, AnUnchangedWindowGivesTheSameConditionMessage) {
  ZENTO_REQUIRE_MYSQL();
  mysqltest::OwnDatabase db;
  const std::string source = NewTopic("cj-asrc", 3), out = NewTopic("cj-aout");
  std::vector<std::string> readings;
  // The values run from 10 to 16 and sum to 600 + 174 = 774, so the average over 60 records is
  // 12.9 and the condition "greater than 10" holds.
  for (int i = 0; i < 60; ++i) readings.push_back(Reading("d1", "temp", 10 + i % 7, i % 60, "m" + std::to_string(i)));
  Produce(source, readings);  // random keys: spread over the partitions
  auto query = [&](const std::string& to) {
    return Query(source, to, "&preprocessconditions=" +
                                 algoutils::EscapeQueryComponent("custom:v~condition:avg,greaterthan,10" + kCondTail));
  };
  // Takes the message by value, so the caller's copy stays whole. The loop needs "Payload" to be a
  // list of records, as an aggregate condition sends it.
  auto Unstamped = [](OJson m) {
    for (const char* key : {"Kafkakey", "Kakfatopic", "QZTUnixtimestamp", "QZTGeneratedOn", "GMTTIME"}) m.erase(key);
    for (auto& record : m["Payload"]) record.erase("Generated");
    return m.dump();
  };
  std::string first;
  for (int call = 0; call < 5; ++call) {
    EXPECT_EQ(Call("/preprocesscustomjson", query(out)), "") << call;
    // A new result topic has no history of its own, so each pass must send one message there while
    // the repeated calls to out stay silent.
    const std::string fresh = NewTopic("cj-afresh");
    EXPECT_EQ(Call("/preprocesscustomjson", query(fresh)), "") << call;
    const std::vector<OJson> sent = Messages(fresh);
    ASSERT_EQ(sent.size(), 1u) << call;
    EXPECT_EQ(sent[0]["Payloadcount"], 60);
    // The first pass only sets the reference; the other four are the real comparison.
    if (call == 0) first = Unstamped(sent[0]);
    EXPECT_EQ(Unstamped(sent[0]), first) << call;
  }
  EXPECT_EQ(Messages(out).size(), 1u);
}

TEST_F(CustomJsonRouteTest, BadInputIsAnsweredAndNothingIsSent) {
  const std::string source = NewTopic("cj-bad"), out = NewTopic("cj-badout");
  Produce(source, {Reading("d1", "temp", 7, 0, "m1"), Reading("d1", "temp", 2, 1, "m2")});
  auto criteria = [](const std::string& c) { return "&jsoncriteria=" + algoutils::EscapeQueryComponent(c); };
  // The body is compared whole, so the line break that ends the plain-text answer about delay
  // counts too.
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  const std::string base = "topicname=" + source + "&preprocesstopic=" + out;
  // Apart from the topic that does not exist, each case is answered with 400. That last one comes
  // back with 200, so a caller has to look for "ERROR" in the body and not rely on the status. The
  // filter keyword is matched by case: "AllRecords" is refused where "allrecords" is taken.
  const Case cases[] = {
      {base + "&delay=soon" + criteria(kCriteria), 400, "cannot read delay: parsing \"soon\": invalid syntax\n"},
      {"topicname=" + source + criteria(kCriteria) + "&preprocesslogic=avg", 400,
       R"({"ERROR":"preprocesstopic is empty: name the topic the results go to"})"},
      {base + "&preprocesslogic=avg", 400, R"({"ERROR":"jsoncriteria is empty: give the uid filter and the subtopic paths"})"},
      {base + criteria(kCriteria), 400,
       R"({"ERROR":"preprocesslogic is empty: name a statistic, or give a custom: condition in preprocessconditions"})"},
      {base + "&preprocesslogic=avg" + criteria("uid=dev,filter:AllRecords"), 400,
       R"({"ERROR":"ERROR:Invalid format for filter should be like: i.e. uid=subject.reference,filter:resourceType=Observation"})"},
      {base + "&preprocesslogic=avg" + criteria("uid=nothere,filter:allrecords~subtopics=kind~values=v~identifiers=name~datetime=ts~msgid=id"), 400,
       R"({"ERROR":"ERROR:No device found: the uid filter uid=nothere,filter:allrecords finds no uid in the records read"})"},
      {base + criteria(kCriteria) + "&preprocessconditions=" + algoutils::EscapeQueryComponent("custom:v~condition:greaterthan,5"), 400,
       R"({"ERROR":"ERROR:Incorrect condition specified. Needs to include custom:~condition:~toplevelarray:~returnarray:~customattrs:~customarray:~chatgpt:"})"},
      // Statistics mode with no keyword that names a statistic.
      {base + "&preprocesslogic=bogus,also" + criteria(kCriteria), 400,
       R"({"ERROR":"preprocesslogic names no statistic: \"bogus,also\""})"},
      // A topic the cluster does not have is a window that cannot be read,
      // not one without devices.
      {"topicname=nosuch-cj-topic&preprocesstopic=" + out + "&preprocesslogic=avg" + criteria(kCriteria), 200,
       R"({"ERROR":"Cannot read the window of nosuch-cj-topic: no topic read has partitions on the cluster"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call("/preprocesscustomjson", c.query), c.body) << c.query;
    EXPECT_EQ(last_status_, c.status) << c.query;
  }
  // This query also lacks preprocesslogic, yet the answer is about the token, so the token is
  // checked before the parameters.
  EXPECT_EQ(Call("/preprocesscustomjson", base + criteria(kCriteria), "wrong"), std::string(zento::kWrongTokenAnswer));
  // All cases share this result topic, so one read at the end shows whether any of them sent
  // something.
  EXPECT_TRUE(Read(out).empty());
}

// A window with a record the reader passes on but the parser refuses (a
// number beyond the double range) is refused as a whole.
TEST_F(CustomJsonRouteTest, AWindowWithARefusedRecordIsRefused) {
  const std::string source = NewTopic("cj-badrec"), out = NewTopic("cj-badrecout");
  Produce(source, {Reading("d1", "temp", 7, 0, "m1"), R"({"dev":"d1","kind":"temp","v":1e400})",
                   Reading("d1", "temp", 2, 1, "m2")});
  const std::string body = Call("/preprocesscustomjson", Query(source, out, "&preprocesslogic=avg"));
  EXPECT_EQ(last_status_, 400);
  EXPECT_EQ(body, R"({"ERROR":"ERROR:Cannot parse json. Check if its a valid JSON."})");
  // The two good records around the refused one must not produce an average of their own.
  EXPECT_TRUE(Read(out).empty());
}

TEST_F(CustomJsonRouteTest, QztTableOutOfReachIsAnError) {
  const std::string source = NewTopic("cj-down"), out = NewTopic("cj-downout");
  Produce(source, {Reading("d1", "temp", 7, 0, "m1"), Reading("d1", "temp", 2, 1, "m2")});
  // Changed only after the readings are produced; both calls below then meet a MySQL address that
  // refuses connections.
  algoutils::UpdateSettings([](algoutils::Settings& s) {
    s.MYSQLHOSTNAME = "127.0.0.1:1";  // nothing listens there
    s.MYSQLDB = "zento_down";
  });
  const std::string stats = Query(source, out, "&usemysql=1&preprocesslogic=avg");
  const std::string body = Call("/preprocesscustomjson", stats);
  EXPECT_EQ(last_status_, 500);
  // Only the start of the body is compared, because the rest is the reason for the failed
  // connection.
  EXPECT_EQ(body.rfind(R"({"ERROR":"ERROR:Cannot read the QZT id table: )", 0), 0u) << body;
  const std::string conditions =
      Query(source, out, "&preprocessconditions=" +
                             algoutils::EscapeQueryComponent("custom:v~condition:greaterthan,5" + kCondTail));
  // Conditions need the table even without usemysql=1, for the history of what was sent. When it
  // cannot be read the call fails instead of risking repeats.
  EXPECT_EQ(Call("/preprocesscustomjson", conditions).rfind(R"({"ERROR":"ERROR:Cannot read the duplicate history)", 0), 0u);
  EXPECT_EQ(last_status_, 500);
  EXPECT_TRUE(Read(out).empty());
}

}  // namespace
