#pragma once
// RTMS score messages: one per scored search to the preprocess topic, a copy
// to each threshold topic whose threshold the score reaches, and every
// message to the preprocess topic kept once in the search's log file.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "algoutils/logstream.h"
#include "zento/textsearch/rtmsfiles.h"
#include "zento/textsearch/rtmsrecords.h"

namespace zento::textsearch {

struct ScoreThreshold {
  std::string threshold;  // a number, else no copies
  std::string topic;      // empty: no copies
};

// What every message of a call shares.
struct MessageSettings {
  std::string preprocesstopic;
  std::string searchtext;  // the decoded search terms
  ScoreThreshold rtms, attack, pattern;
  std::string foldername;
  std::string maxwindows;  // the window limit used, as shown
  int64_t lastoffset = 0;     // MAINLASTOFFSET
  int64_t lastpartition = 0;  // MAINLASTPARTITION
  RtmsPaths paths;            // for the repository link
};

// Times and key of one message.
struct MessageStamp {
  std::chrono::system_clock::time_point time;
  std::string key;
};

// The message text in its fixed key order; `topic` fills "Topic", `link`
// (the log file's repository link) "GithubRemoteUrl", "na" when empty.
std::string BuildScoreMessage(const ScoreRecord& record, const MessageSettings& settings,
                              const std::string& topic, const MessageStamp& stamp,
                              const std::string& logfile, const std::string& link);

// The log file of a search: its rows file name with ".csv" replaced by ".log".
std::string LogFileOf(const std::string& rowsfile);

// A message handed to Kafka, with the broker's answer.
struct Published {
  std::string topic;
  std::string key;
  std::string value;
  bool copy = false;  // a threshold copy
  algoutils::SendOutcome outcome;
};

// Publishes the records on up to `workers` threads through `send`. Records
// without found texts, or whose rows of this call found nothing
// (partition-offset marks "na"), are skipped.
std::vector<Published> sendrtmstokafka(const std::vector<ScoreRecord>& records,
                                       const MessageSettings& settings,
                                       const algoutils::MessageSender& send, size_t workers);

}  // namespace zento::textsearch
