/*
 * Turns a window of one stream's records into a preprocessed message, or into one message per
 * value when the statistic is raw. The public overloads lead into one another, from text to parsed
 * JSON to a RecordIndex to a window, and end in RunKernel. There the window is put in time order,
 * ComputeStatistic does the calculation, and the message head is filled from the call, the window
 * and the result. The kind of kernel decides on names, on how records are collected and on a few
 * fields of the head.
 */
#include "preprocesskernels/kernel.h"

#include "algoutils/cleandata.h"
#include "algoutils/clock.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/sorting.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "algoutils/topicids.h"
#include "gentoken/gentoken.h"
#include "preprocesskernels/message.h"
#include "preprocesskernels/statistic.h"

namespace preprocesskernels {

namespace au = algoutils;
namespace log = algoutils::log;

namespace {

// The name appears in log lines and is also passed to ComputeStatistic and ReadPreprocessDocument.
// The switch has no default, so compilers can warn when a new kind is not handled.
const char* OpName(KernelKind kind) {
  switch (kind) {
    case KernelKind::kStream: return "dopreprocessing";
    case KernelKind::kArray: return "dopreprocessingarray";
    case KernelKind::kCustomJson: return "dopreprocessingcustomjson";
  }
  return "";
}

// -999 is the one value that means no topic id; 0 and other negative numbers count as ids.
bool HasTopicId(const KernelCall& call) { return call.topicid != -999; }

// "Topic" of the message.
std::string TopicOf(KernelKind kind, const KernelCall& call, const std::string& label) {
  // With id 5, stream "temp" and label "Avg", a custom JSON call gives
  // "topicid5_temp_preprocessed_Avg" and the other kinds "temp_preprocessed_Avg". Without an id
  // the name is the main topic for custom JSON and the bare stream otherwise.
  if (kind == KernelKind::kCustomJson) {
    return HasTopicId(call) ? "topicid" + std::to_string(call.topicid) + "_" + call.stream +
                                  "_preprocessed_" + label
                            : call.maintopic;
  }
  return HasTopicId(call) ? call.stream + "_preprocessed_" + label : call.stream;
}

// The stream name the kernel returns.
std::string StreamNameOf(KernelKind kind, const KernelCall& call, const std::string& label) {
  // Has no topicid prefix for any kind, so for custom JSON calls with an id this name differs from
  // the topic written in the message.
  if (HasTopicId(call)) return call.stream + "_preprocessed_" + label;
  return kind == KernelKind::kCustomJson ? call.stream : "";
}

std::string ValuesLine(const std::vector<double>& values) {
  std::string line = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ' ';
    line += au::FormatShortest(values[i]);
  }
  return line + "]";
}

Tail MsgIdTail(const std::vector<std::string>& msgids) {
  std::string items;
  for (const std::string& item : au::Countdupes(msgids)) {
    if (!items.empty()) items += ',';
    // Cleaning comes before quoting, so that it cannot touch the quotes and escapes JsonQuote
    // adds. The result is a bare comma-separated list without brackets.
    items += au::JsonQuote(au::cleanData(item));
  }
  return {"MsgIdData", items};
}

KernelOutput RunKernel(KernelKind kind, const StreamWindow& window, const KernelCall& call,
                       const CustomJsonWindow* custom) {
  // Storage handed to InTimeOrder for a sorted copy. It has to live as long as w, which is used to
  // the end of this method.
  StreamWindow ordered;
  const StreamWindow& w = InTimeOrder(window, ordered);
  const std::string op = OpName(kind);
  if (kind != KernelKind::kCustomJson) log::Verbose(op + " for Topic=" + call.stream);
  KernelOutput out;
  const auto now = au::SystemClock().now();
  // Made before the early returns, so a result without a message still carries a key.
  out.key = gentoken::GenerateRandomStringConsumer(30);
  const std::string timestamp = au::LocalDateTime(now);

  // Stops only when both lists are short: one number with two texts goes on. The keyword
  // "consistency", in any letter case, is tried even on fewer records.
  if (w.values.size() < 2 && w.value_texts.size() < 2 && au::ToLower(call.keyword) != "consistency") {
    return out;
  }
  // The guard saves formatting the whole window when verbose logging is off.
  if (log::VerboseEnabled()) {
    std::string qztid =
        kind == KernelKind::kArray ? "" : " (QZTID=" + std::to_string(call.topicid) + ")";
    log::Verbose(op + " Here is the Array for Preprocessing " + call.keyword + " for Topic=" +
                 call.stream + qztid + ": ");
    log::VerboseValue(ValuesLine(w.values));
  }

  const au::ValueRangeMap range =
      call.condition.empty() ? au::ValueRangeMap{} : au::formatforpreprocessing(call.condition);
  const StatisticInput in{w,  range, call.stream, op, call.stream,
                          custom != nullptr ? &custom->latlonguid : nullptr,
                          custom != nullptr ? &custom->latlonguser : nullptr};
  std::optional<Statistic> stat = ComputeStatistic(call.keyword, kind, in);
  // No statistic means no message: the caller gets the key alone, as for a window that is too
  // short.
  if (!stat) return out;

  MessageHead head;
  if (HasTopicId(call)) head.maintopic = call.maintopic;
  head.producerid = kind == KernelKind::kCustomJson ? "customjson" : call.producerid;
  head.timestamp = timestamp;
  head.preprocesstype = stat->label;
  std::vector<int64_t> times = w.times;  // sorted in place by the window helper
  head.window = au::Gettimewindow(times);
  head.conditions = call.condition;
  head.identifier = w.identifier;
  head.preprocessidentifier = call.identifier;
  head.numberofmessages = w.record_count;
  head.topic = TopicOf(kind, call, stat->label);

  if (stat->raw) {
    // One message per value, each with its own key and time.
    if (kind == KernelKind::kCustomJson) head.identifier.clear();
    const std::string streamname = StreamNameOf(kind, call, stat->label);
    for (double v : w.values) {
      std::optional<std::string> value = Fixed(v, 3);
      // A value that Fixed cannot turn into text is skipped and uses up no key. The head is reused
      // between values; only value, key and time change.
      if (!value) continue;
      head.hyperprediction = *value;
      head.kafkakey = gentoken::GenerateRandomStringConsumer(30);
      head.unixtime = au::UnixNanos();
      out.raw.push_back({head.kafkakey, BuildPreprocessedMessage(head, {}), streamname});
      // Overwritten on each pass, so the result ends with the key and stream name of the last
      // message. If every value was skipped, the key made at the start remains.
      out.key = head.kafkakey;
      out.streamname = streamname;
    }
    // Raw results leave here, so they carry no data age and no tails, even when raw data output
    // was asked for.
    return out;
  }

  head.hyperprediction = stat->value;
  // The same key goes into the message and the result, so the caller can match the two.
  head.kafkakey = out.key;
  head.unixtime = au::UnixNanos();
  head.dataage = stat->dataage;
  // Moved out because the statistic's tails are not needed again; its label is untouched and still
  // read below.
  std::vector<Tail> tails = std::move(stat->tails);
  // Only the value 1 turns this on. The statistic's own tails come first, then the raw values,
  // then the message ids, which only a custom JSON call can bring.
  if (call.rawdataoutput == 1) {
    tails.push_back(RawDataTail(w.value_texts));
    if (custom != nullptr && !custom->msgids.empty()) tails.push_back(MsgIdTail(custom->msgids));
  }
  out.message = BuildPreprocessedMessage(head, tails);
  out.streamname = StreamNameOf(kind, call, stat->label);
  return out;
}

au::Result<KernelOutput> FromText(KernelKind kind, std::string_view document,
                                  const KernelCall& call) {
  au::Result<nlohmann::json> parsed = au::ReadPreprocessDocument(document, OpName(kind));
  if (!parsed.ok()) return parsed.error();
  // Any kind but kArray takes the stream path, so this helper fits only the two kinds its callers
  // pass.
  return kind == KernelKind::kArray ? dopreprocessingarray(*parsed, call)
                                    : dopreprocessing(*parsed, call);
}

}  // namespace

