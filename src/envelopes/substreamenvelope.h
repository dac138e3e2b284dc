#pragma once
// The sub-stream training envelope: what the training worker and the anomaly
// routes wrap around the stream envelope of one topic id's variable
// sub-streams, in the shape of the training stream envelope (one snapshot).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace envelopes {

// {"Consumerid": "StreamConsumer_Topicid"+N,"Generated": <log-line time>,
//  "Generatedunixtime": <ns>,"LastOffset": 0,"TopicReads": {"topicid<N>_Dataset_<partition>_-1":[<streams>]}}
std::string SubStreamTrainingEnvelope(int64_t topicid, int64_t partition,
                                      std::string_view streams,
                                      std::chrono::system_clock::time_point now);

}  // namespace envelopes
