#pragma once
// Topic ids in a preprocess data document ({ "Preprocessdata":[envelope]}):
// a sub-stream of topic id N is named "topicid" + N + "_" + name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "algoutils/result.h"

namespace algoutils {

// { "Preprocessdata":[ + envelope + ]}
std::string PreprocessDocument(std::string_view envelope);

// Reads the document (keys sorted, whole numbers exact). A text that is not a
// JSON object prints an ERROR line named after `caller`, sends it to the log
// stream and gives the error "ERROR:Cannot parse json. Check if its a valid JSON.".
Result<nlohmann::json> ReadPreprocessDocument(std::string_view document, std::string_view caller);
// The same document from the envelope's objects one text each: they are read
// apart on the fan-out workers; when one of them is not JSON the joined
// document is read as above, so the result and its errors are the same.
Result<nlohmann::json> ReadPreprocessElements(const std::vector<std::string>& elements,
                                              std::string_view caller);

// The records of one element of "Preprocessdata" (its "StreamTopicDetails"
// "TopicReads" list), or null when it has none.
const nlohmann::json* TopicReadsOf(const nlohmann::json& element);

// The topic id of a record's "Topic" name ("topicid<N>_..." in any case).
std::optional<int64_t> TopicIdOfName(std::string_view topic);
// Distinct topic ids of the records' "Topic" names, in order of first occurrence.
std::vector<int64_t> TopicIdsOf(const nlohmann::json& document);
// The records of the first stream whose "Topic" begins with "topicid" + id +
// "_", as a JSON list; "" when the document holds no stream.
std::string RecordsOfTopicId(const nlohmann::json& document, int64_t id);
// The per-topic-id document: the first stream element with only those
// records under "TopicReads"; an empty "Preprocessdata" when there is none.
nlohmann::json DocumentOfTopicId(const nlohmann::json& document, int64_t id);

Result<std::vector<int64_t>> parsetopicids(std::string_view document);
Result<std::string> parsetopicidsextractjsons(std::string_view document, int64_t id);

}  // namespace algoutils
