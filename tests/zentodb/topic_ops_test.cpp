// Topic records: 51, 52, 511, 13, 18, 24, 38, 39, 11, 14, 36, 15, 999.
#include "registry_fixture.h"

namespace zentodbtest {
namespace {

using TopicOpsTest = RegistryTest;

// Drives the operations on topic records by number and reads the outcome back through Field and
// Record. Call gives the reply alone, Full also the error text, which some operations use to carry
// a producer id. Operations 51, 52, 511 and 242 take the bare topic name, 38 takes the topic from
// its request, and the others are given the full bucket name, such as "TopicId-orders". Most tests
// first create a topic with NewTopic and use the producer id it returns.
TEST_F(TopicOpsTest, CreateWritesTheRecordOnce) {
  auto req = TopicRequest("orders");
  req.Quildtoken = "secret-token";
  auto first = Full("orders", 51, req.ToJson());
  EXPECT_FALSE(first.error.has_value());
  ASSERT_TRUE(first.reply.starts_with("ProducerId-KJW-"));
  // The prefix "ProducerId-KJW-" takes 15 of the 45 characters, which leaves 30 for the part that
  // differs.
  EXPECT_EQ(first.reply.size(), 45u);

  struct Expect {
    const char* key;
    std::string value;
  };
  // The token is stored as a mask and never as sent. Without Quild server values the record holds
  // "not accessed" for server and microservice and an empty port.
  const std::vector<Expect> expected = {
      {"Companyname", "Acme"}, {"Brokerhost", "127.0.0.1"}, {"Brokerport", "9092"},
      {"CreatedOn", "2025-03-04T14:05:09.123+01:00"}, {"Producerid", first.reply},
      {"Quildtoken", "********************"}, {"LastWriteToTopic", ""}, {"Algotopic", "orders"},
      {"QUILDALGOSERVER", "not accessed"}, {"QUILDPORT", ""}, {"QUILDMICROSERVICE", "not accessed"},
      {"Zookeeper", ""}, {"Replicationfactor", "3"}, {"Partitions", "2"}, {"Isactive", "1"},
      {"Activewritedays", "0"}, {"Dependentvariable", ""}, {"Independentvariables", ""},
  };
  for (const auto& e : expected) EXPECT_EQ(Field("TopicId-orders", e.key), e.value) << e.key;
  // The table above names 18 of the 23 keys. The count catches a key that was added or dropped
  // without being listed there, so it has to change along with the record.
  EXPECT_EQ(Record("TopicId-orders")->size(), 23u);

  // Again: nothing written, the first id as reply and as error text.
  auto again = Full("orders", 51, TopicRequest("orders").ToJson());
  // The second request carries no token, and a record created without one has an empty Quildtoken.
  // The mask still being there shows that the existing record was not written over.
  EXPECT_EQ(again.reply, first.reply);
  EXPECT_EQ(again.error, first.reply);
  EXPECT_EQ(Field("TopicId-orders", "Quildtoken"), "********************");
}

TEST_F(TopicOpsTest, CreateWithQuildServerAndZookeeper) {
  // The Zookeeper value comes from this file and not from the request, so it has to be in place
  // before the topic is created.
  testsupport::WriteFile("zento.env", "KAFKA_ZOOKEEPER_CONNECT=zk:2181\n");
  auto req = TopicRequest("q");
  req.Quildalgoserver = "https://quild";
  req.Quildport = 8443;
  req.Quildmicroservice = "algos";
  NewTopic("plain");
  Call("q", 51, req.ToJson());
  EXPECT_EQ(Field("TopicId-q", "QUILDALGOSERVER"), "https://quild");
  EXPECT_EQ(Field("TopicId-q", "QUILDPORT"), "8443");
  EXPECT_EQ(Field("TopicId-q", "QUILDMICROSERVICE"), "algos");
  EXPECT_EQ(Field("TopicId-q", "Zookeeper"), "zk:2181");
  EXPECT_EQ(Field("TopicId-q", "Quildtoken"), "");
}

TEST_F(TopicOpsTest, JoinTopicKeepsItsIdAndTakesTheNewList) {
  zentodb::JoinTopicRegistration j;
  j.Algotopic = "joined";
  j.Algotopicstojoin = "a,b";
  j.Replicationfactor = 1;
  auto first = Full("joined", 52, j.ToJson());
  ASSERT_TRUE(first.reply.starts_with("ProducerId-"));
  EXPECT_FALSE(first.error);
  EXPECT_EQ(Record("TopicId-joined")->size(), 16u);
  EXPECT_EQ(Call("TopicId-joined", 24), "a,b");
  // Unlike 51, operation 52 does write to an existing record: it replaces the list of joined
  // topics and keeps the producer id. The reply and the error text are again the first id.
  j.Algotopicstojoin = "a,b,c";
  auto again = Full("joined", 52, j.ToJson());
  EXPECT_EQ(again.reply, first.reply);
  EXPECT_EQ(again.error, first.reply);
  EXPECT_EQ(Call("TopicId-joined", 24), "a,b,c");
  EXPECT_EQ(Call("TopicId-none", 24), "");
}

TEST_F(TopicOpsTest, ProducerIdAsErrorText) {
  std::string id = NewTopic("t");
  auto known = Full("t", 511);
  EXPECT_EQ(known.reply, "");
  // 511 answers through the error text even when it finds the topic, so an error alone doesn't
  // mean failure. 242 gives the same id as an ordinary reply, and an empty one for an unknown
  // topic.
  EXPECT_EQ(known.error, id);
  auto unknown = Full("u", 511);
  EXPECT_EQ(unknown.reply, "");
  EXPECT_EQ(unknown.error, "Producerid not found. You can create a topic.");
  EXPECT_EQ(Call("t", 242), id);
  EXPECT_EQ(Call("u", 242), "");
}

TEST_F(TopicOpsTest, ProducerCheck) {
  std::string id = NewTopic("t");
  const auto check = [&](const std::string& bucket, const std::string& pid) {
    return Call(bucket, 13, zentodb::ProducerCheck{pid}.ToJson());
  };
  EXPECT_EQ(check("TopicId-t", id), "OK");
  // The whole id has to match; a correct beginning is not enough.
  EXPECT_EQ(check("TopicId-t", id + "x"), "NOTOK");
  EXPECT_EQ(check("TopicId-t", ""), "NOTOK");
  EXPECT_EQ(check("TopicId-missing", id), "NOBUCKET");
  EXPECT_EQ(Call("TopicId-t", 11), "SUCCESS");
  EXPECT_EQ(check("TopicId-t", id), "NOTOK");  // right id, inactive record
}

TEST_F(TopicOpsTest, ExistenceAnswers) {
  NewTopic("t");
  // The empty reply is the good answer here: only a missing topic produces text.
  EXPECT_EQ(Call("TopicId-t", 18), "");
  EXPECT_EQ(Call("TopicId-x", 18), R"({"ERROR":"Topic does not exist.  Create a topic first."})");
}

TEST_F(TopicOpsTest, ModelFields) {
  NewTopic("m");
  // The reply stays empty until 38 has written the model fields. Once they are written, even as
  // empty strings, 39 returns the JSON object, so a caller can tell "never set" from "set to
  // nothing".
  EXPECT_EQ(Call("TopicId-m", 39), "");
  zentodb::ModelFields f{"m", "y", "x1,x2", "key\"1", "lin", 1};
  // The bucket argument plays no part; the record is found by the Topic in the request, here "m".
  EXPECT_EQ(Call("ignored", 38, f.ToJson()), "");
  EXPECT_EQ(Call("TopicId-m", 39), R"({"Depvar":"y","Indepvar":"x1,x2","Algokey":"key\"1"})");
  EXPECT_EQ(Field("TopicId-m", "Deployed"), "1");
  EXPECT_EQ(Field("TopicId-m", "Algo"), "lin");
  zentodb::ModelFields empty{"m", "", "", "", "", 0};
  Call("", 38, empty.ToJson());
  EXPECT_EQ(Call("TopicId-m", 39), R"({"Depvar":"","Indepvar":"","Algokey":""})");
  f.Topic = "absent";
  // The reply is the same as for an existing topic. Only the missing record shows that nothing was
  // written.
  EXPECT_EQ(Call("", 38, f.ToJson()), "");
  EXPECT_FALSE(Record("TopicId-absent"));
}

TEST_F(TopicOpsTest, ActivityFlagOperations) {
  struct Case {
    int op;
    bool exists;
    std::string reply;
    std::string isactive;
    std::string log;
  };
  // 11 and 14 report success or failure in the reply. 36 and 331 reply with nothing either way, so
  // for a missing record the log line is the only sign.
  const std::vector<Case> cases = {
      {11, true, "SUCCESS", "0", ""},
      {11, false, "ERROR: Does not exist", "", "Opendb zentodb  topic does not exist"},
      {14, true, "SUCCESS", "1", ""},
      {14, false, "ERROR: Does not exist", "", "Opendb zentodb  no bucket"},
      {36, true, "", "1", ""},
      {36, false, "", "", "Opendb zentodb topic does not exist - TopicId-r"},
      {331, true, "", "0", ""},
      {331, false, "", "", "Opendb zentodb producerid does not exist - TopicId-r"},
  };
  for (const auto& c : cases) {
    // Removes the record of the case before, so that cases with exists set to false really find
    // none.
    Call("TopicId-r", 999);
    if (c.exists) {
      NewTopic("r");
      // Without the opposite starting state an operation that did nothing could pass. For 36,
      // which must end at "1", operation 11 first sets the flag to "0".
      Call("TopicId-r", c.isactive == "1" ? 11 : 14);  // start from the other state
    }
    testsupport::LogCapture logs;
    EXPECT_EQ(Call("TopicId-r", c.op), c.reply) << c.op;
    if (c.exists) {
      EXPECT_EQ(Field("TopicId-r", "Isactive"), c.isactive) << c.op;
    } else {
      EXPECT_FALSE(Record("TopicId-r")) << c.op;
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.Contains(c.log)) << c.op;
    }
  }
}

