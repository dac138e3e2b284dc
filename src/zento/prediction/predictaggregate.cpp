/*
 * Reduces the predictions of several models for one input row to the messages to publish. The
 * inputs are sorted by id and parsed into entries that pair the JSON with its number. The mode
 * then decides: tag and return every message, pick one by rank, or compute a figure and attach it
 * to the last message. Tids and Tidcount cover the entries that could be parsed, not the models
 * that were asked.
 */
#include "zento/prediction/predictaggregate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algoutils/errors.h"
#include "algoutils/json.h"
#include "algoutils/numtext.h"
#include "algoutils/stats.h"

namespace zento::prediction {
namespace {

using algoutils::OJson;

struct Entry {
  int64_t topicid = 0;
  OJson message;
  double prediction = 0;
};

// "Hyperprediction" as a number or a text holding one; else 0.
double PredictionOf(const OJson& message) {
  // The fallback 0 is a value like any other: the entry stays in and takes part in ranking, mean
  // and trend.
  auto it = message.find("Hyperprediction");
  if (it == message.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return algoutils::ReadFloat(it->get<std::string>()).value_or(0);
  return 0;
}

std::string KeyOf(const OJson& message) {
  auto it = message.find("kafkakey");
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void Append(OJson& object, const char* key, OJson value) {
  // Erasing first moves the member to the end; plain assignment would keep an existing one at its
  // old position.
  object.erase(key);
  object[key] = std::move(value);
}

std::string Fixed5(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.5f", value);
  return buf;
}

algoutils::Error Empty() {
  return algoutils::Error{algoutils::BadRequestErrc::kInvalidValue, "Processed JSON is empty"};
}

// The base with "Processtype", "Calculated" (when given), "Tids", "Tidcount".
AggregatedMessage Aggregated(OJson base, const char* processtype, std::optional<double> calculated,
                             const std::string& tids, size_t count) {
  for (const char* key : {"Processtype", "Calculated", "Tids", "Tidcount"}) base.erase(key);
  Append(base, "Processtype", processtype);
  std::string text = algoutils::DumpJson(base);
  // Processtype has just been added, so the object is not empty and the members appended as text
  // can start with a comma.
  text.pop_back();  // the closing brace: the members below follow
  if (calculated) {
    // Five decimals as the consumers of these messages read them; the JSON
    // writer would write the shortest form instead.
    const double v = std::isfinite(*calculated) ? *calculated : algoutils::kCannotCompute;
    // JSON has no spelling for NaN or infinity, so a non-finite result is written as
    // kCannotCompute. A mean of 2.5 comes out as 2.50000.
    text += ",\"Calculated\":" + Fixed5(v);
  }
  text += ",\"Tids\":" + algoutils::JsonQuote(tids) + ",\"Tidcount\":" + std::to_string(count) + "}";
  return {KeyOf(base), std::move(text)};
}

}  // namespace

bool KnownProcesstype(std::string_view p) {
  return p == "max" || p == "min" || p == "median" || p == "avg" || p == "trend" || p == "all";
}

algoutils::Result<std::vector<AggregatedMessage>> AggregatePredictions(
    std::vector<ModelPrediction> predictions, std::string_view processtype) {
  if (!KnownProcesstype(processtype)) return Empty();
  std::sort(predictions.begin(), predictions.end(),
            [](const ModelPrediction& a, const ModelPrediction& b) { return a.topicid < b.topicid; });
  std::vector<Entry> entries;
  for (ModelPrediction& p : predictions) {
    if (p.message.empty()) continue;
    auto parsed = algoutils::ParseJson(p.message);
    if (!parsed.ok() || !parsed->is_object()) continue;
    // Has to be read before the next line moves the parsed object away.
    const double prediction = PredictionOf(*parsed);
    entries.push_back({p.topicid, std::move(*parsed), prediction});
  }
  if (entries.empty()) return Empty();

  std::vector<AggregatedMessage> out;
  if (processtype == "all") {
    for (Entry& e : entries) {
      Append(e.message, "Processtype", "All");
      out.push_back({KeyOf(e.message), algoutils::DumpJson(e.message)});
    }
    return out;
  }
  std::string tids;
  std::vector<double> values;
  for (const Entry& e : entries) {
    tids += (tids.empty() ? "" : ",") + std::to_string(e.topicid);
    values.push_back(e.prediction);
  }
  const size_t n = entries.size();
  if (processtype == "max" || processtype == "min" || processtype == "median") {
    // Stable: equal predictions keep ascending ids, so the lowest id wins.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return values[a] < values[b]; });
    // The median is an existing message, not an average of two: with four entries n / 2 is 2, the
    // third smallest. For max, predictions 5, 9, 9 give the order 0, 1, 2, and the search for the
    // largest value stops at index 1, the lower id.
    size_t pick = order[n / 2];
    const char* name = "Median";
    if (processtype == "min") {
      pick = order.front();
      name = "Min";
    } else if (processtype == "max") {
      // The first of the largest.
      pick = *std::find_if(order.begin(), order.end(),
                           [&](size_t i) { return values[i] == values[order.back()]; });
      name = "Max";
    }
    out.push_back(Aggregated(std::move(entries[pick].message), name, std::nullopt, tids, n));
    return out;
  }
  double calculated = 0;
  if (processtype == "avg") {
    double sum = 0;
    for (double v : values) sum += v;
    calculated = sum / static_cast<double>(n);
  } else {
    // Linreg gets the numbers alone, so the trend follows their position in the list and gaps
    // between ids have no effect.
    calculated = algoutils::Linreg(values);
  }
  // The message of the highest id is the carrier: its own Hyperprediction stays as it was and the
  // result goes into Calculated. Predictions 1, 2 and 6 give an average of 3.00000.
  out.push_back(Aggregated(std::move(entries.back().message),
                           processtype == "avg" ? "Avg" : "Trend", calculated, tids, n));
  return out;
}

}  // namespace zento::prediction
