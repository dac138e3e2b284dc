// Registry benchmark: a store of 10,000 topics and 50,000 consumers (and one
// of half that size, to show that the report walks grow linearly), then the
// producer check through checktopicactive with and without the cache, the
// consumer check (operation 7) and the report walks (operations 8, 9, 32).
// Targets: a cached check under 1 us, an uncached Opendb read under 10 us
// (the anchor: one LMDB read of the same store, measured in the same run),
// and walks linear in the number of buckets (CPU time per bucket at full size
// at most 1.25 times that at half size, the noise of a shared machine). A check
// refused or a walk that fails is a wrong result.
#include <lmdb.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "algoutils/logline.h"
#include "gbenchverdict.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/rights.h"
#include "zentodb/store.h"

namespace {

constexpr int kTopics = 10000;
constexpr int kConsumers = 50000;

struct Fixture {
  std::string file;
  int topics = 0;
  int consumers = 0;
  std::vector<std::string> producer_ids;
  std::vector<std::string> consumer_ids;
};

std::vector<Fixture> g_stores;  // [0] half size, [1] full size

void Wrong(benchmark::State& state, const char* what) { state.SkipWithError(what); }

std::string TopicName(int i) { return "bench-topic-" + std::to_string(i); }

// Topics through operation 51, as topic creation registers them; consumers
// written in one transaction with the keys registration writes, since each
// registration walks every consumer and 50,000 of them would take minutes.
Fixture Build(const std::string& file, int topics, int consumers) {
  Fixture f{file, topics, consumers, {}, {}};
  for (int i = 0; i < topics; ++i) {
    zentodb::TopicRegistration r;
    r.Algotopic = TopicName(i);
    r.Companyname = "Acme";
    r.Contactname = "Ann";
    r.Contactemail = "ann@acme.test";
    r.Location = "Toronto";
    r.Description = "bench";
    r.Partitions = 3;
    r.Replicationfactor = 3;
    r.Created = zentodb::Rfc3339Now();
    auto a = zentodb::Opendb(file, r.Algotopic, 51, r.ToJson());
    if (!a.ok()) {
      std::fprintf(stderr, "registration failed: %s\n", a.error().text.c_str());
      std::exit(1);
    }
    f.producer_ids.push_back(a->reply);
  }
  auto store = zentodb::Store::Open(file);
  auto st = store->Write([&](zentodb::WriteView& v) -> algoutils::Status {
    for (int i = 0; i < consumers; ++i) {
      std::string id = "ConsumerId-KJW-" + std::to_string(1000000000 + i);
      zentodb::Bucket b;
      for (const char* k : {"Companyname", "Brokerhost", "Contactname", "Location", "Description",
                            "LastReadofTopic", "LastOffsetReadofTopic", "Zookeeper"}) {
        b[k] = "value";
      }
      b["Brokerport"] = "9092";
      b["CreatedOn"] = "2025-03-04T14:05:09Z";
      b["Consumerid"] = id;
      b["Producerid"] = f.producer_ids[static_cast<size_t>(i % topics)];
      b["Groupid"] = "n/a";
      b["Contactemail"] = "c" + std::to_string(i) + "@acme.test";
      b["Algotopic"] = TopicName(i % topics);
      b["Isactive"] = "1";
      b["Activereaddays"] = "0";
      auto put = v.Put(id, b);
      if (!put.ok()) return put;
      f.consumer_ids.push_back(id);
    }
    return {};
  });
  if (!st.ok()) {
    std::fprintf(stderr, "consumers failed: %s\n", st.error().text.c_str());
    std::exit(1);
  }
  return f;
}

void CheckTopicCached(benchmark::State& state) {
  const Fixture& f = g_stores[1];
  for (int i = 0; i < 100; ++i) {
    if (zentodb::checktopicactive(TopicName(i), f.producer_ids[static_cast<size_t>(i)], "", 0) != 1) {
      Wrong(state, "check refused");
      return;
    }
  }
  int i = 0;
  int refused = 0;
  for (auto _ : state) {
    int k = i++ % 100;
    refused += zentodb::checktopicactive(TopicName(k), f.producer_ids[static_cast<size_t>(k)], "", 0) != 1;
  }
  if (refused > 0) Wrong(state, "cached check refused");
  state.SetItemsProcessed(state.iterations());
}

void CheckTopicUncached(benchmark::State& state) {
  const Fixture& f = g_stores[1];
  int i = 0;
  for (auto _ : state) {
    int k = i++ % kTopics;
    zentodb::cleartopicactive(TopicName(k));
    if (zentodb::checktopicactive(TopicName(k), f.producer_ids[static_cast<size_t>(k)], "", 0) != 1) {
      Wrong(state, "check refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Operation 13 straight through Opendb: open, lock, one read, close.
void Opendb13(benchmark::State& state) {
  const Fixture& f = g_stores[1];
  int i = 0;
  for (auto _ : state) {
    int k = i++ % kTopics;
    auto a = zentodb::Opendb(f.file, "TopicId-" + TopicName(k), 13,
                             zentodb::ProducerCheck{f.producer_ids[static_cast<size_t>(k)]}.ToJson());
    if (!a.ok() || a->reply != "OK") {
      Wrong(state, "check refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Opendb7(benchmark::State& state) {
  const Fixture& f = g_stores[1];
  int i = 0;
  for (auto _ : state) {
    int k = i++ % kConsumers;
    auto a = zentodb::Opendb(f.file, "", 7,
                             zentodb::ConsumerCheck{f.consumer_ids[static_cast<size_t>(k)], TopicName(k % kTopics)}.ToJson());
    if (!a.ok() || a->reply != "OK") {
      Wrong(state, "check refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A report walk over one of the two stores; the counter "time/bucket" should
// be the same for both sizes.
void Walk(benchmark::State& state) {
  const int op = static_cast<int>(state.range(0));
  const Fixture& f = g_stores[static_cast<size_t>(state.range(1))];
  size_t bytes = 0;
  for (auto _ : state) {
    auto a = zentodb::Opendb(f.file, "", op, "");
    if (!a.ok()) {
      Wrong(state, a.error().text.c_str());
      break;
    }
    bytes = a->reply.size();
  }
  const double buckets = f.topics + f.consumers;
  state.SetItemsProcessed(state.iterations());
  state.counters["buckets"] = buckets;
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  // Seconds per bucket, printed with its unit (e.g. "35.2ns").
  state.counters["time/bucket"] = benchmark::Counter(buckets * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Registration of a new consumer at full size (it walks every consumer).
void Register5(benchmark::State& state) {
  const Fixture& f = g_stores[1];
  int i = 0;
  for (auto _ : state) {
    zentodb::ConsumerRegistration r;
    r.Contactemail = "new" + std::to_string(i++) + "@acme.test";
    r.Algotopic = TopicName(0);
    auto a = zentodb::Opendb(f.file, r.Contactemail, 5, r.ToJson());
    if (!a.ok()) {
      Wrong(state, a.error().text.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// One uncached registry operation (operation 13 through Opendb: lock, one
// read transaction, the check) beside its anchor, the same bucket read with
// LMDB alone from an environment opened once, both timed here in one run;
// microseconds per operation of each.
struct Uncached {
  double ours = 0;
  double anchor = 0;
};
Uncached UncachedBesideLmdb(const Fixture& f) {
  constexpr int kOps = 20000;
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  for (int i = 0; i < kOps; ++i) {
    int k = i % kTopics;
    auto a = zentodb::Opendb(f.file, "TopicId-" + TopicName(k), 13,
                             zentodb::ProducerCheck{f.producer_ids[static_cast<size_t>(k)]}.ToJson());
    if (!a.ok() || a->reply != "OK") verdict::Wrong("uncached check refused");
  }
  const double ours = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kOps;

  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  MDB_txn* txn = nullptr;
  if (mdb_env_create(&env) != 0 || mdb_env_set_mapsize(env, std::filesystem::file_size(f.file) * 2) != 0 ||
      mdb_env_open(env, f.file.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | MDB_RDONLY, 0600) != 0 ||
      mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0 || mdb_dbi_open(txn, nullptr, 0, &dbi) != 0) {
    verdict::AnchorFailed("LMDB cannot open the store");
  }
  mdb_txn_abort(txn);
  size_t found = 0;
  t0 = Clock::now();
  for (int i = 0; i < kOps; ++i) {
    const std::string name = "TopicId-" + TopicName(i % kTopics);
    MDB_val key{name.size(), const_cast<char*>(name.data())}, data{};
    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) verdict::AnchorFailed("LMDB read transaction");
    if (mdb_get(txn, dbi, &key, &data) == 0 && data.mv_size > 0) ++found;
    mdb_txn_abort(txn);
  }
  const double anchor = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kOps;
  mdb_env_close(env);
  verdict::ExpectCount(found, kOps, "buckets LMDB found");
  return {ours, anchor};
}

}  // namespace

BENCHMARK(CheckTopicCached);
BENCHMARK(CheckTopicUncached);
BENCHMARK(Opendb13);
BENCHMARK(Opendb7);
BENCHMARK(Walk)->ArgNames({"op", "full"})->ArgsProduct({{8, 9, 32}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(Register5)->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv) {
  algoutils::log::SetSink([](std::string_view) {});
  std::string tmpl = (std::filesystem::temp_directory_path() / "zento-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  std::filesystem::current_path(tmpl);
  std::fprintf(stderr, "building stores in %s ...\n", tmpl.c_str());
  g_stores.push_back(Build("half.db", kTopics / 2, kConsumers / 2));
  g_stores.push_back(Build("zento.db", kTopics, kConsumers));
  verdict::KeptTimes kept;
  verdict::RunBenchmarks(&argc, argv, kept);
  const Uncached uncached = UncachedBesideLmdb(g_stores[1]);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  std::printf("uncached registry operation (13): %.2f us; LMDB read of the same bucket: %.2f us; ratio %.1f\n",
              uncached.ours, uncached.anchor, verdict::Ratio(uncached.ours, uncached.anchor, "the LMDB read"));

  verdict::Targets targets;
  if (const double cached = kept.Seconds("CheckTopicCached"); cached > 0) {
    targets.AtMost("cached producer check", cached * 1e9, 1000, "ns");
  }
  targets.AtMost("uncached registry operation", uncached.ours, 10, "us");
  for (int op : {8, 9, 32}) {
    const std::string walk = "Walk/op:" + std::to_string(op) + "/full:";
    const double half = kept.CpuSeconds(walk + "0") / (g_stores[0].topics + g_stores[0].consumers);
    const double full = kept.CpuSeconds(walk + "1") / (g_stores[1].topics + g_stores[1].consumers);
    if (half > 0 && full > 0) {
      targets.AtMost("walk " + std::to_string(op) + ", CPU time per bucket at full size over half size", full / half,
                     1.25);
    }
  }
  return targets.Finish();
}
