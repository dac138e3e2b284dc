#pragma once
// The answer of a training dataset that was published: the document with its
// creation time, topic id and where it was written appended.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zento::training {

// The document without its closing brace, then "Createdon" (log-line time),
// "Topicid", "Unixtime" (nanoseconds of `produced`), "Partition" and "Offset",
// and the brace. A document that is not an object comes back unchanged.
std::string PublishedTrainingData(std::string_view document, int64_t topicid, int64_t partition,
                                  int64_t offset, std::chrono::system_clock::time_point produced);

}  // namespace zento::training