TEST_F(TopicOpsTest, ModifyChangesOnlyGivenValues) {
  NewTopic("t");
  zentodb::RecordDetails d;
  d.Created = "2025-05-05T00:00:00Z";
  // A partition count of 1 counts as not given and leaves the stored 2, while the 6 further down
  // replaces it. The request's Created value lands in the record's Updated field.
  d.Partition = 1;
  EXPECT_EQ(Call("TopicId-t", 15, d.ToJson()), "SUCCESS");
  EXPECT_EQ(Field("TopicId-t", "Updated"), "2025-05-05T00:00:00Z");
  EXPECT_EQ(Field("TopicId-t", "Partitions"), "2");
  EXPECT_EQ(Field("TopicId-t", "Brokerport"), "9092");  // null port: unchanged
  d.Companyname = "NewCo";
  // The port is optional, so 0 is a value of its own and gets stored; only null leaves the old
  // port.
  d.Brokerport = 0;
  d.Partition = 6;
  d.Location = "Oslo";
  EXPECT_EQ(Call("TopicId-t", 15, d.ToJson()), "SUCCESS");
  EXPECT_EQ(Field("TopicId-t", "Companyname"), "NewCo");
  EXPECT_EQ(Field("TopicId-t", "Location"), "Oslo");
  EXPECT_EQ(Field("TopicId-t", "Contactname"), "Ann");
  EXPECT_EQ(Field("TopicId-t", "Brokerport"), "0");
  EXPECT_EQ(Field("TopicId-t", "Partitions"), "6");
  EXPECT_EQ(Call("GroupId-none", 15, d.ToJson()), "ERROR: Topic does not exist");
}

TEST_F(TopicOpsTest, DeleteRemovesTheRecord) {
  std::string id = NewTopic("t");
  testsupport::LogCapture logs;
  EXPECT_EQ(Call("TopicId-t", 999), "");
  EXPECT_TRUE(logs.Contains("Opendb bucket deleted - TopicId-t"));
  EXPECT_FALSE(Record("TopicId-t"));
  // A second deletion gives the same empty reply as the first, and only the log tells them apart.
  EXPECT_EQ(Call("TopicId-t", 999), "");
  EXPECT_TRUE(logs.Contains("Opendb Cannot delete bucket - TopicId-t"));
  EXPECT_NE(NewTopic("t"), id);  // a new record, a new producer id
}

}  // namespace
}  // namespace zentodbtest
