// A join topic's snapshots as the service process publishes them: a read of
// the joined streams that fails (a cluster that does not answer, streams
// with no partitions there) publishes nothing and is answered as an error,
// so the last good snapshot stays the newest.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "algoutils/json.h"
#include "kafkaproducer/kafkatest.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/services.h"

namespace {

class JoinSnapshotProcessTest : public servicetest::ServiceTest {};

// One good snapshot is published and kept as the reference. Each failing request must then name
// its reason and leave both the newest snapshot and the topic's record count as they were.
TEST_F(JoinSnapshotProcessTest, AFailedReadPublishesNothingAndIsAnsweredAsAnError) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string a = kafkatest::UniqueTopic("snap-a");
  const std::string b = kafkatest::UniqueTopic("snap-b");
  const std::string join = kafkatest::UniqueTopic("snap-join");
  kafkatest::CreateTopic(broker, a, 1);
  kafkatest::CreateTopic(broker, b, 1);
  // The joined read keeps the records that name their topic.
  servicetest::ProduceDirect(broker, a, {R"({"Topic":")" + a + R"(","v":1})"});
  servicetest::ProduceDirect(broker, b, {R"({"Topic":")" + b + R"(","v":2})"});
  ASSERT_TRUE(StartService(broker, ""));
  testsupport::HttpClient client("127.0.0.1", port_);
  // Leaves room for the request whose cluster never answers, which may be held until the service
  // gives up on it.
  client.set_timeout(std::chrono::seconds(90));
  // Failed reads are expected with status 200 as well, so callers must look for the error in the
  // body. The checks are EXPECT because ASSERT cannot be used in a lambda that returns a value; no
  // answer comes back as an empty string.
  auto get = [&](const std::string& route, const char* token, const std::string& query) {
    auto answer = client.Get(route + "?zentotoken=" + token + "&" + query);
    EXPECT_TRUE(answer && answer->status == 200) << route << "?" << query;
    return answer ? answer->body : "";
  };
  const std::string made = get("/createjointopicstreams", servicetest::kAdminToken,
                               "enabletls=0&numpartitions=1&replicationfactor=1&topicname=" + join +
                                   "&topicstojoin=" + a + "," + b +
                                   "&companyname=Acme&contactname=Ann&contactemail=a%40b.c&description=d&location=l");
  ASSERT_NE(made.find("ProducerId"), std::string::npos) << made;
  const std::string produce = "/producetotopicstream";
  // The join topic has a single partition, so the first snapshot lands in partition 0 and is its
  // only record.
  ASSERT_EQ(get(produce, servicetest::kUserToken, "topicname=" + join), R"({"Partition":0})");
  // The newest snapshot as "/consumefromstreamtopic" reads it.
  auto newest = [&] {
    auto read = algoutils::ParseJson(
        get("/consumefromstreamtopic", servicetest::kUserToken, "topic=" + join + "&companyname=Acme"));
    EXPECT_TRUE(read.ok());
    // An answer that does not parse gives a null value, which the contains check on the good
    // snapshot then rejects.
    return read.ok() ? (*read)["TopicReads"] : algoutils::OJson();
  };
  const algoutils::OJson good = newest();
  ASSERT_TRUE(good.contains("Dataset_0_0")) << good;
  // The value 2 was written only to the second stream, so finding it shows that the join read past
  // the first one.
  ASSERT_NE(good.dump().find(R"("v":2)"), std::string::npos) << good;

  // The first case fails on reaching a cluster at all. The second reaches the broker but names a
  // main topic that is never created, so there are no partitions to read.
  struct Case {
    const char* name;
    std::string query, reason;
  } cases[] = {
      {"a cluster that does not answer", "topicname=" + join + "&brokerhost=127.0.0.1&brokerport=1",
       "the cluster does not answer"},
      {"sub-streams of a topic the cluster does not have",
       "topicname=" + join + "&topicid=5&streamstojoin=temp&mainstreamtopic=" + kafkatest::UniqueTopic("snap-none"),
       "no topic read has partitions on the cluster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = algoutils::ParseJson(get(produce, servicetest::kUserToken, c.query));
    // Looking up a key with a default throws on anything but a JSON object, so the type is checked
    // first.
    ASSERT_TRUE(answer.ok() && answer->is_object());
    const std::string error = answer->value("ERROR", "");
    EXPECT_NE(error.find(c.reason), std::string::npos) << *answer;
    EXPECT_NE(error.find("nothing was written to " + join), std::string::npos) << *answer;
    EXPECT_EQ(newest(), good);
  }
  // Comparing contents would miss an identical snapshot published again. The count catches it: one
  // good snapshot leaves the high watermark at 1, and two wrongly published ones would make it 3.
  EXPECT_EQ(servicetest::HighWatermark(broker, join), 1);
  EXPECT_NE(service_.Output().find("ERROR [producetotopicstream Cannot read Streams from Kafka"), std::string::npos)
      << "logged as an error";
}

}  // namespace
