// One "/createtrainingdata" call over a join topic of 100 snapshots (10
// variables x 5 records each), from the request to the dataset published and
// answered, beside the training stream reader alone reading the same window
// in the same run. Target: the ratio of the bests at most 1.3. The read must
// hold each snapshot once at its offset, as written, and each call must
// answer its dataset and publish it once. Usage: bench_training_route [BROKER] (default:
// $ZENTO_TEST_KAFKA); run by hand against scripts/kafka.sh's broker, in a
// scratch folder with its own registry.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/mallocarenas.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "streamreader/training.h"
#include "zento/counterstore.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "routebench.h"

namespace {

// Also the maxrows of the request and the row count given to the reader, so both sides cover the
// whole topic.
constexpr int kSnapshots = 100;
constexpr int kVariables = 10;
constexpr int kRecords = 5;  // per variable and snapshot
// An odd count, so that the middle element after sorting is the true median.
constexpr int kRounds = 7;
// Written to admin.tok in the scratch folder and sent as the request's zentotoken; the two must
// agree.
constexpr const char* kAdmin = "bench-admin-token-0123456789";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The record depends on its arguments alone. Variable 2 with n = 8 gives 20 + (56 + 26) % 97 = 102
// and the fraction 8, so the string "102.8".
std::string Record(int variable, long long n) {
  return R"({"hyperprediction":")" + std::to_string(20 + (n * 7 + variable * 13) % 97) + "." +
         std::to_string(n % 100) + R"(","Topic":"var)" + std::to_string(variable) +
         R"(","Type":"External","TimeStamp":"2026-03-01 10:00:00","Unixtime":)" +
         std::to_string(1772359200000000000LL + n * 1000003LL) + R"(,"Identifier":"pump-7"})";
}

// One join-topic message: every variable's records of one snapshot.
std::string Snapshot(int s) {
  std::string m = "[";
  for (int v = 0; v < kVariables; ++v) {
    m += (v ? "," : "") + std::string(R"({"StreamTopicDetails":{"StreamTopic":"var)") +
         std::to_string(v) + R"(","LastOffset":1,"TopicReads":[)";
    // Record numbers run on across snapshots: snapshot 3 holds 15 to 19 for each variable, so no
    // two snapshots are alike and a swapped one is noticed.
    for (int i = 0; i < kRecords; ++i) m += (i ? "," : "") + Record(v, s * kRecords + i);
    m += "]}}";
  }
  return m + "]";
}

// The training read alone: each snapshot once, keyed by its partition and
// offset ("Dataset_0_<offset>"), as it was written.
void ExpectSnapshots(const std::string& read) {
  auto envelope = algoutils::ParseJson<nlohmann::json>(read);
  // is_object() has to come first, since indexing a JSON array by name throws. A missing
  // "TopicReads" becomes null here and fails the check.
  verdict::Check(envelope.ok() && envelope->is_object() && (*envelope)["TopicReads"].is_object(),
                 "the training read is not an envelope: " + read.substr(0, 200));
  const nlohmann::json& reads = (*envelope)["TopicReads"];
  size_t right = 0;
  for (int s = 0; s < kSnapshots; ++s) {
    auto entry = reads.find("Dataset_0_" + std::to_string(s));
    // Compares parsed values, so spacing and key order do not matter. Snapshot(s) rebuilds what
    // was sent, which works because it is a pure function of s.
    right += entry != reads.end() && *entry == nlohmann::json::parse(Snapshot(s));
  }
  // Both counts are needed: right shows that each expected snapshot is there, and the size shows
  // that nothing else is.
  verdict::Check(right == kSnapshots && reads.size() == kSnapshots,
                 "the training read holds " + std::to_string(reads.size()) + " snapshots, " + std::to_string(right) +
                     " of them at their offset as written, of " + std::to_string(kSnapshots));
}

// Runs one registry operation and returns its reply, or an empty string on failure. The database
// path is relative, so main must have changed into the scratch folder before the first call.
std::string Registered(int op, const std::string& bucket, const std::string& request) {
  auto a = zentodb::Opendb("zento.db", bucket, op, request);
  return a.ok() ? a->reply : "";
}

}  // namespace

