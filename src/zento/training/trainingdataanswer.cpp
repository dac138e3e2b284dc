/*
 * Appends the publication details to a dataset document by editing its text, without parsing it,
 * so everything before the closing brace stays byte for byte.
 */
#include "zento/training/trainingdataanswer.h"

#include "algoutils/json.h"
#include "algoutils/logline.h"

namespace zento::training {

std::string PublishedTrainingData(std::string_view document, int64_t topicid, int64_t partition,
                                  int64_t offset, std::chrono::system_clock::time_point produced) {
  // The size test comes first: front() on an empty view is undefined, and a lone "{" or "}" is no
  // object.
  if (document.size() < 2 || document.front() != '{' || document.back() != '}') {
    return std::string(document);
  }
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(produced.time_since_epoch()).count();
  std::string out(document.substr(0, document.size() - 1));
  out += ",\"Createdon\":" + algoutils::JsonQuote(algoutils::log::FormatTime(produced));
  out += ",\"Topicid\":" + std::to_string(topicid);
  out += ",\"Unixtime\":" + std::to_string(nanos);
  out += ",\"Partition\":" + std::to_string(partition);
  out += ",\"Offset\":" + std::to_string(offset) + "}";
  return out;
}

}  // namespace zento::training
