// Reports and usage counters: 8, 81, 82, 9, 83, 32, 321, 10, 12.
#include "registry_fixture.h"

namespace zentodbtest {
namespace {

using ReportsTest = RegistryTest;

// The fixed Offset and Created come back as LastOffsetReadofTopic and LastReadofTopic of the
// consumer's record.
std::string ReadUsage(const std::string& cid, int64_t bytes, int64_t days = 0) {
  zentodb::ReadUsage u;
  u.Consumerid = cid;
  u.Created = "2025-02-02T00:00:00Z";
  u.Offset = 42;
  u.Bytesread = bytes;
  u.Activereaddays = days;
  return u.ToJson();
}

// A port of -1 stands for no port: it is stored as empty text, while 0 is stored as "0".
std::string WriteUsage(int64_t bytes, int64_t days = 0, int64_t port = -1) {
  zentodb::WriteUsage u;
  u.Byteswritten = bytes;
  u.Activewritedays = days;
  u.Quildport = port;
  u.Created = "2025-02-03T00:00:00Z";
  return u.ToJson();
}

// Operations 8 and 81 answer "count,kilobytes", 82 a bare count. The replies to 9 and 83 are JSON
// fragments: 9 has no outer braces and 83 no closing bracket, so tests that parse them add these
// first.
TEST_F(ReportsTest, EmptyStore) {
  EXPECT_EQ(Call("", 8), "0,0.0");
  EXPECT_EQ(Call("", 81), "0,0.0");
  EXPECT_EQ(Call("", 82), "0");
  EXPECT_EQ(Call("", 9), R"("ConsumerDetails":[],"ProducerDetails":[])");
  EXPECT_EQ(Call("", 83), R"("GroupDetails":[)");
  EXPECT_EQ(Call("", 32), R"({ "Consumers":[]})");
  EXPECT_EQ(Call("", 321), R"({ "Producers":[]})");
}

TEST_F(ReportsTest, UsageAdditionsAreExactFromTheFirst) {
  NewTopic("t");
  std::string cid = Subscribe("e", "t");
  struct Step {
    int64_t bytes;
    int64_t days;
    std::string kb;
    std::string total_days;
  };
  // The first addition counts; 40 bytes at a time still add up.
  const std::vector<Step> steps = {
      {1500, 1, "1.5", "1"}, {40, 0, "1.5", "1"}, {40, 1, "1.6", "2"}, {-1, 0, "1.6", "2"},
  };
  // The byte totals run 1500, 1540, 1580, 1580, since -1 is not subtracted. Adding to the rounded
  // text instead would stay at 1.5 for good (1.5 + 0.04 rounds back to 1.5), so the step to 1.6
  // shows that the exact total is kept.
  for (const auto& s : steps) {
    Call(cid, 10, ReadUsage(cid, s.bytes, s.days));
    Call("TopicId-t", 12, WriteUsage(s.bytes, s.days));
    EXPECT_EQ(Field(cid, "Bytesread(Kb)"), s.kb);
    EXPECT_EQ(Field(cid, "Activereaddays"), s.total_days);
    EXPECT_EQ(Field("TopicId-t", "Byteswritten(Kb)"), s.kb);
    EXPECT_EQ(Field("TopicId-t", "Activewritedays"), s.total_days);
  }
  EXPECT_EQ(Field(cid, "Bytesread(B)"), "1580");
  EXPECT_EQ(Field(cid, "LastOffsetReadofTopic"), "42");
  EXPECT_EQ(Field(cid, "LastReadofTopic"), "2025-02-02T00:00:00Z");
  EXPECT_EQ(Field("TopicId-t", "LastWriteToTopic"), "2025-02-03T00:00:00Z");
  EXPECT_EQ(Call("", 8), "1,1.6");
  EXPECT_EQ(Call("", 81), "1,1.6");
}

TEST_F(ReportsTest, KilobyteTextWithoutExactTotalIsTheStartingPoint) {
  NewTopic("t");
  {
    // The inner block ends this store object before the next call opens the same file.
    auto store = zentodb::Store::Open("zento.db");
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->Write([](zentodb::WriteView& v) -> algoutils::Status {
                       auto b = v.Get("TopicId-t");
                       (**b)["Byteswritten(Kb)"] = "2.0";
                       return v.Put("TopicId-t", **b);
                     }).ok());
  }
  Call("TopicId-t", 12, WriteUsage(1500));
  // The text 2.0 is taken as 2000 bytes; 1500 more make 3500, shown as 3.5.
  EXPECT_EQ(Field("TopicId-t", "Byteswritten(Kb)"), "3.5");
}

TEST_F(ReportsTest, WriteUsageQuildKeys) {
  NewTopic("t");
  Call("TopicId-t", 12, WriteUsage(0, 0, -1));
  EXPECT_EQ(Field("TopicId-t", "QUILDPORT"), "");
  zentodb::WriteUsage u;
  u.Quildserver = "srv";
  u.Quildport = 0;
  Call("TopicId-t", 12, u.ToJson());
  EXPECT_EQ(Field("TopicId-t", "QUILDPORT"), "0");
  EXPECT_EQ(Field("TopicId-t", "QUILDALGOSERVER"), "srv");
  // The usage record named no microservice, which is stored as this text and not as an empty one.
  EXPECT_EQ(Field("TopicId-t", "QUILDMICROSERVICE"), "not accessed");
  testsupport::LogCapture logs;
  // Usage for an unknown id is no failed call: each of the two logs one line, and no bucket is
  // made for the topic.
  Call("TopicId-none", 12, WriteUsage(5));
  Call("x", 10, ReadUsage("ConsumerId-none", 5));
  EXPECT_EQ(logs.Count("Opendb zentodb  no bucket"), 2u);
  EXPECT_FALSE(Record("TopicId-none"));
}

TEST_F(ReportsTest, CountsOnlyActiveRecordsOfEachKind) {
  NewTopic("a");
  NewTopic("b");
  // Its name begins like a consumer id, yet it must count as a producer: 81 finds two, this one
  // and "a", once "b" is switched off, and 8 finds just the two real consumers.
  NewTopic("ConsumerId-looks-like-a-consumer");
  std::string c1 = Subscribe("e1", "a");
  std::string c2 = Subscribe("e2", "a");
  Call(c1, 10, ReadUsage(c1, 120000));
  Call(c2, 10, ReadUsage(c2, 500));
  Call("TopicId-b", 331);
  EXPECT_EQ(Call("", 8), "2,120.5");
  EXPECT_EQ(Call("", 81), "2,0.0");
  // Switching off a consumer takes its bytes out of the sum as well: 120.5 less the 500 bytes of
  // c2 is 120.0.
  Call(c2, 33);
  EXPECT_EQ(Call("", 8), "1,120.0");
}

TEST_F(ReportsTest, DetailRows) {
  NewTopic("t");
  auto bare = TopicRequest("bare");
  bare.Description = "";
  Call("bare", 51, bare.ToJson());
  auto quoted = ConsumerRequest("e", "t");
  // The quotes around the name must be gone in the report, where they would otherwise end the JSON
  // text early.
  quoted.Companyname = "\"Quoted Inc\"";
  std::string cid = nlohmann::json::parse(Call("e", 5, quoted.ToJson()))["Consumerid"];

  std::string reply = Call("", 9);
  // The ordered kind of JSON keeps the keys as they were written; the plain kind sorts them, and
  // the check of the key order below would mean nothing.
  auto doc = nlohmann::ordered_json::parse("{" + reply + "}");
  ASSERT_EQ(doc["ConsumerDetails"].size(), 1u);
  ASSERT_EQ(doc["ProducerDetails"].size(), 1u);  // the record without description is left out
  const auto& c = doc["ConsumerDetails"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "AlgoTopic", "Companyname", "Contactname", "Contactemail", "Location",
                      "Description", "LastOffsetReadofTopic", "LastReadofTopic", "ActiveReadDays",
                      "Brokerhost", "Brokerport", "Isactive", "Createdon", "Zookeeper", "Consumerid",
                      "Producerid", "Groupid", "Updated", "BytesRead(kb)"}));
  EXPECT_EQ(c["Companyname"], "Quoted Inc");
  EXPECT_EQ(c["Brokerport"], 9092);
  EXPECT_EQ(c["Isactive"], 1);
  EXPECT_EQ(c["ActiveReadDays"], "0");
  EXPECT_EQ(c["Consumerid"], cid);
  const auto& p = doc["ProducerDetails"][0];
  EXPECT_EQ(p["AlgoTopic"], "t");
  EXPECT_EQ(p["QUILDPORT"], -1);
  EXPECT_EQ(p["QUILDALGOKEY"], "n/a");
  EXPECT_EQ(p["QUILDTOKEN"], "n/a");
  EXPECT_EQ(p["Partitions"], 2);
  EXPECT_EQ(p["JoinedTopics"], "");
  // Looks at the raw reply because a parsed 0.0 equals 0 and would not show that the decimal was
  // written.
  EXPECT_NE(reply.find("\"BytesWritten(Kb)\":0.0"), std::string::npos);
}