int main(int argc, char** argv) {
  algoutils::LimitMallocArenas();  // as the service runs
  const std::string broker = routebench::Broker(argc, argv);
  if (broker.empty()) return 1;
  std::string folder = (std::filesystem::temp_directory_path() / "bench-training-XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside the string itself, so folder holds the real path
  // afterwards, for chdir here and for the removal at the end.
  if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0) return 1;
  if (!routebench::ServeFrom(broker)) return 1;
  std::FILE* f = std::fopen("admin.tok", "w");
  if (f == nullptr) return 1;
  std::fputs(kAdmin, f);
  std::fclose(f);

  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::ConfigFor(0));
  if (!admin.ok()) return 1;
  // A random suffix gives each run a new topic whose offsets start at 0. With its single
  // partition, that is what lets ExpectSnapshots look for snapshot s under "Dataset_0_s".
  const std::string joined = "benchtrjoined" + algoutils::RandomAlphabetText(8);
  const std::string out = "benchtrout" + algoutils::RandomAlphabetText(8);
  if (!admin.value()->CreateTopic(joined, 1, 1).ok() || !admin.value()->CreateTopic(out, 1, 1).ok()) {
    return 1;
  }
  zentodb::TopicRegistration topic;
  topic.Companyname = "Acme";
  topic.Created = "2026-03-01T10:00:00Z";
  topic.Algotopic = joined;
  topic.Replicationfactor = 1;
  topic.Partitions = 1;
  (void)Registered(51, joined, topic.ToJson());
  zentodb::ConsumerRegistration reader;
  reader.Created = "2026-03-01T10:00:00Z";
  reader.Companyname = "Acme";
  reader.Contactemail = "bench@acme.test";
  reader.Algotopic = joined;
  const std::string reply = Registered(5, reader.Contactemail, reader.ToJson());
  // Parsing without exceptions turns an empty or broken reply into a discarded value, which is not
  // an object. The id then stays empty and the run ends below with the reply printed.
  const nlohmann::json registered = nlohmann::json::parse(reply, nullptr, false);
  const std::string consumerid =
      registered.is_object() ? registered.value("Consumerid", std::string()) : "";
  if (consumerid.empty()) {
    std::fprintf(stderr, "no consumer: %s\n", reply.c_str());
    return 1;
  }

  auto producer = kafkaproducer::Producer::Open({broker}, kafkaproducer::getkafkasaslconfig(0),
                                                kafkaproducer::Producer::Mode::kAsync, true);
  if (!producer.ok()) return 1;
  // Sent in the order of s, because the check expects snapshot s at offset s.
  for (int s = 0; s < kSnapshots; ++s) {
    kafkaproducer::ProducerMessage m{joined, Snapshot(s), {}, 0, {}};
    if (!producer.value()->Enqueue(m).ok()) return 1;
  }
  // Enqueue only queues in asynchronous mode. Without a successful flush the first round could
  // read a topic that is still filling.
  if (!producer.value()->Flush(std::chrono::seconds(60)).ok()) return 1;

  std::string independents;
  // Gives "var1,var2" and so on up to var9; var0 is the dependent variable of the request.
  for (int v = 1; v < kVariables; ++v) independents += (v > 1 ? "," : "") + std::string("var") + std::to_string(v);
  zento::CounterStore store;
  zento::http::Request request;
  request.method = "GET";
  request.path = "/createtrainingdata";
  request.raw_query = std::string("zentotoken=") + kAdmin + "&consumefrom=" + joined + "&produceto=" +
                      out + "&dependentvariable=var0&independentvariables=" + independents +
                      "&companyname=Acme&consumerid=" + consumerid + "&producerid=p1&maxrows=" +
                      std::to_string(kSnapshots);

  std::vector<double> reads, calls, ratios;
  size_t read_bytes = 0, answer_bytes = 0;
  // Created before the first call and asked once per round. The expected count is 1 each time, so
  // a round has to see only what was published since the last look.
  routebench::TopicGrowth published(broker, out);
  for (int round = 0; round < kRounds; ++round) {
    auto r0 = Clock::now();
    const std::string snapshots = streamreader::consumetopicstreamtraining(-1, joined, broker, consumerid, 0, 100,
                                                                          kSnapshots, -1, -999);
    // The time is taken before ExpectSnapshots, whose parsing and comparing would otherwise count
    // as reading.
    reads.push_back(Seconds(r0));
    read_bytes = snapshots.size();
    ExpectSnapshots(snapshots);
    zento::http::ResponseWriter w;
    auto c0 = Clock::now();
    // Calls the handler directly with a response writer in memory, so no HTTP transport is in the
    // time.
    store.createtrainingdata(w, request);
    calls.push_back(Seconds(c0));
    // Has to be worked out here, while both times belong to the same round; the sorting below
    // breaks up the pairs.
    ratios.push_back(calls.back() / reads.back());
    answer_bytes = w.body().size();
    verdict::Check(w.status() == 200 && w.body().find("\"Offset\"") != std::string::npos,
                   "the call answered " + std::to_string(w.status()) + " " + w.body().substr(0, 300));
    verdict::ExpectCount(published.Gained().size(), 1, "datasets the call published");
  }
  // After sorting, front() is the best time and index 3 of the 7 is the median.
  std::sort(reads.begin(), reads.end());
  std::sort(calls.begin(), calls.end());
  std::sort(ratios.begin(), ratios.end());
  const size_t mid = kRounds / 2;
  std::printf("%d snapshots x %d variables x %d records, %d rounds\n", kSnapshots, kVariables,
              kRecords, kRounds);
  std::printf("  training stream read alone  best %7.4f s, median %7.4f s  (%zu bytes)\n", reads.front(),
              reads[mid], read_bytes);
  std::printf("  /createtrainingdata         best %7.4f s, median %7.4f s  (%zu bytes answered)\n",
              calls.front(), calls[mid], answer_bytes);
  // The bests may come from different rounds. With reads of 0.10 and 0.12 s and calls of 0.13 and
  // 0.12 s, this ratio is 0.12 / 0.10 = 1.2, while the rounds themselves give 1.3 and 1.0. Only
  // this ratio is held to the target; the others show the spread.
  const double ratio = verdict::Ratio(calls.front(), reads.front(), "the training stream read");
  std::printf("  ratio of bests %.2f, per-round ratios %.2f .. %.2f, median %.2f\n", ratio, ratios.front(),
              ratios.back(), ratios[mid]);
  // Steps out of the scratch folder first, so that the process does not stand in a directory it is
  // deleting.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
  verdict::Targets targets;
  targets.AtMost("/createtrainingdata over the training stream read, ratio of the bests", ratio, 1.3, "x");
  return targets.Finish();
}
