#include "zento/customjson/message.h"

#include <cmath>
#include <ctime>

#include "algoutils/cleandata.h"
#include "algoutils/json.h"
#include "algoutils/jsonpath.h"

namespace zento::customjson {
namespace {

namespace au = algoutils;

std::string Stamp(const std::tm& tm) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::string RecordKey(std::string_view topic, const au::jsonpath::Value& record, std::optional<size_t> part) {
  std::string key = std::string(topic) + "/" + record.Get("Partition").Text() + "_" + record.Get("Offset").Text();
  if (part) key += "#" + std::to_string(*part);
  return key;
}

std::string BuildConditionMessage(const ConditionMessage& m, std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{}, utc{};
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  // The records go in as the path reader writes them, so that every number
  // keeps its text (an id of twenty digits is no double); the rest of the
  // message is built by the JSON writer around them.
  std::string payload;
  size_t count = 1;
  if (m.records) {
    payload = "[";
    for (const auto& r : *m.records) {
      if (payload.size() > 1) payload += ',';
      auto parsed = au::jsonpath::Document::Parse(r);
      payload += parsed.ok() ? parsed->Root().Raw() : au::JsonQuote(au::cleanData(r));
    }
    payload += ']';
    count = m.records->size();
  } else {
    payload = au::JsonQuote(au::cleanData(m.record));
  }
  au::OJson out = au::OJson::object();
  out["Payload"] = nullptr;  // its place, filled below
  out["Computedvalue"] = au::JsonNumber(std::round(m.computed * 100) / 100);
  out["Payloadcount"] = count;
  out["Condition"] = m.condition;
  out["Kafkakey"] = m.kafkakey;
  out["Kakfatopic"] = m.topic;
  out["QZTUnixtimestamp"] = m.checked_at;
  out["QZTGeneratedOn"] = Stamp(local);
  out["kakfkacluster"] = m.cluster;
  out["SourceTopic"] = m.sourcetopic;
  out["GMTTIME"] = Stamp(utc);
  out["QZTServerTimezone"] = local.tm_zone != nullptr ? local.tm_zone : "";
  out["UTCOffset"] = local.tm_gmtoff;
  constexpr std::string_view kPlace = R"({"Payload":null)";
  const std::string rest = au::DumpJson(out);
  std::string text = R"({"Payload":)";
  text += payload;
  text.append(rest, kPlace.size());
  return text;
}

}  // namespace zento::customjson