TEST_F(ReportsTest, ConsumerWithoutIsactiveIsShownAndKeptActive) {
  NewTopic("t");
  std::string cid = Subscribe("e", "t");
  {
    auto store = zentodb::Store::Open("zento.db");
    ASSERT_TRUE(store->Write([&](zentodb::WriteView& v) -> algoutils::Status {
                       auto b = v.Get(cid);
                       (**b).erase("Isactive");
                       return v.Put(cid, **b);
                     }).ok());
  }
  // The order of calls matters here: 8 skips the record while the key is missing, then 9 shows it
  // as active and also writes "1" into the store, so the same 8 counts it afterwards.
  EXPECT_EQ(Call("", 8), "0,0.0");
  auto doc = nlohmann::json::parse("{" + Call("", 9) + "}");
  EXPECT_EQ(doc["ConsumerDetails"][0]["Isactive"], 1);
  EXPECT_EQ(Field(cid, "Isactive"), "1");
  EXPECT_EQ(Call("", 8), "1,0.0");
}

TEST_F(ReportsTest, GroupDetailsListMembersActiveOrNot) {
  zentodb::GroupRegistration g;
  g.Groupid = "GroupId-g";
  g.Groupname = "g";
  g.Algotopic = "t";
  g.Description = "d";
  g.Brokerhost = "h";
  g.Brokerport = 1;
  Call("GroupId-g", 19, g.ToJson());
  // The second group differs in having no description: 83 leaves it out, but 82 still counts it,
  // hence one row and a count of 2.
  g.Groupid = "GroupId-nodesc";
  g.Description = "";
  Call("GroupId-nodesc", 19, g.ToJson());
  auto req = ConsumerRequest("e", "t");
  req.Groupid = "GroupId-g";
  std::string cid = nlohmann::json::parse(Call("e", 5, req.ToJson()))["Consumerid"];
  // The switched-off consumer must still be listed as a member of its group.
  Call(cid, 33);

  std::string reply = Call("", 83);
  ASSERT_TRUE(reply.starts_with("\"GroupDetails\":["));
  // The text "GroupDetails": with its quotes and colon is 15 characters long, so the rest starts
  // at the bracket that the added one closes.
  auto rows = nlohmann::json::parse(reply.substr(15) + "]");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["Groupid"], "GroupId-g");
  EXPECT_EQ(rows[0]["Brokerport"], 1);
  EXPECT_EQ(rows[0]["GroupDetails"]["NumberofConsumers"], 1);
  EXPECT_EQ(rows[0]["GroupDetails"]["ConsumerDetails"][0]["ConsumerId"], cid);
  // A member's port is text, while the port of the group itself is a number.
  EXPECT_EQ(rows[0]["GroupDetails"]["ConsumerDetails"][0]["Brokerport"], "9092");
  EXPECT_EQ(Call("", 82), "2");
}

TEST_F(ReportsTest, ActiveLists) {
  NewTopic("t");
  NewTopic("off");
  Call("TopicId-off", 331);
  std::string cid = Subscribe("e", "t");
  Call(cid, 10, ReadUsage(cid, 2500));
  auto consumers = nlohmann::ordered_json::parse(Call("", 32));
  ASSERT_EQ(consumers["Consumers"].size(), 1u);
  const auto& c = consumers["Consumers"][0];
  EXPECT_EQ(c["Topic"], "t");
  EXPECT_EQ(c["Bytesread(Kb)"], "2.5");
  EXPECT_EQ(c["Brokerport"], 9092);
  // The first key can be checked only because the reply was parsed as ordered JSON; the producers
  // below need no order.
  EXPECT_EQ(c.begin().key(), "LastReadofTopic");
  auto producers = nlohmann::json::parse(Call("", 321));
  ASSERT_EQ(producers["Producers"].size(), 1u);
  EXPECT_EQ(producers["Producers"][0]["Topic"], "t");
  // Nothing was written to this topic, and the list still gives a total, as text.
  EXPECT_EQ(producers["Producers"][0]["Byteswritten(Kb)"], "0.0");
}

}  // namespace
}  // namespace zentodbtest
