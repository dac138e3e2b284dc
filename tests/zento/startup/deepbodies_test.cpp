// JSON nested far deeper than any reader takes, sent as the body or the JSON
// parameter of every route that reads one, without a token and with one:
// every request is answered and the service stays up to answer the next.
#include <gtest/gtest.h>

#include <string>

#include "servicefixture.h"
#include "support/http.h"
#include "kafkaproducer/kafkatest.h"
#include "support/services.h"

namespace {

using servicetest::kAdminToken;

// `depth` openings, a 1, and the closings.
std::string Nested(const std::string& open, const std::string& close, size_t depth) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + 1);
  for (size_t i = 0; i < depth; ++i) text += open;
  text += '1';
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

struct DeepRoute {
  const char* path;
  const char* fields;  // the other form fields
  const char* param;   // the field that carries the JSON; empty: the body is the JSON
  bool message_route;  // takes bodies of megabytes
};

// Topics that do not exist keep the routes from waiting on anything but the
// reading of their input.
constexpr DeepRoute kRoutes[] = {
    {"/zentoalerts", "", "", false},
    {"/producetotopic", "topic=deep-none&producerid=p", "externalprediction", true},
    {"/producetotopic", "topic=deep-none&producerid=p&quildtoken=q", "inputdata", true},
    {"/producetotopicbulk", "topic=deep-none&producerid=p", "externalprediction", true},
    {"/producetotopicstream", "topicname=deep-none&producerid=p", "externalprediction", true},
    {"/zentoquildoptimize", "topic=deep-none&producerid=p&quildtoken=q", "inputdata", false},
    {"/zentovruxpredict", "vruxhost=127.0.0.1&vruxport=1&topicid=1&consumefrom=deep-none",
     "inputdata", false},
};

class DeepBodiesTest : public servicetest::ServiceTest {};

TEST_F(DeepBodiesTest, EveryJsonReaderAnswersAndTheServiceStaysUp) {
  std::string broker;
  ZENTO_NEED_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  testsupport::HttpClient client("127.0.0.1", port_);

  struct Shape {
    const char* name;
    std::string text;
    bool message_routes_only;
  };
  const Shape shapes[] = {
      {"object of 100,000 levels", Nested("{\"a\":", "}", 100000), false},
      {"list of 100,000 levels", Nested("[", "]", 100000), false},
      {"list of 1,000,000 levels", Nested("[", "]", 1000000), true},
  };
  for (const DeepRoute& route : kRoutes) {
    for (const Shape& shape : shapes) {
      if (shape.message_routes_only && !route.message_route) continue;
      for (const bool with_token : {false, true}) {
        SCOPED_TRACE(std::string(route.path) + " " + route.param + ", " + shape.name +
                     (with_token ? ", with a token" : ", without a token"));
        std::optional<testsupport::HttpAnswer> answer;
        if (*route.param == '\0') {
          // The rules document carries its token inside.
          const std::string body = with_token ? std::string("{\"Token\":\"") + kAdminToken +
                                                    "\",\"ConsumerAlerts\":" + shape.text + "}"
                                              : shape.text;
          answer = client.Post(route.path, body, "application/json");
        } else {
          std::string body = std::string(route.fields) + "&" + route.param + "=" + shape.text;
          if (with_token) body += std::string("&zentotoken=") + kAdminToken;
          answer = client.Post(route.path, body, "application/x-www-form-urlencoded");
        }
        ASSERT_TRUE(answer.has_value()) << "no answer";
        EXPECT_LT(answer->status, 500) << answer->body;
        auto busy = client.Get("/areyoubusy");
        ASSERT_TRUE(busy && busy->status == 200) << "the service no longer answers";
      }
    }
  }
  EXPECT_TRUE(service_.Running());
}

// The same depths arriving as Kafka records, read by the routes that parse
// records: each read is answered and the service stays up.
TEST_F(DeepBodiesTest, DeepRecordsAreReadWithoutStoppingTheService) {
  std::string broker;
  ZENTO_NEED_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  testsupport::HttpClient client("127.0.0.1", port_);
  const std::string topic = kafkatest::UniqueTopic("deep-records");
  kafkatest::CreateTopic(broker, topic, 1);
  servicetest::ProduceDirect(
      broker, topic,
      {Nested("{\"a\":", "}", 100000), Nested("[", "]", 100000),
       "{\"Topic\":\"topicid1_a\",\"hyperprediction\":" + Nested("[", "]", 100000) + "}",
       "{\"dev\":\"d1\",\"v\":" + Nested("{\"a\":", "}", 100000) + "}"});
  const std::string reads[] = {
      "/consumefromtopic?topic=" + topic + "&companyname=Acme&rollbackoffsets=10",
      "/preprocesscustomjson?topicname=" + topic + "&preprocesstopic=" + topic + "&preprocesslogic=avg" +
          "&jsoncriteria=uid%3Ddev%2Cfilter%3Aallrecords~subtopics%3D~values%3Dv~identifiers%3D~datetime%3D~msgid%3D~latlong%3D",
      "/streamquery?topicname=" + topic + "&streamstojoin=" + topic + "&wherecondition=n/a" +
          "&preprocessconditions=a%20%3E%201&preprocesstopic=" + topic,
      "/zentoanomalytrain?vruxhost=http://127.0.0.1&vruxport=1&rollbackoffsets=10&maintopic=" + topic +
          "&topicid=1&streamstoanalyse=a&produceto=" + topic,
      "/nlpsearchanomaly?topicname=" + topic + "&jsoncriteria=uid%3Ddev&searchterms=a&rollbackoffsets=10",
  };
  for (const std::string& read : reads) {
    SCOPED_TRACE(read);
    auto answer = client.Get(read + "&zentotoken=" + kAdminToken);
    ASSERT_TRUE(answer.has_value()) << "no answer";
    auto busy = client.Get("/areyoubusy");
    ASSERT_TRUE(busy && busy->status == 200) << "the service no longer answers";
  }
  EXPECT_TRUE(service_.Running());
}

}  // namespace
