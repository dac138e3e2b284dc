#pragma once
// The training dataset builders: the sub-stream records of one topic id, as
// the stream reader delivers them, become the training dataset document, one
// variable entry for the dependent variable and one per independent variable,
// each with its row count and values. When the counts differ the document
// also carries the realigned list under "RowsAlignedData".
#include <string>
#include <string_view>

#include "algoutils/result.h"
#include "zento/training/datasetargs.h"

namespace zento::training {

struct TrainingDataset {
  std::string document;
  std::string identifier;  // the first identifier met in the independent scans
};

// Plain records ("Topic", "hyperprediction", "Identifier"). Values are written
// with six decimals; variables shorter than MAXTRAININGROWS are padded to
// MAXTRAININGROWS + 1 values when that setting is a number.
algoutils::Result<TrainingDataset> parsejsonfortraining(std::string_view myjson,
                                                        const DatasetArgs& args);

// Array envelopes, each with a "Row" list. No padding; values are written as
// read unless log-transformed.
algoutils::Result<TrainingDataset> parsejsonfortrainingarray(std::string_view myjson,
                                                             const DatasetArgs& args);

}  // namespace zento::training
