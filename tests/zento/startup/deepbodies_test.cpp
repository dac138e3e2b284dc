// JSON nested far deeper than any reader takes, sent as the body or the JSON
// parameter of every route that reads one, without a token and with one:
// every request is answered and the service stays up to answer the next.
#include <gtest/gtest.h>

#include <string>

#include "servicefixture.h"
#include "support/http.h"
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

}  // namespace
