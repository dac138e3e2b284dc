#pragma once
// Logistic labelling and class balancing of a training dataset built with the
// placeholder dependent. The processlogic rules give bounds per independent
// variable; a row is labelled 1 when every bounded variable lies within its
// bounds, else 0. The labels become the dependent's values, the dependent
// takes the rules' classification name, both classes get synthetic rows that
// agree with their labels, and the rows are shuffled whole.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace zento::training {

// base + "_low" / "_high" -> bound text ("-99999" / "99999": open), the
// "classification_name", and any other item's value; keys and values lower-cased.
using BoundsTable = std::map<std::string, std::string>;

struct LogisticDataset {
  std::string document;
  int status = 0;  // 1: labels written; 0: not (the topic id is not trained)
};

// Parses the rules ("name=low,high:...:classification_name=name"; "-n" and
// "n" open a side) into the bounds table. Bound keys carry the prefix
// "topicid" + topicid + "_" unless topicid is -999.
BoundsTable ParseProcessLogic(std::string_view logisticlogic, int64_t topicid);

// The rules parsed, then labelled. Fails when a bound used for labelling is
// not a number, when the document is not JSON, or when the variables of the
// aligned rows are not all as long as the labels.
algoutils::Result<LogisticDataset> formatforlogistic(
    std::string_view trainingdata, std::string_view logisticlogic, int64_t topicid,
    std::string_view debug, const std::vector<std::string>& totalindependents);

algoutils::Result<LogisticDataset> parselogisticfortraining(
    const BoundsTable& bounds, std::string_view document, std::string_view debug,
    int64_t topicid, const std::vector<std::string>& totalindependents);

// Adds (majority + 150) rows to the minority class and 150 to the majority,
// drawn from the process-wide generator, then shuffles the rows together.
// The document's first aligned dataset must already hold the labels.
algoutils::Result<std::string> addSyntheticData(const BoundsTable& bounds,
                                                std::string_view document,
                                                const std::vector<int64_t>& labels);

}  // namespace zento::training
