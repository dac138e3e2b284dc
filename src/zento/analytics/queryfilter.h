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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/result.h"
#include "zento/analytics/queryelement.h"

namespace zento::analytics {

using QueryPieceList = std::shared_ptr<const std::vector<QueryPiece>>;

// One record of a filtered window: a passing read (object layout) or a
// stream's mean (array layout).
struct QueryRecord {
  const QueryPiece* piece = nullptr;  // null in the array layout
  const QueryRead* read = nullptr;
  uint32_t name = 0;  // index in QueryWindow::names
  double mean = 0;    // array layout: the mean of the stream's values, to two decimals
};

struct QueryWindow {
  bool rows = false;  // array layout
  // Object layout: one record per passing read, named after its stream's
  // name in the document, holding the read's "hyperprediction"; array
  // layout: one record per stream, its lower-cased name holding the mean.
  std::vector<std::string> names;
  std::vector<QueryRecord> records;
  std::string start_unix, end_unix;  // nanoseconds since 1970, exact
  std::string start_time, end_time;  // local "2006-01-02 15:04:05.123", zone cut off
  int64_t count = 0;                 // reads (rows) that passed
  QueryPieceList pieces;             // what the records point into
  // Array layout: every passing row, with its stream's name in `streams`.
  struct PassingRow {
    uint32_t stream = 0;
    const QueryPiece* piece = nullptr;
    const QueryRead* read = nullptr;
  };
  std::vector<std::string> streams;
  std::vector<PassingRow> passing;
  // The raw records once built (see BuildRaw); null until then.
  algoutils::OJson raw;

  // The record as the result messages write it.
  algoutils::OJson Record(size_t i) const;
  // {"topicreads":[record, ...]}.
  algoutils::OJson Document() const;
  // Array layout: one text per passing row ("kafkakey:...;<where key>:...;
  // Topic:...;hyperprediction:...;unixtime:...;identifier:..."); object
  // layout: the records themselves.
  algoutils::OJson BuildRaw(const std::string& wheresearchkey) const;
};

// The filter's inputs besides the pieces of the window.
struct QueryFilter {
  std::vector<std::string> streams;  // "streamstojoin" cut at ","
  int64_t topicid = -999;            // -999: none
  std::vector<std::string> where;    // one item per stream; a missing one passes all
  std::string wheresearchkey;        // a path read inside each read (row)
};

// What the pieces must keep of each read for the filter.
QueryPieceShape ShapeFor(const QueryFilter& filter, bool rows);

// "invalid parameters" when nothing passed or no passing read has a numeric
// "Unixtime". The pieces are read with ShapeFor(filter, false) (true for the
// array layout).
algoutils::Result<QueryWindow> queryjsonformat(const QueryPieceList& pieces, const QueryFilter& filter);
algoutils::Result<QueryWindow> queryjsonformatarray(const QueryPieceList& pieces, const QueryFilter& filter);

}  // namespace zento::analytics
