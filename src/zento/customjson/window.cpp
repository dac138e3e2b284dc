/*
 * Turns each stream's record text into one JSON document, by either of two routes. ParseWindow
 * cuts, parses and wraps every stream in one call. PartsParser does it in two stages: Take files
 * one partition's parsed records under its task and part numbers, then Window moves them out and
 * joins them, so the Takes it depends on must have finished first. Both routes share SplitRecords,
 * StreamElement and Root, which gives their documents the same shape.
 */
#include "zento/customjson/window.h"

#include <cstring>
#include <string>
#include <utility>

#include "algoutils/json.h"

namespace zento::customjson {

namespace jsonpath = algoutils::jsonpath;

namespace {

// The index of the quote closing the string that opens at `open`, or the
// text's size when it never closes. Quotes are found with memchr: most of a
// record's bytes sit inside strings.
size_t StringEnd(std::string_view text, size_t open) {
  const char* data = text.data();
  for (size_t from = open + 1; from < text.size();) {
    const void* quote = std::memchr(data + from, '"', text.size() - from);
    if (quote == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(quote) - data);
    // With one backslash before it the quote is escaped and the search goes on; with two, the
    // backslashes escape each other and the quote closes the string. The count stops at the
    // opening quote at the latest, so it never reads before the text.
    size_t backslashes = 0;
    while (data[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
    from = at + 1;
  }
  return text.size();
}

}  // namespace

// The pieces are views into `list`, so the text behind it must outlive them.
std::vector<std::string_view> SplitRecords(std::string_view list) {
  if (!list.empty() && list.back() == ',') list.remove_suffix(1);
  std::vector<std::string_view> out;
  // Blank text gives no pieces; without this it would give one blank piece.
  if (list.find_first_not_of(" \t\r\n") == std::string_view::npos) return out;
  size_t start = 0;
  int depth = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    switch (list[i]) {
      // Brackets and commas inside a string are skipped. A string that never closes ends the loop,
      // and the rest lands in the last piece.
      case '"': i = StringEnd(list, i); break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']': --depth; break;
      case ',':
        // In `[1,2],3` the first comma is met at depth 1 and stays, the second at depth 0 and
        // cuts, giving `[1,2]` and `3`.
        if (depth == 0) {
          out.push_back(list.substr(start, i - start));
          start = i + 1;
        }
        break;
      default: break;
    }
  }
  out.push_back(list.substr(start));
  return out;
}

namespace {

// {"StreamTopicDetails":{"StreamTopic":..,"LastOffset":..,"TopicReads":records}}
algoutils::Result<jsonpath::Document> StreamElement(const streamreader::sname& stream, jsonpath::Document records) {
  auto topic = jsonpath::Document::Parse(algoutils::JsonQuote(stream.topic));
  auto last = jsonpath::Document::Parse(std::to_string(stream.lastoffset));
  if (!topic.ok() || !last.ok()) return topic.ok() ? last.error() : topic.error();
  std::vector<std::pair<std::string, jsonpath::Document>> details;
  details.emplace_back("StreamTopic", std::move(*topic));
  details.emplace_back("LastOffset", std::move(*last));
  details.emplace_back("TopicReads", std::move(records));
  std::vector<std::pair<std::string, jsonpath::Document>> element;
  element.emplace_back("StreamTopicDetails", jsonpath::Document::Object(std::move(details)));
  return jsonpath::Document::Object(std::move(element));
}

jsonpath::Document Root(std::vector<jsonpath::Document> elements) {
  std::vector<std::pair<std::string, jsonpath::Document>> root;
  root.emplace_back("Preprocessdata", jsonpath::Document::List(std::move(elements)));
  return jsonpath::Document::Object(std::move(root));
}

}  // namespace

algoutils::Result<jsonpath::Document> ParseWindow(const std::vector<streamreader::sname>& streams) {
  std::vector<jsonpath::Document> elements;
  elements.reserve(streams.size());
  for (const auto& stream : streams) {
    auto records = jsonpath::Document::ParseList(SplitRecords(stream.jsonb));
    if (!records.ok()) return records.error();
    auto element = StreamElement(stream, std::move(*records));
    if (!element.ok()) return element.error();
    elements.push_back(std::move(*element));
  }
  return Root(std::move(elements));
}

void PartsParser::Take(size_t task, size_t part, const std::string& records) {
  {
    // The lock is dropped before the parse, so read tasks can parse at the same time. Several can
    // therefore fail, and Window reports the one recorded first.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_.empty()) return;  // the window fails already
  }
  auto parsed = jsonpath::Document::ParseList(SplitRecords(records));
  std::lock_guard<std::mutex> lock(mutex_);
  if (parsed.ok()) {
    parsed_.emplace(std::make_pair(task, part), std::move(*parsed));
  } else {
    failed_.push_back(parsed.error());
  }
}

algoutils::Result<jsonpath::Document> PartsParser::Window(const std::vector<streamreader::StreamParts>& streams) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_.empty()) return failed_.front();
  std::vector<jsonpath::Document> elements;
  elements.reserve(streams.size());
  for (const auto& stream : streams) {
    std::vector<jsonpath::Document> parts;
    for (size_t part : stream.parts) {
      auto it = parsed_.find({stream.task, part});
      if (it == parsed_.end()) {
        return algoutils::Error{std::make_error_code(std::errc::invalid_argument), "a part of the window was not parsed"};
      }
      // Each part is used up: a second Window over the same parts would find them gone and return
      // the error above.
      parts.push_back(std::move(it->second));
      parsed_.erase(it);
    }
    auto element = StreamElement(stream.result, jsonpath::Document::JoinLists(std::move(parts)));
    if (!element.ok()) return element.error();
    elements.push_back(std::move(*element));
  }
  return Root(std::move(elements));
}

}  // namespace zento::customjson
