// Activation and deactivation of topics, groups and lists of records.
#include "endpoint_fixture.h"

namespace {
using namespace registrytest;

// Drives the activation routes over HTTP as an administrator, then looks in the store for the
// effect. Tests seed topics, groups or consumers through the fixture, call a route, compare its
// answer, and read back Isactive or ask the registry whether a producer is accepted. Seeding has
// to come first, because the routes answer an error for a record that does not exist.
class ActivationTest : public EndpointTest {};

TEST_F(ActivationTest, TopicsAndGroupsSwitch) {
  NewTopic("orders");
  NewGroup("g1", "orders");
  struct Case {
    // The rows run in order against one store, so isactive is the state left by all rows so far:
    // the second row puts the topic back to 1, and the failing rows after it expect that 1 to
    // survive. Topic routes take the bare name, while group routes take the whole id, so
    // GroupId-g1 is found and g1 is not.
    std::string route, query, answer, record, isactive;
  } cases[] = {
      {"/deactivatetopic", "topic=orders", "", "TopicId-orders", "0"},
      {"/activatetopic", "topic=orders", "", "TopicId-orders", "1"},
      {"/deactivatetopic", "topic=missing", R"({"ERROR":"Does not exist"})", "TopicId-orders", "1"},
      {"/activatetopic", "topic=", R"({"ERROR":"Does not exist"})", "TopicId-orders", "1"},
      {"/deactivategroup", "groupid=GroupId-g1&groupname=ignored", R"({"Status":"Group deactivated"})",
       "GroupId-g1", "0"},
      {"/activategroup", "groupid=GroupId-g1", "", "GroupId-g1", "1"},
      {"/deactivategroup", "groupid=g1", R"({"Status":"Group error"})", "GroupId-g1", "1"},
      {"/activategroup", "groupid=g1", R"({"ERROR":"Does not exist"})", "GroupId-g1", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + "?" + c.query);
    EXPECT_EQ(Admin(c.route, c.query), c.answer);
    // Refusals are told in the body only; an unknown topic still answers 200.
    EXPECT_EQ(last_status_, 200);
    EXPECT_EQ(Field(c.record, "Isactive"), c.isactive);
  }
  // The other keys of the record are untouched.
  EXPECT_EQ(Field("TopicId-orders", "Companyname"), "Acme");
}

TEST_F(ActivationTest, DeactivatedTopicRefusesItsProducerAtOnce) {
  const std::string producer = NewTopic("orders");
  zentodb::ProducerCheck check{producer};
  EXPECT_EQ(Registry("TopicId-orders", 13, check.ToJson()), "OK");
  EXPECT_EQ(Admin("/deactivatetopic", "topic=orders"), "");
  // The request is the same as before the deactivation, so only the topic's state can turn OK into
  // NOTOK.
  EXPECT_EQ(Registry("TopicId-orders", 13, check.ToJson()), "NOTOK");
}

TEST_F(ActivationTest, BatchesReportEachItem) {
  NewTopic("a");
  NewTopic("b");
  Registry("TopicId-a", 11);
  Registry("TopicId-b", 11);
  std::string ok = Admin("/batchproduceractivate", "cids=a,b");
  EXPECT_EQ(ok, R"({"BATCH ACTIVATE":"Completed successfully","Items":[)"
                R"({"Id":"a","Result":"Activated"},{"Id":"b","Result":"Activated"}]})");
  EXPECT_EQ(Field("TopicId-a", "Isactive"), "1");
  Registry("TopicId-b", 11);
  // Splits into four items: a, an empty one, missing and b. Each gets its own result in request
  // order, and the two failures do not stop b from being activated.
  std::string mixed = Admin("/batchproduceractivate", "cids=a,,missing,b");
  EXPECT_EQ(mixed,
            R"({"BATCH ACTIVATE":"Completed with errors","Items":[)"
            R"({"Id":"a","Result":"Activated"},{"Id":"","Result":"ERROR: Empty item"},)"
            R"({"Id":"missing","Result":"ERROR: Does not exist"},{"Id":"b","Result":"Activated"}]})");
  EXPECT_EQ(Field("TopicId-b", "Isactive"), "1");
  // An empty item would map to the bare prefix as its record name, so this proves that no such
  // record was created.
  EXPECT_EQ(Field("TopicId-", "Isactive"), "<no record>");
}

TEST_F(ActivationTest, ConsumerBatchActivatesConsumers) {
  NewTopic("orders");
  const std::string id = NewConsumer("c@x", "orders");
  ASSERT_FALSE(id.empty());
  Registry(id, 33);
  EXPECT_EQ(Field(id, "Isactive"), "0");
  EXPECT_EQ(Admin("/batchconsumeractivate", "cids=" + id + ",ConsumerId-none"),
            R"({"BATCH ACTIVATE":"Completed with errors","Items":[{"Id":")" + id +
                R"(","Result":"Activated"},{"Id":"ConsumerId-none","Result":"ERROR: Does not exist"}]})");
  EXPECT_EQ(Field(id, "Isactive"), "1");
  EXPECT_EQ(Admin("/batchconsumeractivate", ""),
            R"({"BATCH ACTIVATE":"Completed with errors","Items":[{"Id":"","Result":"ERROR: Empty item"}]})");
}

TEST_F(ActivationTest, AStoreThatCannotBeOpenedIsReported) {
  testsupport::WriteFile("zento.db", "not a store, just text that is long enough to be read");
  EXPECT_TRUE(Admin("/deactivatetopic", "topic=a").starts_with(R"({"ERROR":"Cannot open the registry)"));
  EXPECT_TRUE(Admin("/activategroup", "groupid=GroupId-a").starts_with(R"({"ERROR":"Cannot open)"));
  // This is the same answer an unknown group gets, so here the caller cannot tell a store failure
  // from a wrong id.
  EXPECT_EQ(Admin("/deactivategroup", "groupid=GroupId-a"), R"({"Status":"Group error"})");
  std::string batch = Admin("/batchproduceractivate", "cids=a");
  EXPECT_TRUE(batch.starts_with(R"({"BATCH ACTIVATE":"Completed with errors")")) << batch;
}

}  // namespace
