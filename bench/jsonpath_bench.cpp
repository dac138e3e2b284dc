// The path reader over a window of 10,000 records of about 300 bytes, beside
// parsing the same window with nlohmann::json alone. Target: path lookups on
// a parsed document add under 20% to the parse time. Each record's paths and
// the window's queries are checked against what the fixture wrote first.
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algoutils/jsonpath.h"
#include "gbenchverdict.h"

namespace {
using algoutils::jsonpath::Document;

constexpr int kRecords = 10000;

std::string Record(int i) {
  std::string r = R"({"Topic":"topicid7_pump)" + std::to_string(i % 5) + R"(","hyperprediction":")" +
                  std::to_string(100 + i % 37) + R"(.25","Type":"External","Unixtime":)" +
                  std::to_string(1700000000000000000LL + i * 1000003LL) +
                  R"(,"TimeStamp":"2026-03-01T10:00:00.123Z","dev":{"id":"d)" + std::to_string(i % 50) +
                  R"(","site":"north","lat":45.1,"lon":7.6},"kind":"temperature","tags":["a","b"],)"
                  R"("Offset":)" + std::to_string(i) + R"(,"Partition":)" + std::to_string(i % 3) +
                  R"(,"Consumerid":"KJW-0123456789abcdefghij"})";
  return r;
}

const std::vector<std::string>& Window() {
  static const std::vector<std::string> window = [] {
    std::vector<std::string> w;
    for (int i = 0; i < kRecords; ++i) w.push_back(Record(i));
    return w;
  }();
  return window;
}

const char* const kPaths[] = {"Topic", "dev.id", "hyperprediction", "Unixtime", "TimeStamp", "tags.#"};

void SetBytes(benchmark::State& state) {
  int64_t bytes = 0;
  for (const auto& r : Window()) bytes += static_cast<int64_t>(r.size());
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["record_bytes"] = static_cast<double>(bytes) / kRecords;
}

std::string WindowDocument();

// What every record and the window's queries must read; a reader that is
// fast because it reads wrong fails here.
void CheckReads(const Document& window) {
  for (int i = 0; i < kRecords; ++i) {
    auto doc = Document::Parse(Window()[static_cast<size_t>(i)]);
    verdict::Check(doc.ok(), "record " + std::to_string(i) + " does not parse");
    const std::string expected[] = {"topicid7_pump" + std::to_string(i % 5), "d" + std::to_string(i % 50),
                                    std::to_string(100 + i % 37) + ".25",
                                    std::to_string(1700000000000000000LL + i * 1000003LL),
                                    "2026-03-01T10:00:00.123Z", "2"};
    for (size_t p = 0; p < std::size(kPaths); ++p) {
      const std::string got = doc->Get(kPaths[p]).Text();
      verdict::Check(got == expected[p], "record " + std::to_string(i) + " path " + kPaths[p] + " reads \"" + got +
                                             "\", not \"" + expected[p] + "\"");
    }
  }
  // A device holds every 50th record, all of one pump.
  auto device = window.Get(R"(StreamTopicDetails.TopicReads.#(dev.id=="d7")#)");
  verdict::ExpectCount(device.Get(R"(#(Topic%"*pump2")#.hyperprediction)").Size(), kRecords / 50,
                       "hyperpredictions of device d7's pump2 records");
  verdict::ExpectCount(window.Get("StreamTopicDetails.TopicReads.#.Offset").Size(), kRecords, "offsets of the window");
}

void BM_ParseNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& r : Window()) benchmark::DoNotOptimize(nlohmann::json::parse(r, nullptr, false));
  }
  SetBytes(state);
}
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);

void BM_ParseDocument(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& r : Window()) benchmark::DoNotOptimize(Document::Parse(r).ok());
  }
  SetBytes(state);
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);

// What a record walk does: parse once, then read six paths and their texts.
void BM_ParseDocumentAndReadPaths(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& r : Window()) {
      auto doc = Document::Parse(r);
      for (const char* p : kPaths) benchmark::DoNotOptimize(doc->Get(p).Text());
    }
  }
  SetBytes(state);
}
BENCHMARK(BM_ParseDocumentAndReadPaths)->Unit(benchmark::kMillisecond);

// The lookups alone, on documents parsed beforehand: the cost that the
// reader adds to parsing.
void BM_ReadPathsOnParsedDocuments(benchmark::State& state) {
  std::vector<Document> docs;
  for (const auto& r : Window()) docs.push_back(*Document::Parse(r));
  for (auto _ : state) {
    for (const auto& doc : docs) {
      for (const char* p : kPaths) benchmark::DoNotOptimize(doc.Get(p).Text());
    }
  }
  SetBytes(state);
}
BENCHMARK(BM_ReadPathsOnParsedDocuments)->Unit(benchmark::kMillisecond);

std::string WindowDocument() {
  std::string doc = R"({"StreamTopic":"t","StreamTopicDetails":{"TopicReads":[)";
  for (int i = 0; i < kRecords; ++i) {
    if (i > 0) doc += ',';
    doc += Window()[static_cast<size_t>(i)];
  }
  return doc + "]}}";
}

void BM_ParseWindowDocument(benchmark::State& state) {
  std::string text = WindowDocument();
  for (auto _ : state) benchmark::DoNotOptimize(Document::Parse(text).ok());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseWindowDocument)->Unit(benchmark::kMillisecond);

// The device query and a subtopic query over the parsed window.
void BM_WindowQueries(benchmark::State& state) {
  auto doc = Document::Parse(WindowDocument());
  for (auto _ : state) {
    auto device = doc->Get(R"(StreamTopicDetails.TopicReads.#(dev.id=="d7")#)");
    benchmark::DoNotOptimize(device.Get(R"(#(Topic%"*pump2")#.hyperprediction)").Size());
    benchmark::DoNotOptimize(doc->Get("StreamTopicDetails.TopicReads.#.Offset").Size());
  }
}
BENCHMARK(BM_WindowQueries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto window = Document::Parse(WindowDocument());
  verdict::Check(window.ok(), "the window document does not parse");
  CheckReads(*window);
  verdict::KeptTimes kept;
  verdict::RunBenchmarks(&argc, argv, kept);
  verdict::Targets targets;
  const double parse = kept.Seconds("BM_ParseDocument");
  const double lookups = kept.Seconds("BM_ReadPathsOnParsedDocuments");
  if (parse > 0 && lookups > 0) {
    targets.AtMost("path lookups on parsed documents, share of the parse time", 100 * lookups / parse, 20, "%");
  }
  return targets.Finish();
}
