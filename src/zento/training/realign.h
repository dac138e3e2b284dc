#pragma once
// Row realignment: the dataset list rebuilt from the builder's input with at
// most `maxrows` values per variable, so that longer variables are cut to the
// length of the shortest. Values are taken as they stand (no padding, no
// transform); texts that are not finite numbers are left out, as the builder
// leaves them out, and each variable counts its limit over the whole walk.
#include <cstdint>
#include <string>
#include <string_view>

#include "datasets/snapshotwalk.h"
#include "zento/training/datasetargs.h"

namespace zento::training {

// The realigned list: "[ {" "Consumerid", "Producerid", "Hostport",
// "TrainingData" "}]". An input that is not a JSON object gives a list
// without values.
std::string parsejsonfortrainingrealign(std::string_view myjson, const DatasetArgs& args,
                                        int64_t maxrows);
std::string parsejsonfortrainingrealignarray(std::string_view myjson, const DatasetArgs& args,
                                             int64_t maxrows);

// The same over an envelope the caller has already parsed.
std::string RealignedList(const datasets::SnapshotWalk& walk, datasets::RecordLayout layout,
                          const DatasetArgs& args, int64_t maxrows);

}  // namespace zento::training
