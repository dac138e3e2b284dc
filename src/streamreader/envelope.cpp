/*
 * Maps read options to consumer settings, decides whether a sub-stream's records belong in the
 * result, and writes the JSON envelopes. Whole results go through BuildEnvelope or BuildElements,
 * which both rely on AppendStreamElement and empty the results as they copy. AddStreamEnvelope
 * writes the same text from results it leaves untouched. Record lists arrive with a comma after
 * each record, so every writer here drops the last one before closing the list.
 */
#include "streamreader/envelope.h"

#include <algorithm>

#include "algoutils/json.h"
#include "algoutils/textsplit.h"

namespace streamreader {

std::optional<ReadOption> TopicReadOption(int option) {
  switch (option) {
    case 0: return ReadOption{"StreamConsumer", 0, ""};
    case 1: return ReadOption{"StreamConsumerpred", 0, ""};
    case 2: return ReadOption{"StreamConsumerpred2", 0, ""};
    case 3: return ReadOption{"StreamConsumerpred3", 0, ""};
    // Same consumer id as option 3; only comingfrom tells the two apart.
    case 4: return ReadOption{"StreamConsumerpred3", 0, "preprocessproducetotopicstream"};
    case 5: return ReadOption{"StreamConsumerpred5", 0, "preprocessproducetotopicstream"};
    case -77: return ReadOption{"StreamConsumerrtms", -77, "preprocessproducetotopicstream"};
    default: return std::nullopt;
  }
}

// The numbers do not mean the same as in TopicReadOption: 4 and 5 differ between the tables, and
// -77 gives none here. Options 4 to 7 share one consumer id and format type 3, and differ only in
// comingfrom.
std::optional<ReadOption> SubStreamReadOption(int option) {
  switch (option) {
    case 0: return ReadOption{"StreamConsumer", 0, "consumetopicstream"};
    case 1: return ReadOption{"StreamConsumerpred", 0, "consumetopicstream"};
    case 2: return ReadOption{"StreamConsumerpred2", 0, "consumetopicstream"};
    case 3: return ReadOption{"StreamConsumerpred3", 0, "consumetopicstream"};
    case 4: return ReadOption{"StreamConsumertopicid", 3, "consumetopicstream"};
    case 5: return ReadOption{"StreamConsumertopicid", 3, "getpredictioninputdata"};
    case 6: return ReadOption{"StreamConsumertopicid", 3, "zentovruxtraining"};
    case 7: return ReadOption{"StreamConsumertopicid", 3, "preprocessproducetotopicstream"};
    default: return std::nullopt;
  }
}

// Topic id 7 and the name " Temp " give "topicid7_temp". The underscore ends the id, so a filter
// for topic 7 does not match records of topic 71.
std::string SubStreamFilter(int topicid, std::string_view name) {
  return "topicid" + std::to_string(topicid) + "_" +
         algoutils::ToLower(algoutils::TrimBlanks(name));
}

namespace {

// Changes A to Z only; other bytes, such as those of UTF-8 letters, are compared as they are.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text holds `lower` (in lower case) in any case, without a
// lower-case copy of the text (a window's records).
bool HoldsInAnyCase(std::string_view text, std::string_view lower) {
  // Only the text's side is lowered, so a capital letter left in `lower` would never match.
  return std::search(text.begin(), text.end(), lower.begin(), lower.end(),
                     [](char a, char b) { return LowerAscii(a) == b; }) != text.end();
}

}  // namespace

bool SubStreamMatched(const std::string& filter, const std::string& records) {
  const std::string lower = algoutils::ToLower(filter);
  // A filter for topic id -1001 matches whatever the records hold, even none.
  // EnvelopeOrder::Advance passes an empty string to learn whether the filter alone is enough.
  return lower.find("topicid-1001_") != std::string::npos || HoldsInAnyCase(records, lower);
}

bool SubStreamMatched(const std::string& filter, const std::vector<std::string>& parts) {
  const std::string lower = algoutils::ToLower(filter);
  if (lower.find("topicid-1001_") != std::string::npos) return true;
  // Each part is searched on its own, so a filter split across two parts is not found; parts hold
  // whole records, which keeps this equal to searching them joined.
  return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return HoldsInAnyCase(p, lower); });
}

std::string StreamElementHead(std::string_view name, int64_t lastoffset) {
  return "{\"StreamTopicDetails\":{\"StreamTopic\":" + algoutils::JsonQuote(name) +
         ",\"LastOffset\":" + std::to_string(lastoffset) + ",\"TopicReads\":[";
}

