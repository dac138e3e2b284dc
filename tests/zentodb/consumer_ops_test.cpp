// Consumer registration (5) and consumer and group operations: 6, 7, 16, 19,
// 20, 23, 33, 34, 131, 231, 241.
#include "registry_fixture.h"

namespace zentodbtest {
namespace {

using ConsumerOpsTest = RegistryTest;

// zento.env is written before the registration because the record's Zookeeper value comes from it.
TEST_F(ConsumerOpsTest, RegistrationWritesTheRecord) {
  testsupport::WriteFile("zento.env", "KAFKA_ZOOKEEPER_CONNECT=zk:2181\n");
  std::string pid = NewTopic("t");
  std::string reply = Call("ann@x", 5, ConsumerRequest("ann@x", "t").ToJson());
  auto j = nlohmann::json::parse(reply);
  std::string cid = j["Consumerid"];
  // Comparing the raw text also fixes key order and spacing, which the parsed JSON would hide.
  EXPECT_EQ(reply, R"({"Consumerid":")" + cid + R"(","Topic":"t"})");
  ASSERT_TRUE(cid.starts_with("ConsumerId-KJW-"));
  // The prefix has 15 characters, which leaves 30 for the generated part.
  EXPECT_EQ(cid.size(), 45u);
  auto rec = Record(cid);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->size(), 17u);
  EXPECT_EQ(Field(cid, "Producerid"), pid);
  EXPECT_EQ(Field(cid, "Groupid"), "n/a");
  EXPECT_EQ(Field(cid, "Consumerid"), cid);
  EXPECT_EQ(Field(cid, "Zookeeper"), "zk:2181");
  EXPECT_EQ(Field(cid, "LastReadofTopic"), "");
  EXPECT_EQ(Field(cid, "Activereaddays"), "0");
  EXPECT_EQ(Field(cid, "Brokerport"), "9092");
  EXPECT_EQ(Field(cid, "CreatedOn"), "2025-03-04T14:05:09Z");
  // A missing key reads as "<no key>", unlike LastReadofTopic above, which is present but empty.
  EXPECT_EQ(Field(cid, "Bytesread(Kb)"), "<no key>");
}

// Reuse needs the same user, the same topic and an active record. The count of 3 stands for ann@x
// on t, ANN@x on t and ann@x on T; the repeated call added none.
TEST_F(ConsumerOpsTest, RegistrationReusesTheActiveConsumer) {
  NewTopic("t");
  NewTopic("T");
  std::string first = Subscribe("ann@x", "t");
  EXPECT_EQ(Subscribe("ann@x", "t"), first);
  EXPECT_NE(Subscribe("ANN@x", "t"), first);  // letter case counts
  EXPECT_NE(Subscribe("ann@x", "T"), first);
  EXPECT_EQ(Call("", 8), "3,0.0");

  // Suspended: a new id; both active again: the one that sorts last wins.
  Call("", 6, Reinstate(first, 0));
  // With the first consumer suspended, the lookup finds no active match and makes a new one. Ids
  // are generated, so which of the two sorts last is unknown beforehand, hence std::max.
  std::string second = Subscribe("ann@x", "t");
  EXPECT_NE(second, first);
  Call(first, 34);
  EXPECT_EQ(Subscribe("ann@x", "t"), std::max(first, second));
}

TEST_F(ConsumerOpsTest, RegistrationWithoutTopicRecordWritesNothing) {
  testsupport::LogCapture logs;
  EXPECT_EQ(Call("e", 5, ConsumerRequest("e", "nope").ToJson()), "ERROR: Topic does not exist");
  EXPECT_TRUE(logs.Contains("Opendb zentodb topic does not exist - ERROR"));
  EXPECT_EQ(Call("", 8), "0,0.0");
}

// With a Groupid set, the missing topic record is no error, and the Producerid is the one given in
// the request.
TEST_F(ConsumerOpsTest, RegistrationWithAGroupNeedsNoTopicRecord) {
  auto req = ConsumerRequest("e", "grouptopic");
  req.Groupid = "GroupId-g";
  req.Producerid = "ProducerId-given";
  std::string reply = Call("e", 5, req.ToJson());
  std::string cid = nlohmann::json::parse(reply)["Consumerid"];
  EXPECT_EQ(Field(cid, "Groupid"), "GroupId-g");
  EXPECT_EQ(Field(cid, "Producerid"), "ProducerId-given");
}

TEST_F(ConsumerOpsTest, RegistrationReplyIsValidJsonForAnyTopicName) {
  NewTopic("a\"b");
  std::string reply = Call("e", 5, ConsumerRequest("e", "a\"b").ToJson());
  // Passing false turns parse exceptions off: bad JSON gives a discarded value, so the assertion
  // can print the raw reply.
  auto j = nlohmann::json::parse(reply, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << reply;
  EXPECT_EQ(j["Topic"], "a\"b");
}

TEST_F(ConsumerOpsTest, ReinstateAndActivation) {
  NewTopic("t");
  std::string cid = Subscribe("e", "t");
  struct Case {
    int op;
    std::string request;
    std::string bucket;
    std::string reply;
    std::string isactive;
  };
  // The rows run in order on one consumer, and isactive is its state after each row, so moving a
  // row changes what the next ones expect. A request value of 7 is stored as "1". The last two
  // rows name an unknown id and must leave this consumer at "1".
  const std::vector<Case> cases = {
      {6, Reinstate(cid, 0), "", "SUCCESS", "0"},
      {6, Reinstate(cid, 7), "", "SUCCESS", "1"},
      {33, "", cid, "", "0"},
      {34, "", cid, "", "1"},
      {6, Reinstate("ConsumerId-none", 1), "", "ERROR: Consumer id does not exist", "1"},
      {33, "", "ConsumerId-none", "", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.bucket, c.op, c.request), c.reply) << c.op;
    EXPECT_EQ(Field(cid, "Isactive"), c.isactive) << c.op;
  }
  // Neither operation may create a record for the unknown id.
  EXPECT_FALSE(Record("ConsumerId-none"));
}

// OK needs an active consumer, its own topic and an existing topic record. The refusals differ:
// another topic gives a TOPICERROR, an unknown id an empty reply, and a suspended consumer or
// deleted topic NOTOK.
TEST_F(ConsumerOpsTest, ReadRight) {
  NewTopic("a");
  NewTopic("b");
  std::string cid = Subscribe("e", "a");
  const auto may = [&](const std::string& id, const std::string& topic) {
    return Call("", 7, zentodb::ConsumerCheck{id, topic}.ToJson());
  };
  EXPECT_EQ(may(cid, "a"), "OK");
  EXPECT_EQ(may(cid, "b"), "TOPICERROR: Not authorized for this topic:b");
  EXPECT_EQ(may("ConsumerId-unknown", "a"), "");
  Call(cid, 33);
  EXPECT_EQ(may(cid, "a"), "NOTOK");
  // Activated again first, so that the last NOTOK can come only from the deleted topic record.
  Call(cid, 34);
  Call("TopicId-a", 999);
  EXPECT_EQ(may(cid, "a"), "NOTOK");  // topic record gone
}

TEST_F(ConsumerOpsTest, ModifyConsumer) {
  NewTopic("t");
  std::string cid = Subscribe("e", "t");
  zentodb::RecordDetails d;
  d.Created = "2025-06-01T00:00:00Z";
  d.Contactname = "Carl";
  EXPECT_EQ(Call(cid, 16, d.ToJson()), "SUCCESS");
  EXPECT_EQ(Field(cid, "Contactname"), "Carl");
  EXPECT_EQ(Field(cid, "Groupid"), "n/a");  // empty Groupid leaves it
  EXPECT_EQ(Field(cid, "Updated"), "2025-06-01T00:00:00Z");
  // The same request object is sent again with two fields changed: a Groupid that is not empty now
  // replaces "n/a".
  d.Groupid = "GroupId-g";
  d.Brokerport = 1234;
  Call(cid, 16, d.ToJson());
  EXPECT_EQ(Field(cid, "Groupid"), "GroupId-g");
  EXPECT_EQ(Field(cid, "Brokerport"), "1234");
  EXPECT_EQ(Call("ConsumerId-none", 16, d.ToJson()), "ERROR: Consumer does not exist");
}

class GroupOpsTest : public RegistryTest {
 protected:
  // `name` is both the record's key and its Groupid, while `groupname` is a separate field that
  // several groups may share. Creation answers with an empty string on success.
  void MakeGroup(const std::string& name, const std::string& groupname, const std::string& topic) {
    zentodb::GroupRegistration g;
    g.Groupid = name;
    g.Groupname = groupname;
    g.Algotopic = topic;
    g.Description = "d";
    g.Brokerhost = "h";
    g.Brokerport = 9092;
    g.Created = "2025-01-01T00:00:00Z";
    EXPECT_EQ(Call(name, 19, g.ToJson()), "");
  }
};

TEST_F(GroupOpsTest, CreateAndLookups) {
  MakeGroup("GroupId-alpha", "alpha", "t");
  auto rec = Record("GroupId-alpha");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->size(), 12u);
  EXPECT_EQ(Field("GroupId-alpha", "Topic"), "t");
  EXPECT_EQ(Field("GroupId-alpha", "Isactive"), "1");
  EXPECT_EQ(Field("GroupId-alpha", "Brokerport"), "9092");

