/*
 * Wraps ready-made stream text in a one-snapshot JSON envelope by joining strings, quoting only
 * the consumer id and the time.
 */
#include "envelopes/substreamenvelope.h"

#include "algoutils/json.h"
#include "algoutils/logline.h"

namespace envelopes {

std::string SubStreamTrainingEnvelope(int64_t topicid, int64_t partition,
                                      std::string_view streams,
                                      std::chrono::system_clock::time_point now) {
  const std::string id = std::to_string(topicid);
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::string out = "{\"Consumerid\": " + algoutils::JsonQuote("StreamConsumer_Topicid" + id);
  out += ",\"Generated\": " + algoutils::JsonQuote(algoutils::log::FormatTime(now));
  out += ",\"Generatedunixtime\": " + std::to_string(nanos);
  // Topic id 7 and partition 0 give the key "topicid7_Dataset_0_-1".
  out += ",\"LastOffset\": 0,\"TopicReads\": {\"topicid" + id + "_Dataset_" +
         std::to_string(partition) + "_-1\":[";
  // Goes in unchecked, so it must already be comma-separated JSON values; an empty text gives an
  // empty list.
  out += streams;
  out += "]}}";
  return out;
}

}  // namespace envelopes
