#pragma once
// The search anomaly result messages: one per entity with a hit
// (hyperprediction "1") and one for the entities unlike all others
// (hyperprediction "2"), published to the preprocess topic.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logstream.h"

namespace zento::textsearch {

struct SearchResultFields {
  std::string uid;
  std::string topic;
  std::string preprocesstopic;
  std::vector<double> unixtimes;
  std::vector<std::string> anomalyresults;  // term-match lines
  std::vector<std::string> entityresults;
  std::vector<std::string> tagresults;
  std::string identifier;
  std::vector<std::string> msgids;
  int found = 0;
  int rawdataoutput = 0;
  bool allentities = false;
  std::vector<algoutils::OJson> anomalyitems;  // the all-entities message's results
};

// The message as JSON, keys in their fixed order, every text value
// cleaned with cleanData. `key` is the message's kafkakey.
algoutils::OJson BuildSearchAnomalyMessage(const SearchResultFields& fields,
                                           std::chrono::system_clock::time_point now,
                                           const std::string& key);

// A message id as the message carries it: a JSON number when the text is
// one that JSON writes back unchanged, else a string.
algoutils::OJson MessageId(const std::string& text);

struct PublishedResult {
  std::string message;  // compact JSON; empty when nothing was built
  algoutils::SendOutcome sent;
};

// Builds the message under a fresh key and produces it to the preprocess
// topic with `send`. Builds nothing unless the found flag is 1. A failed send
// is logged and reported; the message is returned all the same.
PublishedResult writesearchanomalyresults(const SearchResultFields& fields,
                                          const algoutils::MessageSender& send);

}  // namespace zento::textsearch
