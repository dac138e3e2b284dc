#pragma once
// Pieces of the training dataset document as text: its head, its variable
// entries and their values. Names are written as JSON strings; values as
// numbers, so the document is always valid JSON.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zento::training {

// A value text that is a finite number, as a JSON number: unchanged when it is
// already written as one ("12.5", "-3e2"), else in shortest form ("+1" -> "1",
// ".5" -> "0.5"). Empty when the text is not a finite number.
std::string NumberText(std::string_view text);

// Six decimals in fixed notation (12.5 -> "12.500000").
void AppendSixDecimals(std::string& out, double value);

struct DatasetHead {
  std::string consumer;
  std::string producer;
  std::string hostport;
};

// Opens a dataset list: "[ {" and the head members, then "TrainingData":[.
// "Topicid" follows "Consumerid" when given.
void OpenDatasetList(std::string& out, const DatasetHead& head, const int64_t* topicid);
void CloseDatasetList(std::string& out);  // "]}]"

// One entry: {"Dependentvariable" or "Independentvariable":name,"rows":n,"Values":[...]}
// with the values already written as JSON numbers joined by ",".
void AppendEntry(std::string& out, bool dependent, std::string_view name, int64_t rows,
                 std::string_view values);

}  // namespace zento::training
