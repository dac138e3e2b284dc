#pragma once
// The window the driver reads, parsed from the stream reader's results
// instead of from the envelope text: each stream's records are cut apart and
// parsed side by side, then put together as the preprocess data document
// ({"Preprocessdata":[{"StreamTopicDetails":{"StreamTopic":..,"LastOffset":..,
// "TopicReads":[records]}}, ...]}).
#include <string_view>
#include <vector>

#include "algoutils/jsonpath.h"
#include "algoutils/result.h"
#include "streamreader/envelope.h"

namespace zento::customjson {

// The values of a record list (each record followed by ","), cut at the
// commas outside strings and brackets. Text that is not such a list is cut
// somewhere all the same: its pieces then fail to parse.
std::vector<std::string_view> SplitRecords(std::string_view list);

// An error when a record is not valid JSON.
algoutils::Result<algoutils::jsonpath::Document> ParseWindow(const std::vector<streamreader::sname>& streams);

}  // namespace zento::customjson
