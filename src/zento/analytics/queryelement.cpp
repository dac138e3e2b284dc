#include "zento/analytics/queryelement.h"

#include <cstring>

// SSE2 is part of every x86-64 processor: the parser scans strings and
// blanks sixteen bytes at a time.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"
#include "algoutils/utf8.h"

namespace zento::analytics {
namespace {

namespace jsonpath = algoutils::jsonpath;
using jsonpath::Value;

// The joined document nests each envelope object two levels deep and is
// refused past 512 open levels.
constexpr int kMostPieceNesting = 510;
// Room past a text's end for the parser's sixteen-byte string scans.
constexpr size_t kScanPadding = 16;

bool AllDigits(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<int64_t> TimeOfText(std::string_view text) {
  if (AllDigits(text)) {
    if (auto whole = algoutils::ReadInt(text)) return whole;
  }
  if (auto number = algoutils::ReadFloat(text)) return algoutils::SaturatingInt64(*number);
  return std::nullopt;
}

// Builds a piece's reads one at a time.
class PieceBuilder {
 public:
  PieceBuilder(QueryPiece& piece, const QueryPieceShape& shape) : piece_(piece), shape_(shape) {}

  // A read (row) whose text is [begin, begin + size) of the piece's text.
  QueryRead& Add(std::string_view topic, size_t begin, size_t size) {
    QueryRead& r = piece_.reads.emplace_back();
    r.topic = TopicIndex(topic);
    r.begin = begin;
    r.size = size;
    piece_.by_topic[r.topic].push_back(static_cast<uint32_t>(piece_.reads.size() - 1));
    return r;
  }

  // Every value of a read from its parsed form.
  void AddParsed(const Value& read, size_t begin, size_t size) {
    const Value topic = read.Get("Topic");
    QueryRead& r = Add(topic.Text(), begin, size);
    r.hyperprediction = NumberOfText(read.Get("hyperprediction").Text());
    const std::string unixtime = read.Get("Unixtime").Text();
    r.unixtime = NumberOfText(unixtime);
    r.time = TimeOfText(unixtime);
    r.numberofmessages = NumberOfText(read.Get("Numberofmessages").Text());
    if (!shape_.wherekey.empty()) r.where = read.Get(shape_.wherekey).Text();
  }

  // A read's "Topic" when it is a string: its topic id counts.
  void ReadTopic(std::string_view topic) {
    // The reads of a stream mostly share their name.
    if (topic == last_topic_) return;
    last_topic_.assign(topic);
    auto id = algoutils::TopicIdOfName(topic);
    if (id && std::find(piece_.topicids.begin(), piece_.topicids.end(), *id) == piece_.topicids.end()) {
      piece_.topicids.push_back(*id);
    }
  }

  const QueryPieceShape& shape() const { return shape_; }

 private:
  uint32_t TopicIndex(std::string_view topic) {
    if (last_ < piece_.topics.size() && piece_.topics[last_] == topic) return last_;
    for (uint32_t i = 0; i < piece_.topics.size(); ++i) {
      if (piece_.topics[i] == topic) return last_ = i;
    }
    piece_.topics.emplace_back(topic);
    piece_.by_topic.emplace_back();
    return last_ = static_cast<uint32_t>(piece_.topics.size() - 1);
  }

  QueryPiece& piece_;
  const QueryPieceShape& shape_;
  uint32_t last_ = 0;
  std::string last_topic_ = "\n";  // no name to begin with
};

// The fast reader: one pass of a SAX parser over the envelope object, keeping
// the texts of the members a read's compact form needs. Reads (rows) that
// are not objects of plain values, and every read when the where search key
// is asked for, are parsed again on their own.
class FastHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FastHandler> {
 public:
  // `stream` reads a copy of `text` in place.
  FastHandler(PieceBuilder& builder, std::string_view text, const rapidjson::InsituStringStream& stream, bool rows)
      : builder_(builder), text_(text), stream_(stream), rows_(rows) {}

  bool Null() { return Scalar(false, {}); }
  bool Bool(bool b) { return Scalar(false, b ? "true" : "false"); }
  bool RawNumber(const char* text, rapidjson::SizeType size, bool) { return Scalar(false, {text, size}); }
  bool String(const char* text, rapidjson::SizeType size, bool) { return Scalar(true, {text, size}); }
  bool Key(const char* text, rapidjson::SizeType size, bool) {
    key_ = std::string_view(text, size);
    return true;
  }
  bool StartObject() { return Open(Shape::kObject); }
  bool StartArray() { return Open(Shape::kList); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  enum class Shape { kObject, kList, kScalar };

  // One read or row being read; its texts lie in the buffer parsed in place.
  struct Item {
    size_t begin = 0;
    bool plain = true;  // an object whose compact members are plain values
    std::string_view topic, hyperprediction, unixtime, numberofmessages;
    bool topic_is_string = false;
  };

  // Depths of the envelope's containers: 1 the object, 2 its details, 3 the
  // list of reads, 4 a read, 5 a read's rows, 6 a row.
  static constexpr int kReadList = 3;
  int ItemLevel() const { return rows_ ? 6 : 4; }

  // Whether the value now starting sits at `level` as the member `key` of
  // an object of the envelope's own path.
  bool MemberAt(int level, std::string_view key) const {
    return depth_ == level - 1 && objects_.back() && on_path_ && key_ == key;
  }
  bool ItemStarts() const { return depth_ == ItemLevel() - 1 && on_path_ && (rows_ ? in_rows_ : in_reads_); }
  bool InItem() const { return in_item_ && depth_ == ItemLevel() && objects_.back(); }

  // Just past the bracket that opened or closed the container of the event;
  // right only in the container events (the parser reads strings and numbers
  // on a copy of the stream).
  size_t Here() const { return static_cast<size_t>(stream_.src_ - stream_.head_); }

  // The envelope's own levels must be what the reader writes: an object
  // whose one "StreamTopicDetails" object holds one "TopicReads" list (and,
  // for rows, reads whose one "Row" is a list); anything else is left to
  // the document reader.
  bool Expect(Shape shape, Shape wanted, bool& seen) {
    if (shape != wanted || seen) return false;
    seen = true;
    return true;
  }

  bool Scalar(bool is_string, std::string_view text) {
    if (depth_ == 0) return false;
    // A read (row) that is not an object or a list.
    if (ItemStarts()) return false;
    if (InItem()) {
      if (key_ == "Topic") {
        item_.topic = text;
        item_.topic_is_string = is_string;
      } else if (key_ == "hyperprediction") {
        item_.hyperprediction = text;
      } else if (key_ == "Unixtime") {
        item_.unixtime = text;
      } else if (key_ == "Numberofmessages") {
        item_.numberofmessages = text;
      }
      return true;
    }
    if (rows_ && in_read_ && MemberAt(5, "Topic")) {
      read_topic_ = text;
      read_topic_is_string_ = is_string;
    }
    return Structure(Shape::kScalar);
  }

  bool Structure(Shape shape) {
    if (MemberAt(2, "StreamTopicDetails")) return Expect(shape, Shape::kObject, seen_details_);
    if (in_details_ && MemberAt(3, "TopicReads")) return Expect(shape, Shape::kList, seen_reads_);
    if (rows_ && in_read_ && MemberAt(5, "Row")) return Expect(shape, Shape::kList, seen_row_);
    return true;
  }

  bool Open(Shape shape) {
    if (depth_ >= kMostPieceNesting) return false;
    if (depth_ == 0 && shape != Shape::kObject) return false;
    bool details = false, reads = false, row_list = false, read = false;
    if (ItemStarts()) {
      item_ = Item{Here() - 1, shape == Shape::kObject, {}, {}, {}, {}, false};
      in_item_ = true;
    } else if (InItem()) {
      if (key_ == "Topic" || key_ == "hyperprediction" || key_ == "Unixtime" || key_ == "Numberofmessages") {
        item_.plain = false;
      }
    } else if (depth_ > 0) {
      if (!Structure(shape)) return false;
      if (rows_ && in_read_ && MemberAt(5, "Topic")) read_topic_is_string_ = false;
      details = MemberAt(2, "StreamTopicDetails");
      reads = in_details_ && MemberAt(3, "TopicReads");
      row_list = rows_ && in_read_ && MemberAt(5, "Row");
      read = rows_ && in_reads_ && depth_ == kReadList && shape == Shape::kObject;
    }
    ++depth_;
    objects_.push_back(shape == Shape::kObject);
    paths_.push_back(on_path_);
    on_path_ = depth_ == 1 || details || reads || row_list || read;
    if (details) in_details_ = true;
    if (reads) in_reads_ = true;
    if (read) {
      in_read_ = true;
      seen_row_ = false;
      read_topic_ = {};
      read_topic_is_string_ = false;
    }
    if (row_list) in_rows_ = true;
    return true;
  }

  bool Close() {
    const bool item = in_item_ && depth_ == ItemLevel();
    const bool was_on_path = on_path_;
    --depth_;
    objects_.pop_back();
    on_path_ = paths_.back();
    paths_.pop_back();
    if (item) {
      in_item_ = false;
      return EndItem(Here());
    }
    if (!was_on_path) return true;
    if (depth_ == 1) in_details_ = false;
    if (depth_ == 2) in_reads_ = false;
    if (rows_ && depth_ == 4) in_rows_ = false;
    if (rows_ && depth_ == kReadList && in_read_) {
      in_read_ = false;
      if (read_topic_is_string_) builder_.ReadTopic(read_topic_);
    }
    return true;
  }

  bool EndItem(size_t end) {
    const size_t begin = item_.begin;
    if (!item_.plain || !builder_.shape().wherekey.empty()) {
      auto parsed = jsonpath::Document::Parse(text_.substr(begin, end - begin));
      if (!parsed.ok()) return false;
      if (!rows_) {
        const Value topic = parsed->Root().Get("Topic");
        if (topic.kind() == jsonpath::Kind::kString) builder_.ReadTopic(topic.Text());
      }
      builder_.AddParsed(parsed->Root(), begin, end - begin);
      return true;
    }
    if (!rows_ && item_.topic_is_string) builder_.ReadTopic(item_.topic);
    QueryRead& r = builder_.Add(item_.topic, begin, end - begin);
    r.hyperprediction = NumberOfText(item_.hyperprediction);
    r.unixtime = NumberOfText(item_.unixtime);
    r.time = TimeOfText(item_.unixtime);
    r.numberofmessages = NumberOfText(item_.numberofmessages);
    return true;
  }

  PieceBuilder& builder_;
  std::string_view text_;
  const rapidjson::InsituStringStream& stream_;
  const bool rows_;
  int depth_ = 0;                // containers open
  std::vector<bool> objects_;    // whether each open container is an object
  std::vector<bool> paths_;      // on_path_ of the containers around
  bool on_path_ = false;         // the innermost container is one of the envelope's own
  std::string_view key_;
  bool seen_details_ = false, seen_reads_ = false, seen_row_ = false;
  bool in_details_ = false, in_reads_ = false, in_read_ = false, in_rows_ = false, in_item_ = false;
  Item item_;
  std::string_view read_topic_;
  bool read_topic_is_string_ = false;
};

// A piece from an element of the parsed document: the reads' texts are
// written again one after another.
QueryPiece PieceOfElement(const Value& element, const QueryPieceShape& shape) {
  QueryPiece piece;
  piece.read = true;
  PieceBuilder builder(piece, shape);
  for (const Value& read : element.Get("StreamTopicDetails.TopicReads").Elements()) {
    const Value topic = read.Get("Topic");
    if (topic.kind() == jsonpath::Kind::kString) builder.ReadTopic(topic.Text());
    if (!shape.rows) {
      const size_t begin = piece.text.size();
      piece.text += read.Raw();
      builder.AddParsed(read, begin, piece.text.size() - begin);
      continue;
    }
    for (const Value& row : read.Get("Row").Elements()) {
      const size_t begin = piece.text.size();
      piece.text += row.Raw();
      builder.AddParsed(row, begin, piece.text.size() - begin);
    }
  }
  return piece;
}

}  // namespace

std::optional<double> NumberOfText(std::string_view text) {
  if (AllDigits(text)) {
    if (auto whole = algoutils::ReadInt(text)) return static_cast<double>(*whole);
  }
  return algoutils::ReadFloat(text);
}

Value QueryPiece::ValueOf(const QueryRead& r) const {
  auto parsed = jsonpath::Document::Parse(TextOf(r));
  return parsed.ok() ? parsed->Root() : Value{};
}

QueryPiece ReadQueryPiece(std::string element, const QueryPieceShape& shape) {
  QueryPiece piece;
  piece.text = std::move(element);
  if (piece.text.find('\0') != std::string::npos || !algoutils::IsValidUtf8(piece.text) ||
      jsonpath::HoldsSurrogateEscape(piece.text) || jsonpath::HoldsScanMissedControl(piece.text)) {
    return piece;
  }
  PieceBuilder builder(piece, shape);
  // Parsed in place. The parser's sixteen-byte loads may reach up to 15
  // bytes past the terminator: the copy keeps that room inside its buffer.
  std::string scratch(piece.text.size() + kScanPadding, '\0');
  std::memcpy(scratch.data(), piece.text.data(), piece.text.size());
  scratch.resize(piece.text.size());
  rapidjson::InsituStringStream stream(scratch.data());
  FastHandler handler(builder, piece.text, stream, shape.rows);
  rapidjson::Reader reader;
  // Recursive parsing: the handler refuses nesting past kMostPieceNesting.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<kFlags>(stream, handler).IsError()) {
    std::string text = std::move(piece.text);
    piece = QueryPiece{};
    piece.text = std::move(text);
    return piece;
  }
  piece.read = true;
  return piece;
}

algoutils::Result<std::vector<QueryPiece>> ReadQueryDocument(std::string_view document, std::string_view caller,
                                                             const QueryPieceShape& shape) {
  auto parsed = jsonpath::Document::Parse(document);
  if (!parsed.ok() || !parsed->Root().IsObject()) {
    algoutils::log::Error(std::string(caller) + " Cannot parse JSON=");
    return algoutils::Error{std::make_error_code(std::errc::bad_message),
                            "ERROR:Cannot parse json. Check if its a valid JSON."};
  }
  std::vector<QueryPiece> pieces;
  for (const Value& element : parsed->Get("Preprocessdata").Elements()) {
    pieces.push_back(PieceOfElement(element, shape));
  }
  return pieces;
}

algoutils::Result<std::vector<QueryPiece>> QueryPieces(std::vector<QueryPiece> pieces, std::string_view caller,
                                                       const QueryPieceShape& shape) {
  const bool all_read = std::all_of(pieces.begin(), pieces.end(), [](const QueryPiece& p) { return p.read; });
  if (all_read) return pieces;
  std::vector<std::string> texts;
  texts.reserve(pieces.size());
  for (QueryPiece& p : pieces) texts.push_back(std::move(p.text));
  pieces.clear();
  return ReadQueryDocument(algoutils::PreprocessDocument(algoutils::JoinText(texts, ',')), caller, shape);
}

}  // namespace zento::analytics
