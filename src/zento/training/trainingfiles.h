#pragma once
// The training dataset file, in the folder the request names (the folder
// rule: datasets/datafolder.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "algoutils/result.h"
#include "datasets/datafolder.h"

namespace zento::training {

// folder + "/trainingdata_topicid" + N + "_.json"
std::string TrainingDatasetPath(std::string_view folder, int64_t topicid);

// Makes the folder (0755, parents too) and writes the document into the
// topic id's file as one JSON string literal; returns the path.
algoutils::Result<std::string> WriteTrainingDataset(std::string_view folder, int64_t topicid,
                                                    std::string_view document);

}  // namespace zento::training
