#pragma once
// What a caller tells the training dataset builders besides the envelope.
#include <cstdint>
#include <string>

namespace zento::training {

struct DatasetArgs {
  std::string dependentvariable;     // sub-stream name; "__placeholder" for a logistic dataset
  std::string independentvariables;  // sub-stream names joined by ","
  std::string consumer;              // written as "Consumerid"
  std::string producer;              // written as "Producerid"
  std::string hostport;              // written as "Hostport"
  std::string consumefrom;           // log lines only
  int64_t topicid = -999;            // written as "Topicid"
  int64_t partition = -1;            // debug line only
  int64_t islogistic = 0;            // not 0: the dependent's values come from the labels
  std::string transformtype;         // "log-log", "log-lin", "lin-log" ...
};

// The dependent of a logistic dataset until the labels replace it.
inline constexpr const char* kPlaceholder = "__placeholder";

}  // namespace zento::training