  struct Case {
    int op;
    std::string bucket;
    std::string reply;
  };
  // Operations 20, 131 and 241 look up by group id, 23 and 231 by group name, which is why "alpha"
  // fails for 20 and 131. An empty reply depends on the operation: for 20 the group exists, for 23
  // the name is not taken, and for 231 and 241 nothing was found.
  const std::vector<Case> cases = {
      {20, "GroupId-alpha", ""},
      {20, "alpha", R"({"ERROR":"Group does not exist.  Create a group first."})"},
      {23, "alpha", R"({"Status":"Group name already exists","Groupid":"GroupId-alpha","Groupname":"alpha"})"},
      {23, "beta", ""},
      {23, "", ""},
      {231, "alpha", "GroupId-alpha"},
      {231, "beta", ""},
      {241, "GroupId-alpha", "t"},
      {241, "GroupId-beta", ""},
      {131, "GroupId-alpha", "OK"},
      {131, "alpha", "NOTOK"},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.bucket, c.op), c.reply) << c.op << " " << c.bucket;

  // Operation 11 suspends the group and 14 activates it again; 131 follows that state, not just
  // the record's existence.
  EXPECT_EQ(Call("GroupId-alpha", 11), "SUCCESS");
  EXPECT_EQ(Call("GroupId-alpha", 131), "NOTOK");
  EXPECT_EQ(Call("GroupId-alpha", 14), "SUCCESS");
  EXPECT_EQ(Call("GroupId-alpha", 131), "OK");
}

// GroupId-b is created before GroupId-a, so answering GroupId-b shows that key order decides, not
// creation order. GroupId-e has an empty name, yet looking up "" still finds nothing.
TEST_F(GroupOpsTest, SameGroupNameTwiceAnswersTheLastInByteOrder) {
  MakeGroup("GroupId-b", "same", "t");
  MakeGroup("GroupId-a", "same", "t");
  MakeGroup("GroupId-e", "", "t");
  EXPECT_EQ(Call("same", 231), "GroupId-b");
  EXPECT_EQ(Call("", 231), "");
  // Only names that start with the group prefix are groups.
  NewTopic("GroupId-z");
  // Counts the groups b, a and e; the topic named GroupId-z is left out.
  EXPECT_EQ(Call("", 82), "3");
}

}  // namespace
}  // namespace zentodbtest
