#pragma once
// The window the driver reads, parsed from the stream reader's results
// instead of from the envelope text: each stream's records are cut apart and
// parsed side by side, then put together as the preprocess data document
// ({"Preprocessdata":[{"StreamTopicDetails":{"StreamTopic":..,"LastOffset":..,
// "TopicReads":[records]}}, ...]}).
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/jsonpath.h"
#include "algoutils/result.h"
#include "streamreader/envelope.h"
#include "streamreader/reader.h"

namespace zento::customjson {

// The values of a record list (each record followed by ","), cut at the
// commas outside strings and brackets. Text that is not such a list is cut
// somewhere all the same: its pieces then fail to parse.
std::vector<std::string_view> SplitRecords(std::string_view list);

// An error when a record is not valid JSON.
algoutils::Result<algoutils::jsonpath::Document> ParseWindow(const std::vector<streamreader::sname>& streams);

// The same window parsed while it is read: `Take` parses one partition's
// records inside its read task (streamreader::consumetopicstreamparts), and
// `Window` puts the parts of the results together in their order.
class PartsParser {
 public:
  void Take(size_t task, size_t part, const std::string& records);
  // An error when a record is not valid JSON.
  algoutils::Result<algoutils::jsonpath::Document> Window(const std::vector<streamreader::StreamParts>& streams);

 private:
  std::mutex mutex_;
  std::map<std::pair<size_t, size_t>, algoutils::jsonpath::Document> parsed_;
  std::vector<algoutils::Error> failed_;
};

}  // namespace zento::customjson
