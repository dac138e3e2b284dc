// "/writestreamtobrokers" while its destination, a three-broker cluster of
// the test's own, hangs or goes down in the middle of a copy: the
// interrupted run says where it stopped, and the runs after it leave every
// message at the destination exactly once, with one good log record each,
// also when two sources and another writer share the destination topic.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "algoutils/random.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/producer.h"
#include "support/logcapture.h"
#include "support/ownbroker.h"
#include "support/sanitizers.h"
#include "zento/brokerroutes.h"
#include "zento/transport/replicationnames.h"
#include "zento/transport/replicationplan.h"
#include "zento/transport/replicationrecords.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zento::transport::ReplicationExceptionTopic;
using zento::transport::ReplicationLogTopic;
using zentotest::kAdminToken;
using zentotest::ParseMessage;
using zentotest::PlainConfig;

// Enough that a copy is still going when the outage begins. The sanitizer
// build copies about five times slower, so a third of them is enough there,
// and its run of this test takes minutes instead of six.
constexpr int kMessages = ZENTO_ADDRESS_SANITIZER ? 30000 : 100000;
constexpr int kPartitions = 3;
// A copy without an answer for this long fails (the service's default is 30).
constexpr int kWaitSeconds = 2;

class ReplicationOutageTest : public zentotest::BrokerRouteTest {
 protected:
  ReplicationOutageTest()
      : BrokerRouteTest({{"writestreamtobrokers", &zento::CounterStore::writestreamtobrokers}}) {}

  void SetUp() override {
    BrokerRouteTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The shared second cluster shows that Kafka's jars are there.
    ZENTO_NEED_SERVICE(second_, "ZENTO_TEST_KAFKA2");
    testsupport::WriteFile("zento.env",
                           "REPLICATIONTIMEOUTSECONDS=" + std::to_string(kWaitSeconds) + "\n");
    cluster_ = std::make_unique<testsupport::OwnCluster>(ZENTO_SOURCE_DIR);
    ASSERT_TRUE(cluster_->Start()) << cluster_->error();
    dest_ = cluster_->address();
  }

  std::string Replicate(const std::string& topic) {
    return Call("/writestreamtobrokers",
                "brokerlistfrom=" + broker_ + "&brokerlistto=" + dest_ +
                    "&enabletlsfrom=0&enabletlsto=0&saslfrom=&saslto=&compressionfrom=&"
                    "compressionto=&brokercloudusernamepassfrom=u:p&brokercloudusernamepassto=u:p"
                    "&topiclist=" + topic + "&partitions=" + std::to_string(kPartitions) +
                    "&replicationfactorfrom=1",
                kAdminToken);
  }

  // Messages of the destination topic, once it holds any. One client for
  // every call, so that a wait for the first copies sees them soon.
  int64_t Landed(const std::string& topic) {
    char err[512];
    if (!reader_) reader_.emplace(testsupport::OpenReader(dest_, false, err));
    if (!*reader_) return 0;
    auto ends = testsupport::PartitionEnds(reader_->get(), topic);
    int64_t sum = 0;
    for (int64_t e : ends.value_or(std::vector<int64_t>{})) sum += e;
    return sum;
  }

  std::unique_ptr<testsupport::OwnCluster> cluster_;
  std::string dest_;
  std::string second_;
  std::optional<testsupport::ClientPtr> reader_;  // of Landed
};

