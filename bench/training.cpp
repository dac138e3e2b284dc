// The training dataset builder on 10 variables of about 500 records each
// (counts differ, so realignment runs), beside parsing the same envelope with
// nlohmann::json alone, in the same run. Two envelope shapes: the training
// worker's one snapshot, and a join topic's 100 snapshots of 5 records per
// stream. Target: at most 3x the plain parse for each shape. A dataset built
// without its realigned data, or an envelope the plain parse refuses, is a
// wrong result.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "algoutils/logline.h"
#include "gbenchverdict.h"
#include "zento/training/datasetbuilder.h"

namespace {

constexpr int kVariables = 10;

std::string Record(int variable, int i) {
  const std::string value = std::to_string(20 + (i * 7 + variable * 13) % 97) + "." +
                            std::to_string(i % 100);
  // Half the values arrive as JSON strings, as producers send them.
  const std::string hyper = i % 2 == 0 ? "\"" + value + "\"" : value;
  return R"({"hyperprediction":)" + hyper + R"(,"Topic":"topicid3_var)" + std::to_string(variable) +
         R"(","Type":"External","ProducerId":"ProducerId-KJW-0123456789abcdefghijklmnopqrst",)"
         R"("TimeStamp":"2026-03-01 10:00:00","Unixtime":)" +
         std::to_string(1772359200000000000LL + i * 1000003LL) +
         R"(,"kafkakey":"KJW-abcdefghijklmnopqrstuvwxyz0123","Identifier":"pump-7"})";
}

std::string Stream(int variable, int first, int count) {
  std::string s = R"({"StreamTopicDetails":{"StreamTopic":"joined","LastOffset":)" +
                  std::to_string(first + count) + R"(,"TopicReads":[)";
  for (int i = first; i < first + count; ++i) s += (i > first ? "," : "") + Record(variable, i);
  return s + "]}}";
}

// Variable v holds 500 - 3v records in all.
int Count(int variable) { return 500 - 3 * variable; }

std::string OneSnapshot() {
  std::string e = R"({"Consumerid": "StreamConsumer_Topicid3","LastOffset": 0,"TopicReads": {"topicid3_Dataset_-1_-1":[)";
  for (int v = 0; v < kVariables; ++v) e += (v ? "," : "") + Stream(v, 0, Count(v));
  return e + "]}}";
}

std::string HundredSnapshots() {
  std::string e = R"({"Consumerid":"c","LastOffset":0,"TopicReads":{)";
  for (int s = 0; s < 100; ++s) {
    e += (s ? "," : "") + std::string(R"("topicid3_Dataset_0_)") + std::to_string(1000 + s) + "\":[";
    for (int v = 0; v < kVariables; ++v) {
      // The last snapshots lack a few records of the later variables.
      const int count = s * 5 + 5 <= Count(v) ? 5 : 0;
      e += (v ? "," : "") + Stream(v, s * 5, count);
    }
    e += "]";
  }
  return e + "}}";
}

zento::training::DatasetArgs Args() {
  zento::training::DatasetArgs a;
  a.dependentvariable = "topicid3_var0";
  for (int v = 1; v < kVariables; ++v) {
    a.independentvariables += (v > 1 ? "," : "") + std::string("topicid3_var") + std::to_string(v);
  }
  a.consumer = "StreamConsumer";
  a.producer = "StreamProducer";
  a.hostport = "127.0.0.1:9092";
  a.topicid = 3;
  return a;
}

const std::string& Envelope(int64_t shape) {
  static const std::string one = OneSnapshot();
  static const std::string hundred = HundredSnapshots();
  return shape == 0 ? one : hundred;
}

void BM_PlainParse(benchmark::State& state) {
  const std::string& envelope = Envelope(state.range(0));
  if (nlohmann::json::parse(envelope, nullptr, false).is_discarded()) {
    state.SkipWithError("the plain parse refuses the envelope");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(envelope, nullptr, false));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(envelope.size()));
}
BENCHMARK(BM_PlainParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Parsejsonfortraining(benchmark::State& state) {
  const std::string& envelope = Envelope(state.range(0));
  const zento::training::DatasetArgs args = Args();
  for (auto _ : state) {
    auto built = zento::training::parsejsonfortraining(envelope, args);
    if (!built.ok() || built->document.find("OriginalData") == std::string::npos) {
      state.SkipWithError("the dataset was not built with realignment");
      return;
    }
    benchmark::DoNotOptimize(built->document.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(envelope.size()));
}
BENCHMARK(BM_Parsejsonfortraining)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The builder's log lines would drown the figures.
  algoutils::log::SetSink([](std::string_view) {});
  verdict::KeptTimes kept;
  verdict::RunBenchmarks(&argc, argv, kept);
  verdict::Targets targets;
  for (const char* shape : {"0", "1"}) {
    const double base = kept.Seconds(std::string("BM_PlainParse/") + shape);
    const double built = kept.Seconds(std::string("BM_Parsejsonfortraining/") + shape);
    if (base > 0 && built > 0) {
      const char* name = shape[0] == '0' ? "one snapshot" : "100 snapshots";
      std::printf("%s: parsejsonfortraining %.2f ms, plain parse %.2f ms\n", name, built * 1e3, base * 1e3);
      targets.AtMost(std::string(name) + ": parsejsonfortraining over the plain parse", built / base, 3, "x");
    }
  }
  return targets.Finish();
}
