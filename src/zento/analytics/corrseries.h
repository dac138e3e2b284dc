#pragma once
// The value series that the stream correlation correlates, built from the
// window of a joined stream: one series per preprocessed stream
// (getalltopics), or one per device and subtopic of JSON records of any
// layout (getalltopicsunprocessed).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/jsonpath.h"
#include "algoutils/qztids.h"
#include "algoutils/result.h"

namespace zento::analytics {

// One series.
struct Tinfo {
  std::vector<double> Floatarr;          // the values that read as numbers, in read order
  std::vector<std::string> Floatarrstr;  // raw records: the value texts
  std::vector<int64_t> Unixtime;         // nanoseconds since 1970, ascending
  std::string Identifier2;
  std::string Preprocesstype2;
  std::string Identifierarr;  // raw records: the device text
  std::string Correlationtype;  // "processed" or "unprocessed"
  std::string Topic;            // raw records: the subtopic value
  int64_t Topicid = 0;
  std::string Wherekey;
  std::string Wherecondition;
  std::string WindowStartTime, WindowEndTime, WindowStartUnixtime, WindowEndUnixtime;
  std::string Matrixsize;
};

// Ordered by key, so every walk over the series (pair orientation, the head
// values of a result) is the same from run to run.
using SeriesMap = std::map<std::string, Tinfo>;

// The where item test: "[x" the value equals the item, "(x" contains it,
// "{x" neither equals nor contains it, "" and "n/a" pass everything, any
// other item must equal the value. Item and value compare in lower case.
bool PassesWhere(std::string_view item_lower, std::string_view value);

// Series of preprocessed messages, under the stream names of the reads'
// "Topic". `streams` is the request's "streamstojoin"; `topicid` -1 looks at
// every read, another id at the reads of "topicid<id>_<stream>" (or of every
// stream of that id when `streams` is empty).
algoutils::Result<SeriesMap> getalltopics(std::string_view document, std::string_view wherekey,
                                          std::string_view whereitem, std::string_view streams,
                                          int64_t topicid);

// What the raw-record builder needs besides the document.
struct RawSeriesRequest {
  std::string wherekey;
  std::string whereitem;
  std::string jsoncriteria;  // every "?" already written "#"
  int64_t usemysql = 0;
  std::string pathtoqztattrs;
  int64_t nlp = 0;
  std::vector<std::string> streamstojoin;
  algoutils::QztIdLookup lookup;  // the QZT id table, for usemysql 1
};

// Series of JSON records of any layout: one per device and subtopic, under
// "<uid>_<subtopic value>".
algoutils::Result<SeriesMap> getalltopicsunprocessed(std::string_view document,
                                                     const RawSeriesRequest& request);

// The record walk's time of a date-time value, in nanoseconds since 1970 read
// as UTC: a date-time text (its fraction and zone cut off), a date, or whole
// seconds since 1970; anything else gives `now` (whole seconds).
int64_t RecordTimeNanos(const algoutils::jsonpath::Value& value,
                        std::chrono::system_clock::time_point now);

}  // namespace zento::analytics
