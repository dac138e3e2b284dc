#pragma once
// The records that pass between the steps of one RTMS scoring pass: stream
// reads, search results, written files and the scores of one search.
#include <cstdint>
#include <string>

namespace zento::textsearch {

// One read of one RTMS stream (rtmssname): the topic and its stream envelope.
struct StreamRead {
  std::string topic;
  std::string jsonb;
};

// An entity found in the entity stream (rtmsuid).
struct Entity {
  int64_t topicid = -1;
  std::string mainuid;
};

// What one search unit found (rtmsresult).
struct SearchResult {
  int64_t topicid = -1;          // of the entity; -1 without one
  std::string mainuid = "-1";    // entity id; "-1" without one
  std::string topic;             // the stream read's topic
  std::string searchtext;        // found-text list, "na" when nothing new
  double result = 0;             // 1 when the read gave a new find
  double occurs = 0;             // new finds over the matching records
  std::string searchtermsdash;   // the item with "," as ":"
  std::string paroff;            // "partition:offset;" of each matching record
};

// One row written to a search's window files (rtmsfname).
struct WrittenFile {
  std::string fname;     // rows file: hash file name + ".csv"
  std::string fnameall;  // hash file name
  std::string bufhash;   // hash line of the row's finding
};

// The scores of one search (rtmsstats).
struct ScoreRecord {
  std::string topicid = "-1";
  std::string mainuid = "na";
  std::string entitytopic;
  std::string topic;
  std::string searchtext;
  std::string mascore;
  std::string mpsscore;
  std::string rtmsscore;
  std::string numaswindows;
  std::string numpswindows;
  std::string remthresh;
  std::string patthresh;
  std::string filename;
  std::string comment;
  std::string activitylevel;
  std::string partitionoffset;
  std::string searchdash;
  std::string bufhash;
  int64_t timain = 0;
  int64_t ti2main = 0;
};

}  // namespace zento::textsearch
