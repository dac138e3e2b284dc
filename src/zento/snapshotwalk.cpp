/*
 * Parses a JSON envelope once and then walks it for the values of a given name. Parse records, for
 * each snapshot and each of its streams, a pointer to the records list inside the parsed document;
 * the two ForEach methods follow those pointers and hand text to a visitor. ForEachValue goes
 * through all streams, while ForEachFirstFound stops within a snapshot at the first stream that
 * has the name. The document must stay unchanged after parsing, because the pointers lead into it.
 */
#include "zento/snapshotwalk.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/errors.h"

namespace zento {
namespace {

// Object members sorted by name in byte order: the order the walk needs.
using Json = nlohmann::json;

// Gives nullptr for a non-object as well as for a missing key, so callers need no type check
// first. A member that is present but null still gives a pointer.
const Json* Member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A record whose Topic is missing or is not a string matches no name.
bool TopicIs(const Json& record, std::string_view name) {
  const Json* topic = Member(record, "Topic");
  return topic != nullptr && topic->is_string() && topic->get_ref<const std::string&>() == name;
}

// The text of a scalar: a string's content, a number as written by the JSON
// writer (integers exact), other values as JSON.
std::string_view ScalarText(const Json& value, std::string& scratch) {
  // The returned view points either into the value itself or into scratch, so the next call with
  // the same scratch may overwrite it.
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
      scratch = std::to_string(value.get<int64_t>());
      return scratch;
    case Json::value_t::number_unsigned:
      scratch = std::to_string(value.get<uint64_t>());
      return scratch;
    case Json::value_t::number_float:
      scratch = algoutils::FormatShortest(value.get<double>());
      return scratch;
    case Json::value_t::null:
      // Null reads as empty text, the same as a missing value does in the plain layout.
      return {};
    default:
      // Booleans, arrays and objects end up here; true gives the text true.
      scratch = value.dump();
      return scratch;
  }
}

// An array envelope's value text of a name: the list of its rows' values, as
// JSON text, without its brackets (and without the quotes of a lone string).
// Returns whether a row of the name was there.
bool ArrayValueText(const Json& rows, std::string_view name, std::string& scratch,
                    std::string_view& text) {
  const Json* first = nullptr;
  size_t matches = 0;
  std::string joined;
  for (const Json& row : rows) {
    if (!TopicIs(row, name)) continue;
    const Json* value = Member(row, "hyperprediction");
    // Static because first may keep its address after the loop. A matching row without a value
    // counts as null, so the values 4 and missing join to 4,null.
    static const Json kNull;
    const Json& v = value != nullptr ? *value : kNull;
    // Kept for the case of a single match, which is returned as plain scalar text instead of JSON.
    if (matches == 0) first = &v;
    if (matches > 0) joined += ',';
    joined += v.is_number() ? std::string(ScalarText(v, scratch)) : v.dump();
    ++matches;
  }
  if (matches == 0) {
    text = {};
    return false;
  }
  if (matches == 1) {
    text = ScalarText(*first, scratch);
    return true;
  }
  // The list is built apart from scratch because ScalarText overwrites scratch during the loop. It
  // moves there now since the returned view needs storage that outlives this call.
  scratch = std::move(joined);
  if (scratch.size() >= 2 && scratch.front() == '"' && scratch.back() == '"') {
    scratch = scratch.substr(1, scratch.size() - 2);
  }
  text = scratch;
  return true;
}

// Returns a copy because the view may point into the local scratch. A missing and a null
// identifier both give an empty string.
std::string IdentifierText(const Json* value) {
  if (value == nullptr) return {};
  std::string scratch;
  return std::string(ScalarText(*value, scratch));
}

}  // namespace

// Lives on the heap behind a unique_ptr, so moving a SnapshotWalk leaves the document, and the
// pointers into it, where they are.
struct SnapshotWalk::Impl {
  Json document;
  // Per snapshot, per stream object, its records list (nullptr when none).
  std::vector<std::vector<const Json*>> snapshots;