TEST_F(ReplicationOutageTest, EveryMessageOnceThroughADestinationOutage) {
  struct Outage {
    const char* name;
    std::function<bool()> down;
    std::function<bool()> back;
  };
  const std::vector<Outage> outages = {
      {"frozen", [&] { cluster_->Freeze(); return true; }, [&] { cluster_->Thaw(); return true; }},
      {"stopped", [&] { return cluster_->Halt(); }, [&] { return cluster_->Resume(); }},
  };
  for (const Outage& outage : outages) {
    SCOPED_TRACE(outage.name);
    const std::string topic = NewTopic(std::string("outage-") + outage.name, kPartitions);
    // Keyed messages spread over the partitions; per partition in the order sent.
    std::vector<std::vector<std::string>> keys(kPartitions);
    {
      auto p = kafkaproducer::OpenOrderedProducer({broker_}, PlainConfig(), true);
      ASSERT_TRUE(p.ok()) << p.error().text;
      const std::string pad(80, 'x');
      for (int i = 0; i < kMessages; ++i) {
        const int32_t part = i % kPartitions;
        const std::string key = "k" + std::to_string(i);
        keys[static_cast<size_t>(part)].push_back(key);
        ASSERT_TRUE(p.value()
                        ->Enqueue({topic, R"({"n":)" + std::to_string(i) + R"(,"pad":")" + pad + "\"}",
                                   key, part, std::nullopt})
                        .ok());
      }
      ASSERT_TRUE(p.value()->Flush(60s).ok());
    }

    // The outage begins once the first copies have landed.
    testsupport::LogCapture capture;
    const auto began = Clock::now();
    auto run = std::async(std::launch::async, [&] { return Replicate(topic); });
    while (Landed(topic) == 0 && run.wait_for(10ms) == std::future_status::timeout) {
    }
    ASSERT_EQ(run.wait_for(0s), std::future_status::timeout) << "copied before the outage began";
    ASSERT_TRUE(outage.down()) << cluster_->error();
    const std::string interrupted = run.get();
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_TRUE(outage.back()) << cluster_->error();
    std::printf("%s: the interrupted run answered after %.1f s: %.400s\n", outage.name, took,
                interrupted.c_str());
    EXPECT_EQ(interrupted.rfind(R"({"ERROR":"Not every selected message was copied)", 0), 0u)
        << interrupted;
    EXPECT_NE(interrupted.find("topic=" + topic + " partition="), std::string::npos) << interrupted;

    // Again until a run answers as complete; the cluster may take a moment
    // to lead its partitions again.
    std::string answer = interrupted;
    int runs = 1;
    for (; answer != "" && runs < 6; ++runs) {
      if (runs > 1) std::this_thread::sleep_for(1s);
      answer = Replicate(topic);
    }
    ASSERT_EQ(answer, "") << "after " << runs << " runs";
    std::printf("%s: complete after %d runs; copies found at the destination without records: %s\n",
                outage.name, runs,
                capture.Contains("after its newest log record: those") ? "yes" : "none");

    // Every message once, in its partition, in order, with its key; one good
    // record each naming where it is; no exception record left.
    const auto copied = testsupport::ReadTopic(dest_, topic);
    ASSERT_EQ(copied.size(), static_cast<size_t>(kMessages));
    std::vector<std::vector<const testsupport::Message*>> by_partition(kPartitions);
    for (const auto& m : copied) by_partition[static_cast<size_t>(m.partition)].push_back(&m);
    for (int32_t p = 0; p < kPartitions; ++p) {
      SCOPED_TRACE("partition " + std::to_string(p));
      const auto& held = by_partition[static_cast<size_t>(p)];
      const auto& sent = keys[static_cast<size_t>(p)];
      ASSERT_EQ(held.size(), sent.size());
      for (size_t i = 0; i < held.size(); ++i) ASSERT_EQ(held[i]->key, sent[i]) << i;
      const auto log = testsupport::ReadTopic(dest_, ReplicationLogTopic(topic, p, broker_, dest_));
      ASSERT_EQ(log.size(), sent.size());
      for (size_t i = 0; i < log.size(); ++i) {
        auto r = ParseMessage(log[i].value);
        ASSERT_EQ(r["FromOffset"], static_cast<int64_t>(i));
        ASSERT_EQ(r["ProducerStatus"], "GOOD-PRODUCED");
        ASSERT_EQ(r["ToOffset"], held[i]->offset);
        ASSERT_EQ(r["SourceSha1Checksum"], r["DestinationSha1Checksum"]);
      }
      EXPECT_TRUE(testsupport::ReadTopic(dest_, ReplicationExceptionTopic(topic, p, broker_, dest_))
                      .empty());
    }
  }
}


