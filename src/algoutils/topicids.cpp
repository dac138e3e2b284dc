/*
 * Parses a preprocess document, lists the topic ids its records name and cuts out the records of
 * one id. Text goes through ReadPreprocessDocument, or ReadPreprocessElements when the objects
 * arrive separately, and the resulting tree is handed to the query functions. Listing ids walks
 * every stream, while extracting records looks at the first stream alone. The lookup helpers
 * return pointers into the caller's tree, null for a missing or mistyped part, so that tree must
 * outlive them.
 */
#include "algoutils/topicids.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "algoutils/fanout.h"
#include "algoutils/json.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"

namespace algoutils {

using Json = nlohmann::json;

namespace {

const Json* Streams(const Json& document) {
  auto streams = document.find("Preprocessdata");
  if (streams == document.end() || !streams->is_array()) return nullptr;
  return &*streams;
}

const std::string* TopicName(const Json& record) {
  if (!record.is_object()) return nullptr;
  auto topic = record.find("Topic");
  return topic != record.end() && topic->is_string() ? &topic->get_ref<const std::string&>()
                                                      : nullptr;
}

// The records of the first stream whose "Topic" begins with "topicid" + id + "_".
Json RecordListOfTopicId(const Json& first_stream, int64_t id) {
  Json picked = Json::array();
  if (const Json* reads = TopicReadsOf(first_stream)) {
    // The closing underscore keeps id 1 from matching "topicid12_x". The comparison is
    // case-sensitive, whereas TopicIdOfName lowers the name first, so "TopicID1_x" is listed as id
    // 1 but not picked here.
    const std::string prefix = "topicid" + std::to_string(id) + "_";
    for (const Json& record : *reads) {
      const std::string* topic = TopicName(record);
      if (topic != nullptr && topic->rfind(prefix, 0) == 0) picked.push_back(record);
    }
  }
  return picked;
}

}  // namespace

const Json* TopicReadsOf(const Json& element) {
  if (!element.is_object()) return nullptr;
  auto details = element.find("StreamTopicDetails");
  if (details == element.end() || !details->is_object()) return nullptr;
  auto reads = details->find("TopicReads");
  if (reads == details->end() || !reads->is_array()) return nullptr;
  return &*reads;
}

std::string PreprocessDocument(std::string_view envelope) {
  // The envelope is spliced in unparsed, so it may hold several objects separated by commas, and
  // an empty one gives an empty list. Malformed text shows up only when the document is read.
  std::string document = "{ \"Preprocessdata\":[";
  document += envelope;
  document += "]}";
  return document;
}

Result<Json> ReadPreprocessDocument(std::string_view document, std::string_view caller) {
  auto read = ParseJson<Json>(document);
  if (!read.ok() || !read->is_object()) {
    ReportError(std::string(caller) + " Cannot parse JSON=");
    return Error{std::make_error_code(std::errc::bad_message),
                 "ERROR:Cannot parse json. Check if its a valid JSON."};
  }
  // The parser refuses ill-formed UTF-8 and keeps whole numbers exact, so the
  // value reads as its written-back form would: writing it back and reading
  // it again (which doubled the cost of every window) cannot fail or change it.
  return read;
}

Result<Json> ReadPreprocessElements(const std::vector<std::string>& elements,
                                    std::string_view caller) {
  // Sized before the fan-out so that each worker writes just its own slot; the vector needs no
  // lock and the elements keep their input order whichever worker finishes first.
  std::vector<Json> parsed(elements.size());
  std::atomic<bool> failed{false};
  ParallelFor(elements.size(), DefaultFanoutWorkers(), [&](size_t i) {
    // Once one element has failed, the parsed slots are discarded, so remaining elements are
    // skipped.
    if (failed.load()) return;
    auto read = ParseJson<Json>(elements[i]);
    if (read.ok()) {
      parsed[i] = std::move(read).value();
    } else {
      failed = true;
    }
  });
  if (failed.load()) {
    // Reading the joined text decides the outcome: an element such as "1,2" is not JSON alone but
    // is valid inside the list, while truly broken text gets the usual error report.
    return ReadPreprocessDocument(PreprocessDocument(JoinText(elements, ',')), caller);
  }
  Json document = Json::object();
  Json& streams = document["Preprocessdata"] = Json::array();
  for (Json& element : parsed) streams.push_back(std::move(element));
  return document;
}

std::optional<int64_t> TopicIdOfName(std::string_view topic) {
  const std::string lower = ToLower(topic);
  if (lower.find("topicid") == std::string::npos) return std::nullopt;
  // "TopicID12_pump" is lowered and cut at the first underscore to "topicid12"; dropping seven
  // characters leaves "12". Without an underscore, find gives npos and the whole name is the head.
  const std::string_view head = std::string_view(lower).substr(0, lower.find('_'));
  // The word may stand after the first underscore, as in "my_topicid3", whose head "my" is too
  // short; substr(7) would throw there.
  if (head.size() < 7) return std::nullopt;
  return ReadInt(head.substr(7));
}

std::vector<int64_t> TopicIdsOf(const Json& document) {
  std::vector<int64_t> ids;
  const Json* streams = Streams(document);
  if (streams == nullptr) return ids;
  for (const Json& element : *streams) {
    const Json* reads = TopicReadsOf(element);
    if (reads == nullptr) continue;
    for (const Json& record : *reads) {
      const std::string* topic = TopicName(record);
      if (topic == nullptr) continue;
      std::optional<int64_t> id = TopicIdOfName(*topic);
      // A linear search instead of a set keeps the ids in order of first occurrence.
      if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    }
  }
  return ids;
}

std::string RecordsOfTopicId(const Json& document, int64_t id) {
  const Json* streams = Streams(document);
  // Empty text means there is no stream; a stream without matching records gives "[]" instead.
  if (streams == nullptr || streams->empty()) return "";
  // The replace handler substitutes ill-formed UTF-8, where the default one would throw.
  return RecordListOfTopicId(streams->front(), id).dump(-1, ' ', false,
                                                         Json::error_handler_t::replace);
}

Json DocumentOfTopicId(const Json& document, int64_t id) {
  Json out = {{"Preprocessdata", Json::array()}};
  const Json* streams = Streams(document);
  if (streams == nullptr || streams->empty()) return out;
  // The head of the first stream (its name, offsets ...) without its records.
  const Json& first = streams->front();
  Json details = Json::object();
  if (first.is_object()) {
    auto found = first.find("StreamTopicDetails");
    if (found != first.end() && found->is_object()) {
      for (auto it = found->begin(); it != found->end(); ++it) {
        // The full record list is skipped here, which saves copying records that the filtered list
        // replaces.
        if (it.key() != "TopicReads") details[it.key()] = it.value();
      }
    }
  }
  // Set even when the first element is not an object or nothing matches, so the output element has
  // a list, possibly empty.
  details["TopicReads"] = RecordListOfTopicId(first, id);
  out["Preprocessdata"].push_back({{"StreamTopicDetails", std::move(details)}});
  return out;
}

Result<std::vector<int64_t>> parsetopicids(std::string_view document) {
  auto parsed = ReadPreprocessDocument(document, "parsetopicids");
  if (!parsed.ok()) return parsed.error();
  return TopicIdsOf(*parsed);
}

Result<std::string> parsetopicidsextractjsons(std::string_view document, int64_t id) {
  auto parsed = ReadPreprocessDocument(document, "parsetopicidsextractjsons");
  if (!parsed.ok()) return parsed.error();
  return RecordsOfTopicId(*parsed, id);
}

}  // namespace algoutils
