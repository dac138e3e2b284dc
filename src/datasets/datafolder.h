#pragma once
// Where the dataset files of the training and anomaly routes go. A request
// names the folder ("fullpathtotrainingdata", "fullpathtopeergroupdata"); it
// must lie inside FULLPATHTOTRAININGDATA (the working folder when that is
// unset), with no ".." and every name below that folder made of
// [A-Za-z0-9._-]. The engine is sent the paths as formed here.
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace datasets {

inline constexpr const char* kDefaultTrainingFolder = "./models";

// The folder for a request: `requested` when it lies inside `configured`
// (FULLPATHTOTRAININGDATA), or inside the working folder when `configured` is
// empty; an empty `requested` gives `configured`, or "./models" without one.
// A refusal names `parameter`.
algoutils::Result<std::string> TrainingDataFolder(
    std::string_view requested, std::string_view configured,
    std::string_view parameter = "fullpathtotrainingdata");

// Makes the folder and its parents, each new one 0755 whatever the umask.
algoutils::Status MakeDataFolder(std::string_view folder);

}  // namespace datasets
