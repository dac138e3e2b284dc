#pragma once
// The stream query window filter: reduces the window of a joined stream, for
// one topic id, to the topic reads document that the condition evaluator
// reads, with the window's times, the number of reads that passed and the
// raw records a result message may carry.
//
// Only the reads (object layout: preprocessed messages) or rows (array
// layout: rows of array envelopes) whose "Topic" is exactly the stream's name
// ("topicid<N>_<stream>" with a topic id) and whose value at the where search
// key passes the stream's where item are kept (see PassesWhere).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/jsonpath.h"
#include "algoutils/result.h"

namespace zento::analytics {

struct QueryWindow {
  // {"topicreads":[record, ...]}. Object layout: one record per passing read,
  // its stream's name holding the read's "hyperprediction"; array layout: one
  // record per stream, its lower-cased name holding the mean of its values
  // to two decimals.
  algoutils::OJson document;
  std::string start_unix, end_unix;  // nanoseconds since 1970, exact
  std::string start_time, end_time;  // local "2006-01-02 15:04:05.123", zone cut off
  int64_t count = 0;                 // reads (rows) that passed
  // Array layout: one text per row ("kafkakey:...;<where key>:...;Topic:...;
  // hyperprediction:...;unixtime:...;identifier:..."); object layout: null,
  // the raw records being the records themselves (see Raw).
  algoutils::OJson raw;
  const algoutils::OJson& Raw() const { return raw.is_null() ? document.at("topicreads") : raw; }
};

// The filter's inputs besides the parsed preprocess data document.
struct QueryFilter {
  std::vector<std::string> streams;  // "streamstojoin" cut at ","
  int64_t topicid = -999;            // -999: none
  std::vector<std::string> where;    // one item per stream; a missing one passes all
  std::string wheresearchkey;        // a path read inside each read (row)
};

// "invalid parameters" when nothing passed or no passing read has a numeric
// "Unixtime".
algoutils::Result<QueryWindow> queryjsonformat(const algoutils::jsonpath::Document& document,
                                               const QueryFilter& filter);
algoutils::Result<QueryWindow> queryjsonformatarray(const algoutils::jsonpath::Document& document,
                                                    const QueryFilter& filter);

// The document parsed for the filter; "ERROR:Cannot parse json. Check if its
// a valid JSON." (with an ERROR line) when it is not a JSON object.
algoutils::Result<algoutils::jsonpath::Document> ReadQueryDocument(std::string_view document,
                                                                   std::string_view caller);

}  // namespace zento::analytics
