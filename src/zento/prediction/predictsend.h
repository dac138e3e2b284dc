#pragma once
// One prediction: an input row and a model's fields go to the engine's
// "/hyperpredict"; its answer becomes the prediction output message, which is
// published to `produceto` or handed back for aggregation.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "algoutils/result.h"
#include "vrux/engine.h"
#include "zento/prediction/modelinfo.h"

namespace zento::prediction {

inline constexpr const char* kHyperpredictPath = "/hyperpredict";

// What every prediction of one request shares.
struct PredictContext {
  int64_t usedeploy = 0;
  int64_t enabletls = 0;
  std::string vruxhost;
  int64_t vruxport = -1;
  int64_t timeout = 0;
  std::string kafkacluster;
  std::string brokerhost;  // as it goes into the messages
  int64_t brokerport = 0;
  std::string consumerid;
  std::string producerid;
  std::string produceto;
  std::string consumefrom;
};

// The "/hyperpredict" call for one row.
vrux::EngineCall HyperpredictCall(const PredictContext& c, const ModelFields& m,
                                  const std::string& row, int64_t topicid);

// The members added to the engine's answer, in this order.
struct PredictionMembers {
  int64_t unixtime = 0;  // nanoseconds
  std::string consumerid, producerid, vruxhost;
  int64_t vruxport = 0;
  std::string consumefrom, brokerhost;
  int64_t brokerport = 0;
  std::string kafkakey;
  std::string depvar;
};

// The answer (a JSON object) with its texts cleaned, then the members; a
// member replaces an answer member of its name. Fails when the answer is not
// a JSON object.
algoutils::Result<std::string> PredictionOutputMessage(std::string_view answer,
                                                       const PredictionMembers& members);

// Writes one {"ERROR":...} object into the request's answer; safe to call
// from several tasks at once.
using ErrorSink = std::function<void(std::string_view text)>;

// Asks the engine about one row. `publish`: the message goes to `produceto`
// and the reply is the message with "Partition" and "Offset"; otherwise the
// message itself comes back (with the identifier length guard). Every failure
// writes an error object into `errors`, logs an ERROR line and gives "".
std::string zentohyperpredictsend(const PredictContext& c, const ModelFields& m,
                                  const std::string& row, int64_t topicid, bool publish,
                                  const ErrorSink& errors);

}  // namespace zento::prediction