// Two sources on one host (the test broker and the second cluster) copy one
// topic into one destination topic ("D,D"), which another writer fills too;
// all write null-key messages of the same few values. The destination hangs
// in the middle of a run, past the copies' time-out, and comes back while the
// run goes on; the other writer writes again; runs go on until one answers
// success. Then each source message is at the destination exactly once, as
// a copy in its own partition naming its origin, with the value and (no)
// key it has at its source; every message of the other writer is there
// untouched; and each log record names the copy of its own message: none of
// the other writer's or the other source's messages was taken for a copy.
TEST_F(ReplicationOutageTest, TwoSourcesAndAnotherWriterIntoOneTopicThroughAFreeze) {
  constexpr int kShared = 2;
  // Unequal, so that one source's records never pass for the other's.
  const std::vector<int> first_fill = {20000, 15000};
  const std::vector<int> last_fill = {30, 20};
  const std::string topic = "shared-" + algoutils::RandomIdentifier(8);
  const std::vector<std::string> kinds = {R"({"status":"ok"})", R"({"status":"late"})",
                                          R"({"status":"ok","retry":1})"};
  const std::vector<std::string> sources = {broker_, second_};
  // They share the log and exception topics of each partition.
  ASSERT_EQ(ReplicationLogTopic(topic, 0, broker_, dest_), ReplicationLogTopic(topic, 0, second_, dest_));
  for (const std::string& cluster : {broker_, second_, dest_}) {
    auto admin = kafkaproducer::ClusterAdmin::Open({cluster}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.value()->CreateTopic(topic, kShared, cluster == dest_ ? 2 : 1).ok()) << cluster;
  }
  // Null-key messages of the three values, spread over the partitions.
  auto fill = [&](const std::string& cluster, int count) {
    auto p = kafkaproducer::OpenOrderedProducer({cluster}, PlainConfig(), true);
    ASSERT_TRUE(p.ok()) << p.error().text;
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(p.value()
                      ->Enqueue({topic, kinds[static_cast<size_t>(i % 3)], std::nullopt,
                                 static_cast<int32_t>(i % kShared), std::nullopt})
                      .ok());
    }
    ASSERT_TRUE(p.value()->Flush(60s).ok());
  };
  // The other writer's batches, and what it has written.
  std::vector<int> batches;
  int written = 0;
  auto write = [&](int count) {
    fill(dest_, count);
    batches.push_back(count);
    written += count;
  };
  for (size_t s = 0; s < sources.size(); ++s) {
    ASSERT_NO_FATAL_FAILURE(fill(sources[s], first_fill[s]));
  }
  ASSERT_NO_FATAL_FAILURE(write(300));

  auto replicate = [&] {
    return Call("/writestreamtobrokers",
                "brokerlistfrom=" + broker_ + "," + second_ + "&brokerlistto=" + dest_ + "," +
                    dest_ +
                    "&enabletlsfrom=0:0&enabletlsto=0:0&saslfrom=:&saslto=:&compressionfrom=:&"
                    "compressionto=:&brokercloudusernamepassfrom=u:p,u:p"
                    "&brokercloudusernamepassto=u:p,u:p&topiclist=" + topic + ":" + topic +
                    "&partitions=" + std::to_string(kShared) + ":" + std::to_string(kShared) +
                    "&replicationfactorfrom=1:1",
                kAdminToken);
  };

  // The destination hangs once copies arrive, longer than a copy may take,
  // and comes back while the run goes on.
  {
    testsupport::LogCapture capture;
    auto run = std::async(std::launch::async, replicate);
    while (Landed(topic) <= written && run.wait_for(10ms) == std::future_status::timeout) {
    }
    ASSERT_EQ(run.wait_for(0s), std::future_status::timeout) << "copied before the outage began";
    cluster_->Freeze();
    std::this_thread::sleep_for(std::chrono::seconds(kWaitSeconds + 1));
    cluster_->Thaw();
    const std::string interrupted = run.get();
    std::printf("the interrupted run answered: %.400s\n", interrupted.c_str());
    EXPECT_EQ(interrupted.rfind(R"({"ERROR":"Not every selected message was copied)", 0), 0u)
        << interrupted;

    ASSERT_NO_FATAL_FAILURE(write(300));
    std::string answer = interrupted;
    int runs = 1;
    for (; answer != "" && runs < 6; ++runs) {
      if (runs > 1) std::this_thread::sleep_for(1s);
      answer = replicate();
    }
    ASSERT_EQ(answer, "") << "after " << runs << " runs";
    std::printf("complete after %d runs; copies found at the destination without records: %s\n",
                runs,
                capture.Contains("after its newest log record (sends that had no answer)") ? "yes"
                                                                                           : "none");
  }

  // After a run that ended where it meant to, the next one has nothing to
  // look for at the destination, whatever others wrote there meanwhile.
  for (size_t s = 0; s < sources.size(); ++s) {
    ASSERT_NO_FATAL_FAILURE(fill(sources[s], last_fill[s]));
  }
  ASSERT_NO_FATAL_FAILURE(write(30));
  {
    testsupport::LogCapture capture;
    ASSERT_EQ(replicate(), "");
    EXPECT_FALSE(capture.Contains("after its newest log record")) << "the destination was read";
  }

  // What each source holds, by (partition, offset).
  std::vector<std::map<std::pair<int32_t, int64_t>, std::string>> held(sources.size());
  for (size_t s = 0; s < sources.size(); ++s) {
    for (const auto& m : testsupport::ReadTopic(sources[s], topic)) {
      held[s][{m.partition, m.offset}] = m.value;
    }
    ASSERT_EQ(held[s].size(), static_cast<size_t>(first_fill[s] + last_fill[s]));
  }
  // Copies name their source by its cluster id.
  std::vector<std::string> ids;
  for (const std::string& source : sources) {
    auto admin = kafkaproducer::ClusterAdmin::Open({source}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ids.push_back(admin.value()->handle().ClusterId(10s));
    ASSERT_FALSE(ids.back().empty()) << source;
  }
  // Each destination message: a copy naming its origin, or the other writer's.
  std::map<std::string, int> others_by_value;
  std::set<std::tuple<size_t, int32_t, int64_t>> origins;
  std::map<std::pair<int32_t, int64_t>, std::tuple<size_t, int32_t, int64_t>> copy_at;
  for (const auto& m : testsupport::ReadTopic(dest_, topic)) {
    if (m.headers.empty()) {
      EXPECT_FALSE(m.has_key);
      ++others_by_value[m.value];
      continue;
    }
    ASSERT_EQ(m.headers.size(), 1u);
    ASSERT_EQ(m.headers[0].first, zento::transport::kCopyOriginHeader);
    auto origin = zento::transport::ReadCopyOrigin(m.headers[0].second);
    ASSERT_TRUE(origin) << m.headers[0].second;
    const auto s = static_cast<size_t>(
        std::find(ids.begin(), ids.end(), origin->source) - ids.begin());
    ASSERT_LT(s, sources.size()) << m.headers[0].second;
    EXPECT_EQ(origin->topic, topic);
    EXPECT_EQ(origin->partition, m.partition);
    ASSERT_TRUE(origins.insert({s, origin->partition, origin->offset}).second)
        << "copied twice: " << m.headers[0].second;
    auto source_value = held[s].find({origin->partition, origin->offset});
    ASSERT_NE(source_value, held[s].end()) << m.headers[0].second;
    EXPECT_EQ(m.value, source_value->second);
    EXPECT_FALSE(m.has_key);
    copy_at[{m.partition, m.offset}] = {s, origin->partition, origin->offset};
  }
  EXPECT_EQ(origins.size(), held[0].size() + held[1].size()) << "messages not copied";
  std::map<std::string, int> expected_others;
  for (int batch : batches) {
    for (int i = 0; i < batch; ++i) ++expected_others[kinds[static_cast<size_t>(i % 3)]];
  }
  EXPECT_EQ(others_by_value, expected_others);

  // Every log record of each source names the copy of its own message.
  for (int32_t p = 0; p < kShared; ++p) {
    std::vector<int64_t> next(sources.size(), 0);
    for (const auto& m : testsupport::ReadTopic(dest_, ReplicationLogTopic(topic, p, broker_, dest_))) {
      auto r = ParseMessage(m.value);
      const auto s = static_cast<size_t>(
          std::find(sources.begin(), sources.end(), r["Brokerfrom"].get<std::string>()) -
          sources.begin());
      ASSERT_LT(s, sources.size()) << m.value;
      ASSERT_EQ(r["FromOffset"], next[s]++) << m.value;
      ASSERT_EQ(r["ProducerStatus"], "GOOD-PRODUCED");
      auto copy = copy_at.find({r["ToPartition"].get<int32_t>(), r["ToOffset"].get<int64_t>()});
      ASSERT_NE(copy, copy_at.end()) << "a record names another writer's message: " << m.value;
      ASSERT_EQ(copy->second, std::make_tuple(s, p, r["FromOffset"].get<int64_t>())) << m.value;
    }
    for (size_t s = 0; s < sources.size(); ++s) {
      EXPECT_EQ(next[s], std::count_if(held[s].begin(), held[s].end(),
                                       [&](const auto& h) { return h.first.first == p; }));
    }
  }
}

// A run that stops with its copies landed and none of their records written
// leaves only its note in the destination's run-state topic. When that note
// is lost, however (its records removed; the whole topic deleted, then made
// again by the next run of the job, by a run of another topic, or by hand),
// the next run still finds the copies and copies nothing twice.
TEST_F(ReplicationOutageTest, ALostRunStateLeadsToNoSecondCopy) {
  constexpr int kCount = 25000;
  using zento::transport::kReplicationRunsTopic;
  auto delete_runs_topic = [&](kafkaproducer::ClusterAdmin& admin) {
    algoutils::Status deleted = admin.DeleteTopic(kReplicationRunsTopic);
    for (int i = 0; deleted.ok() && i < 100; ++i) {
      auto d = admin.DescribeTopics({kReplicationRunsTopic});
      if (d.ok() && !d->empty() && (*d)[0].error) break;
      std::this_thread::sleep_for(100ms);
    }
    return deleted;
  };
  // Another topic's run, which makes the run-state topic again.
  const std::string other = NewTopic("another", kPartitions);
  {
    auto p = kafkaproducer::InitKafkaEventClient({broker_}, PlainConfig(), 1);
    ASSERT_TRUE(p.ok());
    ASSERT_FALSE(p.value()->Send({other, "x", "k", 0, std::nullopt}).error);
  }
  struct Loss {
    const char* name;
    std::function<algoutils::Status(kafkaproducer::ClusterAdmin&)> lose;
  };
  const std::vector<Loss> losses = {
      // A compacted topic refuses the removal: as when its policy was
      // changed and retention took the oldest records.
      {"records removed",
       [&](kafkaproducer::ClusterAdmin& admin) {
         testsupport::SetTopicConfig(dest_, kReplicationRunsTopic, "cleanup.policy", "delete");
         auto marks = admin.handle().Watermarks(kReplicationRunsTopic, 0, 10s);
         if (!marks.ok()) return algoutils::Status(marks.error());
         return admin.DeleteRecordsBefore(kReplicationRunsTopic, 0, marks->second);
       }},
      {"topic deleted", delete_runs_topic},
      {"topic deleted, made again by another topic's run",
       [&](kafkaproducer::ClusterAdmin& admin) {
         algoutils::Status deleted = delete_runs_topic(admin);
         if (!deleted.ok()) return deleted;
         // The cluster may refuse the name for a moment while the deletion settles.
         std::string answer = Replicate(other);
         for (int i = 0; !answer.empty() && i < 50; ++i) {
           std::this_thread::sleep_for(200ms);
           answer = Replicate(other);
         }
         if (!answer.empty()) return algoutils::Status(algoutils::Error{{}, answer});
         return algoutils::Status();
       }},
      {"topic deleted, made again by hand",
       [&](kafkaproducer::ClusterAdmin& admin) {
         algoutils::Status deleted = delete_runs_topic(admin);
         if (!deleted.ok()) return deleted;
         algoutils::Status made = admin.CreateTopic(kReplicationRunsTopic, 1, 3, {{"cleanup.policy", "compact"}});
         for (int i = 0; !made.ok() && i < 50; ++i) {
           std::this_thread::sleep_for(200ms);
           made = admin.CreateTopic(kReplicationRunsTopic, 1, 3, {{"cleanup.policy", "compact"}});
         }
         return made;
       }},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    const std::string topic = NewTopic("lost", kPartitions);
    {
      auto p = kafkaproducer::OpenOrderedProducer({broker_}, PlainConfig(), true);
      ASSERT_TRUE(p.ok()) << p.error().text;
      for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(p.value()
                        ->Enqueue({topic, "v" + std::to_string(i), "k" + std::to_string(i),
                                   i % kPartitions, std::nullopt})
                        .ok());
      }
      ASSERT_TRUE(p.value()->Flush(60s).ok());
    }
    // The log topics take no record: the copies land, and the run stops.
    std::vector<std::string> logs;
    for (int32_t p = 0; p < kPartitions; ++p) {
      logs.push_back(ReplicationLogTopic(topic, p, broker_, dest_));
      auto admin = kafkaproducer::ClusterAdmin::Open({dest_}, *PlainConfig());
      ASSERT_TRUE(admin.ok());
      ASSERT_TRUE(admin.value()->CreateTopic(logs.back(), 1, 3).ok());
      ASSERT_NO_FATAL_FAILURE(testsupport::SetTopicConfig(dest_, logs.back(), "max.message.bytes", "200"));
    }
    const std::string interrupted = Replicate(topic);
    EXPECT_EQ(interrupted.rfind(R"({"ERROR":"Not every selected message was copied)", 0), 0u)
        << interrupted;
    ASSERT_GT(Landed(topic), 0);
    for (const std::string& log : logs) {
      ASSERT_TRUE(testsupport::ReadTopic(dest_, log).empty());
      ASSERT_NO_FATAL_FAILURE(testsupport::SetTopicConfig(dest_, log, "max.message.bytes", "1000000"));
    }
    {
      auto admin = kafkaproducer::ClusterAdmin::Open({dest_}, *PlainConfig());
      ASSERT_TRUE(admin.ok());
      algoutils::Status lost = loss.lose(*admin.value());
      ASSERT_TRUE(lost.ok()) << lost.error().text;
    }

    EXPECT_EQ(Replicate(topic), "");
    std::map<std::string, int> keys;
    for (const auto& m : testsupport::ReadTopic(dest_, topic)) ++keys[m.key];
    ASSERT_EQ(keys.size(), static_cast<size_t>(kCount));
    for (const auto& [key, times] : keys) ASSERT_EQ(times, 1) << key;
  }
}

// A topic of many partitions spread over many more at the destination is
// copied: its run state holds one start per destination partition, not one
// per source and destination partition. And a run reads the run-state
// topic from its end only as far back as its topic's last record, however
// many runs came before.
TEST_F(ReplicationOutageTest, ManyPartitionsAreCopiedAndTheRunStateIsReadFromItsEnd) {
  constexpr int kMany = 120;
  constexpr int kPerc = 2000;  // 2,520 destination partitions
  const std::string topic = NewTopic("many", kMany);
  {
    auto p = kafkaproducer::OpenOrderedProducer({broker_}, PlainConfig(), true);
    ASSERT_TRUE(p.ok()) << p.error().text;
    for (int i = 0; i < kMany; ++i) {
      ASSERT_TRUE(p.value()->Enqueue({topic, "v" + std::to_string(i), "k" + std::to_string(i), i, std::nullopt}).ok());
    }
    ASSERT_TRUE(p.value()->Flush(60s).ok());
  }
  auto replicate = [&](const std::string& t, int partitions, int perc) {
    return Call("/writestreamtobrokers",
                "brokerlistfrom=" + broker_ + "&brokerlistto=" + dest_ +
                    "&enabletlsfrom=0&enabletlsto=0&saslfrom=&saslto=&compressionfrom=&"
                    "compressionto=&brokercloudusernamepassfrom=u:p&brokercloudusernamepassto=u:p"
                    "&topiclist=" + t + "&partitions=" + std::to_string(partitions) +
                    "&replicationfactorfrom=1&changepartitionperc=" + std::to_string(perc),
                kAdminToken);
  };
  {
    testsupport::LogCapture capture;
    EXPECT_EQ(replicate(topic, kMany, kPerc), "");
    EXPECT_FALSE(capture.Contains("Message size too large"));
  }
  std::map<std::string, int> keys;
  for (const auto& m : testsupport::ReadTopic(dest_, topic)) ++keys[m.key];
  ASSERT_EQ(keys.size(), static_cast<size_t>(kMany));
  for (const auto& [key, times] : keys) ASSERT_EQ(times, 1) << key;

  // Each run notes its start and its end: 2 records a run.
  const std::string small = NewTopic("often", 1);
  std::string line;
  for (int run = 0; run < 40; ++run) {
    testsupport::LogCapture capture;
    ASSERT_EQ(replicate(small, 1, 0), "") << "run " << run;
    for (const std::string& l : capture.Lines()) {
      if (l.find("records of topic:zento-replication-runs") != std::string::npos) line = l;
    }
  }
  std::printf("the last run: %s\n", line.c_str());
  const size_t read = line.find(" Read ");
  ASSERT_NE(read, std::string::npos) << line;
  EXPECT_LE(std::stoll(line.substr(read + 6)), 64) << line;
}

}  // namespace
