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
    size_t backslashes = 0;
    while (data[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
    from = at + 1;
  }
  return text.size();
}

}  // namespace

std::vector<std::string_view> SplitRecords(std::string_view list) {
  if (!list.empty() && list.back() == ',') list.remove_suffix(1);
  std::vector<std::string_view> out;
  if (list.find_first_not_of(" \t\r\n") == std::string_view::npos) return out;
  size_t start = 0;
  int depth = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    switch (list[i]) {
      case '"': i = StringEnd(list, i); break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']': --depth; break;
      case ',':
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

algoutils::Result<jsonpath::Document> ParseWindow(const std::vector<streamreader::sname>& streams) {
  std::vector<jsonpath::Document> elements;
  elements.reserve(streams.size());
  for (const auto& stream : streams) {
    auto records = jsonpath::Document::ParseList(SplitRecords(stream.jsonb));
    if (!records.ok()) return records.error();
    auto topic = jsonpath::Document::Parse(algoutils::JsonQuote(stream.topic));
    auto last = jsonpath::Document::Parse(std::to_string(stream.lastoffset));
    if (!topic.ok() || !last.ok()) return topic.ok() ? last.error() : topic.error();
    std::vector<std::pair<std::string, jsonpath::Document>> details;
    details.emplace_back("StreamTopic", std::move(*topic));
    details.emplace_back("LastOffset", std::move(*last));
    details.emplace_back("TopicReads", std::move(*records));
    std::vector<std::pair<std::string, jsonpath::Document>> element;
    element.emplace_back("StreamTopicDetails", jsonpath::Document::Object(std::move(details)));
    elements.push_back(jsonpath::Document::Object(std::move(element)));
  }
  std::vector<std::pair<std::string, jsonpath::Document>> root;
  root.emplace_back("Preprocessdata", jsonpath::Document::List(std::move(elements)));
  return jsonpath::Document::Object(std::move(root));
}

}  // namespace zento::customjson
