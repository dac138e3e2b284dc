// Start-up installs the registry's registration for topics that the Kafka
// layer creates on the configured cluster.
#include "kafkaproducer/admin.h"
#include "zento/registry/endpoint_fixture.h"
#include "zento/startup/startup_hooks.h"

namespace {
using namespace registrytest;

class TopicRegistrationTest : public EndpointTest {};

TEST_F(TopicRegistrationTest, LocalCreationRegistersOnlyNewTopics) {
  ZENTO_REQUIRE_SERVICE(kafka, "ZENTO_TEST_KAFKA");
  UseBroker(kafka);
  const std::string topic = UniqueTopic("ct-local");
  zento::startup::BuildKafkaConfigurations();  // installs the registration
  kafkaproducer::Createtopiclocal(topic, 0, 2, 1);
  const std::string id = Field("TopicId-" + topic, "Producerid");
  EXPECT_TRUE(id.starts_with("ProducerId-")) << id;
  EXPECT_EQ(Field("TopicId-" + topic, "Companyname"), "Not Specified");
  auto described = PlainAdmin(kafka)->DescribeTopics({topic});
  ASSERT_TRUE(described.ok() && !described->empty());
  EXPECT_EQ(described->front().partitions, 2);
  // Already there: neither created nor registered again.
  Registry("TopicId-" + topic, 999);
  kafkaproducer::Createtopiclocal(topic, 0, 2, 1);
  EXPECT_EQ(Field("TopicId-" + topic, "Producerid"), "<no record>");
  kafkaproducer::SetTopicRegistrar(nullptr);
}

}  // namespace
