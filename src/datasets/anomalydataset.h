#pragma once
// The anomaly dataset builder shared by the anomaly training and prediction
// routes: the sub-stream records of a training stream envelope become one
// entry per variable, its row count and its values, with no padding, no
// transform and no row checks.
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace datasets {

struct AnomalyDatasetHead {
  std::string consumer;  // "Consumerid"
  std::string producer;  // "Producerid"
  std::string kkey;      // "Kafkakey": the message key of the run
  std::string hostport;  // "Hostport"
};

// {"RowsAlignedData":[ {"Consumerid":..,"Producerid":..,"Kafkakey":..,
// "Hostport":..,"TrainingData":[{"Independentvariable":name,"rows":n,
// "Values":[...]},...]}]}: one entry per name of `independentvariables`
// (comma-separated) that has records, in the order named. In each snapshot a
// name's values come from its stream objects up to the first that has it.
// A finite number is written as a number; any other text as a string with
// "," and blanks made "_". An envelope that is not a JSON object is logged and
// read as one without records.
struct AnomalyDataset {
  std::string document;
  size_t variables = 0;      // entries in "TrainingData"
  bool envelope_read = true;  // false: the envelope was not a JSON object
};
algoutils::Result<AnomalyDataset> parsejsonforanomaly(std::string_view myjson,
                                                   std::string_view independentvariables,
                                                   const AnomalyDatasetHead& head);

// A value text as the dataset writes it (exposed for tests).
std::string AnomalyValueJson(std::string_view text);

}  // namespace datasets
