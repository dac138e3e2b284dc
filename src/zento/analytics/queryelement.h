#pragma once
// The stream query's compact form of a window: each stream's envelope object
// ({"StreamTopicDetails":{...,"TopicReads":[...]}}) read once into the few
// values the filter and the conditions look at, numbers read once. The text
// of every read stays in the piece, so the full records a result message may
// carry are built from it only when they are asked for.
//
// A piece is read on the stream's own read task. Texts the fast reader is not
// sure of (invalid JSON, nesting, an unusual envelope shape) are not read:
// the caller then reads the whole joined document instead, which gives the
// same pieces and the same refusals.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/jsonpath.h"
#include "algoutils/result.h"

namespace zento::analytics {

// What a piece keeps of each read: the reads themselves (object layout), or
// the rows of each read's "Row" list (array layout).
struct QueryPieceShape {
  bool rows = false;
  // The where search key, when some where item tests it; empty: not read.
  std::string wherekey;
};

// One read (row) as the filter and the conditions see it. Numbers are those
// of texts that read as a decimal number, as the result records write them.
struct QueryRead {
  uint32_t topic = 0;              // index in QueryPiece::topics ("Topic" as text)
  size_t begin = 0, size = 0;      // the read's JSON text in QueryPiece::text
  std::optional<double> hyperprediction, unixtime, numberofmessages;
  std::optional<int64_t> time;     // "Unixtime" in nanoseconds
  std::string where;               // the text at the where search key
};

struct QueryPiece {
  std::string text;
  bool read = false;  // false: the fast reader was not sure of the text
  std::vector<std::string> topics;              // distinct "Topic" texts
  std::vector<std::vector<uint32_t>> by_topic;  // reads of each topic, in order
  std::vector<QueryRead> reads;
  // Topic ids of the reads' "Topic" strings (never of rows), in order of
  // first occurrence.
  std::vector<int64_t> topicids;

  std::string_view TextOf(const QueryRead& r) const { return std::string_view(text).substr(r.begin, r.size); }
  // The read parsed again, for the values the compact form leaves out.
  algoutils::jsonpath::Value ValueOf(const QueryRead& r) const;
};

// The stream's envelope object read fast (`read` false, the text kept, when
// the fast reader cannot be sure of it).
QueryPiece ReadQueryPiece(std::string element, const QueryPieceShape& shape);

// The pieces of a joined preprocess data document ({"Preprocessdata":[...]}),
// one per element; "ERROR:Cannot parse json. Check if its a valid JSON." (with
// an ERROR line named after `caller`) when it is not a JSON object.
algoutils::Result<std::vector<QueryPiece>> ReadQueryDocument(std::string_view document, std::string_view caller,
                                                             const QueryPieceShape& shape = {});

// The pieces of the envelope objects as the reader handed them, in envelope
// order: those read fast, or, when one of them was not, the joined document.
algoutils::Result<std::vector<QueryPiece>> QueryPieces(std::vector<QueryPiece> pieces, std::string_view caller,
                                                       const QueryPieceShape& shape);

// The text as the window's records use it: a number when it reads as one.
std::optional<double> NumberOfText(std::string_view text);

}  // namespace zento::analytics
