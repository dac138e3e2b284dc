#pragma once
// Where training dataset files go. A request names the folder with
// "fullpathtotrainingdata"; it must lie inside FULLPATHTOTRAININGDATA (the
// working folder when that is unset), with no ".." and every name below that
// folder made of [A-Za-z0-9._-]. The engine is sent the path as formed here.
#include <cstdint>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace zento::training {

inline constexpr const char* kDefaultTrainingFolder = "./models";

// The folder for a request: `requested` when it lies inside `configured`
// (FULLPATHTOTRAININGDATA), or inside the working folder when `configured` is
// empty; an empty `requested` gives `configured`, or "./models" without one.
algoutils::Result<std::string> TrainingDataFolder(std::string_view requested,
                                                  std::string_view configured);

// folder + "/trainingdata_topicid" + N + "_.json"
std::string TrainingDatasetPath(std::string_view folder, int64_t topicid);

// Makes the folder (0755, parents too) and writes the document into the
// topic id's file as one JSON string literal; returns the path.
algoutils::Result<std::string> WriteTrainingDataset(std::string_view folder, int64_t topicid,
                                                    std::string_view document);

}  // namespace zento::training
