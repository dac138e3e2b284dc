#pragma once
// Model records and model info files: a record the VRUX engine publishes (or
// stores as "StreamConsumer_topicid<N>_json_.info" in the model folder)
// becomes the twelve model fields that prediction and optimisation requests
// send back to the engine.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/result.h"

namespace zento::prediction {

struct ModelFields {
  std::string algokey;           // "Algokey"
  std::string fieldnames;        // "Fieldnames": dependent variable first
  std::string depvar;            // "DependentVariable"
  std::string fullpathtomodels;  // "Fullpathtomodels", "./models" when empty
  std::string mainalgo;          // "Algo"
  std::string islogistic;        // "1" or "0" (or the record's text)
  std::string identifier;
  std::string minmax;
  std::string mlname;            // "MachineLearningAlgorithm"
  std::string pest;              // "ParameterEstimates"
  std::string hasconst;          // "HasConstantTerm"
  std::string transformtype;
};

inline constexpr const char* kModelPathWhenEmpty = "./models";
inline constexpr const char* kLogisticName = "Logistic Regression";

// Empty gives "./models"; backslashes become "/".
std::string ModelPath(std::string_view path);

// The members of the first JSON object of the text, read leniently: the
// object may lack its closing brace and be followed by a comma or by further
// records (as a stream read hands over the newest record of each partition).
// A name given twice keeps its first value. Fails unless the text begins,
// after white space, with "{".
algoutils::Result<algoutils::OJson> FirstRecord(std::string_view text);

// The model fields of the first record of the text. Fails with
// "ERROR parsing json".
algoutils::Result<ModelFields> zentovruxgetalgokey(std::string_view record, int64_t topicid);

// "StreamConsumer_topicid<N>_json_.info"
std::string ModelInfoFileName(int64_t topicid);

struct ModelTable {
  std::map<int64_t, ModelFields> models;    // one per model info file read
  std::vector<int64_t> ids;                 // given or found, in order
  std::map<std::string, int64_t> by_fields;  // field names -> id read last
};

// The model info files of the folder: of the given ids, or of every file name
// holding "_json_.info" in name order. Fails with "Cannot read directory: "
// + folder, or "No files found: " + folder when no file could be read.
algoutils::Result<ModelTable> zentovruxgetalgokeytids(const std::string& folder,
                                                      const std::optional<std::vector<int64_t>>& ids);

}  // namespace zento::prediction