KernelOutput dopreprocessing(const RecordIndex& records, const KernelCall& call) {
  return RunKernel(KernelKind::kStream, CollectWindow(records, call.stream), call, nullptr);
}

KernelOutput dopreprocessing(const StreamWindow& window, const KernelCall& call) {
  // The given window need not be sorted, since RunKernel puts it in time order.
  return RunKernel(KernelKind::kStream, window, call, nullptr);
}

KernelOutput dopreprocessingarray(const RecordIndex& records, const KernelCall& call) {
  // Unlike the stream kernel, collecting also takes the topic id into account.
  return RunKernel(KernelKind::kArray, CollectArrayWindow(records, call.stream, call.topicid),
                   call, nullptr);
}

KernelOutput dopreprocessing(const nlohmann::json& document, const KernelCall& call) {
  // The index is built anew for this one call. To run several kernels on one document, build a
  // RecordIndex once and use the overload that takes it.
  return dopreprocessing(RecordIndex(document), call);
}

KernelOutput dopreprocessingarray(const nlohmann::json& document, const KernelCall& call) {
  return dopreprocessingarray(RecordIndex(document), call);
}

au::Result<KernelOutput> dopreprocessing(std::string_view document, const KernelCall& call) {
  // The text overloads return a Result because reading the document can fail; the others give a
  // KernelOutput directly.
  return FromText(KernelKind::kStream, document, call);
}

au::Result<KernelOutput> dopreprocessingarray(std::string_view document, const KernelCall& call) {
  return FromText(KernelKind::kArray, document, call);
}

KernelOutput dopreprocessingcustomjson(const KernelCall& call, const CustomJsonWindow& in) {
  // The input is passed twice: its window as the data, and its address for the location lists and
  // message ids that the other kinds lack.
  return RunKernel(KernelKind::kCustomJson, in.window, call, &in);
}

}  // namespace preprocesskernels
