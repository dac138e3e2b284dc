#include "streamreader/envelope.h"

#include "algoutils/json.h"
#include "algoutils/textsplit.h"

namespace streamreader {

std::optional<ReadOption> TopicReadOption(int option) {
  switch (option) {
    case 0: return ReadOption{"StreamConsumer", 0, ""};
    case 1: return ReadOption{"StreamConsumerpred", 0, ""};
    case 2: return ReadOption{"StreamConsumerpred2", 0, ""};
    case 3: return ReadOption{"StreamConsumerpred3", 0, ""};
    case 4: return ReadOption{"StreamConsumerpred3", 0, "preprocessproducetotopicstream"};
    case 5: return ReadOption{"StreamConsumerpred5", 0, "preprocessproducetotopicstream"};
    case -77: return ReadOption{"StreamConsumerrtms", -77, "preprocessproducetotopicstream"};
    default: return std::nullopt;
  }
}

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

std::string SubStreamFilter(int topicid, std::string_view name) {
  return "topicid" + std::to_string(topicid) + "_" +
         algoutils::ToLower(algoutils::TrimBlanks(name));
}

bool SubStreamMatched(const std::string& filter, const std::string& records) {
  const std::string lower = algoutils::ToLower(filter);
  return lower.find("topicid-1001_") != std::string::npos ||
         algoutils::ToLower(records).find(lower) != std::string::npos;
}

namespace {

// One {"StreamTopicDetails":{...}} object appended to `out`; the record list
// is released once it is copied.
void AppendStreamElement(std::string& out, sname& r) {
  out += "{\"StreamTopicDetails\":{\"StreamTopic\":";
  out += algoutils::JsonQuote(r.topic);
  out += ",\"LastOffset\":";
  out += std::to_string(r.lastoffset);
  out += ",\"TopicReads\":[";  // the records without their final ","
  std::string_view records = r.jsonb;
  if (!records.empty() && records.back() == ',') records.remove_suffix(1);
  out += records;
  out += "]}}";
  std::string().swap(r.jsonb);
}

size_t ElementSize(const sname& r) { return r.jsonb.size() + r.topic.size() + 80; }

}  // namespace

std::string BuildStreamEnvelope(std::vector<sname> results) {
  size_t total = 0;
  for (const sname& r : results) total += ElementSize(r);
  std::string out;
  out.reserve(total);
  for (sname& r : results) {
    if (!out.empty()) out += ',';
    AppendStreamElement(out, r);
  }
  return out;
}

std::vector<std::string> BuildStreamElements(std::vector<sname> results) {
  std::vector<std::string> out(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    out[i].reserve(ElementSize(results[i]));
    AppendStreamElement(out[i], results[i]);
  }
  return out;
}

std::string BuildTrainingEnvelope(int64_t lastoffset, const std::string& consumerid,
                                  const std::string& generated, int64_t generatedunixtime,
                                  std::string_view entries) {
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
