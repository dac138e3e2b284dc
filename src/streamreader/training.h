#pragma once
// The training stream reader: the latest window of one topic (optionally
// only the records of one topic id) as one JSON object whose "TopicReads"
// has a member per consumed message.
#include <cstdint>
#include <string>

namespace streamreader {

// `mpartition` -1 reads every partition, else that one; topic id -999 reads
// every record. Returns the training stream envelope, or "" when the
// partition count cannot be had or a client was refused for the Kafka client
// budget (`refused`, if given, takes the budget's text). `offset`, `delay`
// have no effect.
std::string consumetopicstreamtraining(int64_t offset, const std::string& mpval,
                                       const std::string& kafkacluster,
                                       const std::string& consumerid, int enabletls,
                                       int64_t delay, int64_t maxrows, int mpartition,
                                       int topicid, std::string* refused = nullptr);

}  // namespace streamreader