  // Visits the values of one stream object; returns whether the name was found.
  bool VisitStream(const Json* records, std::string_view name, RecordLayout layout,
                   const ValueVisitor& visit, std::string& scratch) const {
    if (records == nullptr) return false;
    bool found = false;
    for (const Json& record : *records) {
      // In the plain layout each record carries its own Topic, and records of other names are
      // passed over without a visit.
      if (layout == RecordLayout::kPlain) {
        if (!TopicIs(record, name)) continue;
        const Json* value = Member(record, "hyperprediction");
        visit(value != nullptr ? ScalarText(*value, scratch) : std::string_view(), true);
        found = true;
      } else {
        // In the other layout a record holds a list of rows. One with a Row but no matching name
        // is still visited, with empty text and false; one without Row is not visited.
        const Json* rows = Member(record, "Row");
        if (rows == nullptr) continue;
        std::string_view text;
        bool matched = rows->is_array() && ArrayValueText(*rows, name, scratch, text);
        visit(text, matched);
        found = found || matched;
      }
    }
    return found;
  }

  // Returns the first identifier that is not empty, going through the records in order, or an
  // empty string.
  std::string FirstIdentifier(const Json* records, std::string_view name,
                              RecordLayout layout) const {
    if (records == nullptr) return {};
    for (const Json& record : *records) {
      std::string id;
      if (layout == RecordLayout::kPlain) {
        id = IdentifierText(Member(record, "Identifier"));
      } else if (const Json* rows = Member(record, "Row"); rows != nullptr && rows->is_array()) {
        for (const Json& row : *rows) {
          if (TopicIs(row, name)) {
            id = IdentifierText(Member(row, "Identifier"));
            break;
          }
        }
        // Falls back to the record's own identifier when the matching row has none.
        if (id.empty()) id = IdentifierText(Member(record, "Identifier"));
      }
      if (!id.empty()) return id;
    }
    return {};
  }
};

SnapshotWalk::SnapshotWalk(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Impl.
// A moved-from walk holds no Impl and must not be walked.
SnapshotWalk::SnapshotWalk(SnapshotWalk&&) noexcept = default;
SnapshotWalk& SnapshotWalk::operator=(SnapshotWalk&&) noexcept = default;
SnapshotWalk::~SnapshotWalk() = default;

algoutils::Result<SnapshotWalk> SnapshotWalk::Parse(std::string_view envelope) {
  auto impl = std::make_unique<Impl>();
  // With exceptions switched off, malformed text gives a discarded value, which is not an object,
  // so the check below covers both cases.
  impl->document = Json::parse(envelope, nullptr, false);
  if (!impl->document.is_object()) return algoutils::Error{algoutils::BadRequestErrc::kInvalidValue, "not a JSON object"};
  // A missing TopicReads is no error; the walk then has no snapshots and visits nothing.
  const Json* reads = Member(impl->document, "TopicReads");
  if (reads != nullptr && reads->is_object()) {
    // Members come in byte order of their names, so a snapshot named "10" is visited before "9".
    for (const Json& snapshot : *reads) {
      std::vector<const Json*> streams;
      if (snapshot.is_array()) {
        streams.reserve(snapshot.size());
        for (const Json& stream : snapshot) {
          const Json* details = Member(stream, "StreamTopicDetails");
          const Json* records = details != nullptr ? Member(*details, "TopicReads") : nullptr;
          // A stream without a records list keeps its place as nullptr, which the visiting methods
          // skip.
          streams.push_back(records != nullptr && records->is_array() ? records : nullptr);
        }
      }
      impl->snapshots.push_back(std::move(streams));
    }
  }
  return SnapshotWalk(std::move(impl));
}

void SnapshotWalk::ForEachValue(std::string_view name, RecordLayout layout,
                                const ValueVisitor& visit) const {
  // Shared by the visits, so a visitor has to copy text it wants to keep after it returns.
  std::string scratch;
  for (const auto& streams : impl_->snapshots) {
    for (const Json* records : streams) impl_->VisitStream(records, name, layout, visit, scratch);
  }
}

void SnapshotWalk::ForEachFirstFound(std::string_view name, RecordLayout layout,
                                     const ValueVisitor& visit, std::string* identifier) const {
  std::string scratch;
  for (const auto& streams : impl_->snapshots) {
    for (const Json* records : streams) {
      // Looked up before the break below, and only while still empty, so text the caller already
      // put there is kept.
      if (identifier != nullptr && identifier->empty()) {
        *identifier = impl_->FirstIdentifier(records, name, layout);
      }
      // Ends only the current snapshot, after the whole stream has been visited; the next snapshot
      // starts again at its first stream.
      if (impl_->VisitStream(records, name, layout, visit, scratch)) break;
    }
  }
}

}  // namespace zento