namespace {

// One {"StreamTopicDetails":{...}} object appended to `out`, its records the
// pieces in order (without the final ","); each piece is released once it is
// copied.
void AppendStreamElement(std::string& out, const sname& r, std::vector<std::string>& pieces) {
  out += StreamElementHead(r.topic, r.lastoffset);
  // Starts past the end, meaning that no piece has records, so back() below is never called on an
  // empty piece. For "a,", "b," and "" it ends at 1, and the list becomes "a,b".
  size_t last = pieces.size();
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].empty()) last = i;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view records = pieces[i];
    if (i == last && records.back() == ',') records.remove_suffix(1);
    out += records;
    // Swapping with an empty string frees the memory, where clear() may keep the capacity;
    // otherwise pieces and envelope would both be held in full.
    std::string().swap(pieces[i]);
  }
  out += "]}}";
}

void AppendStreamElement(std::string& out, sname& r) {
  std::vector<std::string> one;
  // Moves the records out, so the result's topic and offset are still good afterwards but its
  // jsonb is not.
  one.push_back(std::move(r.jsonb));
  AppendStreamElement(out, r, one);
}

void AppendStreamElement(std::string& out, PartedStream& r) { AppendStreamElement(out, r.result, r.parts); }

// An estimate for reserve() only. The fixed text with the name's quotes takes 71 characters, which
// leaves 9 of the 80 for the offset's digits and a joining comma; longer offsets or escaped names
// just make the string grow.
size_t ElementSize(const sname& r) { return r.jsonb.size() + r.topic.size() + 80; }
size_t ElementSize(const PartedStream& r) {
  size_t n = ElementSize(r.result);
  for (const auto& p : r.parts) n += p.size();
  return n;
}

template <class Result>
std::string BuildEnvelope(std::vector<Result> results) {
  // The sizes are added up before the first append, because appending empties the records they are
  // taken from.
  size_t total = 0;
  for (const Result& r : results) total += ElementSize(r);
  std::string out;
  out.reserve(total);
  for (Result& r : results) {
    // An element is never empty text, so an empty `out` means that this is the first one.
    if (!out.empty()) out += ',';
    AppendStreamElement(out, r);
  }
  return out;
}

template <class Result>
std::vector<std::string> BuildElements(std::vector<Result> results) {
  // Element i belongs to result i, also when that result has no records: its TopicReads is then an
  // empty list.
  std::vector<std::string> out(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    out[i].reserve(ElementSize(results[i]));
    AppendStreamElement(out[i], results[i]);
  }
  return out;
}

}  // namespace

std::string BuildStreamEnvelope(std::vector<sname> results) { return BuildEnvelope(std::move(results)); }
std::string BuildStreamEnvelope(std::vector<PartedStream> results) { return BuildEnvelope(std::move(results)); }

std::vector<std::string> BuildStreamElements(std::vector<sname> results) { return BuildElements(std::move(results)); }
std::vector<std::string> BuildStreamElements(std::vector<PartedStream> results) {
  return BuildElements(std::move(results));
}

void AddStreamEnvelope(algoutils::RunningExcerpt& out, const std::vector<const sname*>& results) {
  // A flag rather than a look at `out`, which may already hold text from before this call.
  bool first = true;
  for (const sname* r : results) {
    if (!first) out.Add(",");
    first = false;
    std::string_view records = r->jsonb;
    // Shortens the view, not the caller's jsonb. The pointers are followed unchecked, so none may
    // be null.
    if (!records.empty() && records.back() == ',') records.remove_suffix(1);
    out.Add(StreamElementHead(r->topic, r->lastoffset));
    out.Add(records);
    out.Add("]}}");
  }
}

std::string BuildTrainingEnvelope(int64_t lastoffset, const std::string& consumerid,
                                  const std::string& generated, int64_t generatedunixtime,
                                  std::string_view entries) {
  // The entries "a":1,"b":2, become {"a":1,"b":2}, and no entries give {}. They are copied
  // unquoted, so they must already be valid JSON pairs.
  if (!entries.empty() && entries.back() == ',') entries.remove_suffix(1);
  std::string out = "{\"LastOffset\":" + std::to_string(lastoffset) +
                    ",\"Consumerid\":" + algoutils::JsonQuote(consumerid) +
                    ",\"Generated\":" + algoutils::JsonQuote(generated) +
                    ",\"Generatedunixtime\":" + std::to_string(generatedunixtime) +
                    ",\"TopicReads\":{";
  out += entries;
  out += "}}";
  return out;
}

}  // namespace streamreader
