#pragma once
// Reading a test topic back whole with a plain consumer of its own, as a
// client of the service would see it.
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algoutils/random.h"
#include "kafkaproducer/clientconfig.h"

namespace testsupport {

// A message as read back: its key, value and headers, where it sits.
struct Message {
  std::string key;  // empty also when it has none
  std::string value;
  int32_t partition = 0;
  int64_t offset = 0;
  bool has_key = true;
  bool null_value = false;  // a deletion marker, not an empty value
  std::vector<std::pair<std::string, std::string>> headers;  // in their order
};

inline kafkaproducer::ClientConfigPtr PlainConfig() {
  auto c = std::make_shared<kafkaproducer::ClientConfig>();
  c->Set("security.protocol", "plaintext");
  return c;
}

using ClientPtr = std::unique_ptr<rd_kafka_t, void (*)(rd_kafka_t*)>;

// A consumer client of the test's own; null with the reason in `err`.
inline ClientPtr OpenReader(const std::string& broker, bool with_group, char (&err)[512]) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker.c_str(), err, sizeof err);
  if (with_group) {
    rd_kafka_conf_set(conf, "group.id", ("reader-" + algoutils::RandomIdentifier(8)).c_str(), err, sizeof err);
    rd_kafka_conf_set(conf, "enable.partition.eof", "true", err, sizeof err);
    rd_kafka_conf_set(conf, "enable.auto.commit", "false", err, sizeof err);
  }
  return ClientPtr(rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err), rd_kafka_destroy);
}

// Where each partition of the topic ends now (0 for one that holds nothing),
// asked once: nothing when the broker does not say (it does not answer, or a
// partition has no leader yet), an empty list when the topic does not exist.
inline std::optional<std::vector<int64_t>> PartitionEnds(rd_kafka_t* rk, const std::string& topic) {
  std::unique_ptr<rd_kafka_topic_t, void (*)(rd_kafka_topic_t*)> rkt(rd_kafka_topic_new(rk, topic.c_str(), nullptr),
                                                                     rd_kafka_topic_destroy);
  const rd_kafka_metadata_t* md = nullptr;
  if (rd_kafka_metadata(rk, 0, rkt.get(), &md, 5000) != RD_KAFKA_RESP_ERR_NO_ERROR) return std::nullopt;
  std::unique_ptr<const rd_kafka_metadata_t, void (*)(const rd_kafka_metadata_t*)> hold(md, rd_kafka_metadata_destroy);
  if (md->topic_cnt != 1) return std::nullopt;
  const rd_kafka_metadata_topic_t& t = md->topics[0];
  if (t.err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) return std::vector<int64_t>{};
  if (t.err != RD_KAFKA_RESP_ERR_NO_ERROR || t.partition_cnt == 0) return std::nullopt;
  std::vector<int64_t> ends(static_cast<size_t>(t.partition_cnt));
  for (int p = 0; p < t.partition_cnt; ++p) {
    int64_t low = 0, high = 0;
    if (t.partitions[p].id < 0 || t.partitions[p].id >= t.partition_cnt || t.partitions[p].leader < 0 ||
        rd_kafka_query_watermark_offsets(rk, topic.c_str(), t.partitions[p].id, &low, &high, 5000) !=
            RD_KAFKA_RESP_ERR_NO_ERROR) {
      return std::nullopt;
    }
    ends[static_cast<size_t>(t.partitions[p].id)] = high > low ? high : 0;
  }
  return ends;
}

// True once every partition of the topic has a leader answering for its
// offsets, false when that takes longer than `limit`: a restarted broker takes
// its partitions' leadership back one by one, and a read before that would
// see fewer messages than there are.
inline bool WaitUntilReadable(const std::string& broker, const std::string& topic,
                              std::chrono::seconds limit) {
  char err[512];
  ClientPtr rk = OpenReader(broker, false, err);
  if (!rk) return false;
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(500))) {
    auto ends = PartitionEnds(rk.get(), topic);
    if (ends && !ends->empty()) return true;
  }
  return false;
}

// Every message the topic held when the read began, each partition's in
// offset order. The read goes on until each partition reaches the offset its
// broker named as its end at the start, so a slow broker makes it wait rather
// than come back short (a failure after a minute). A topic that does not
// exist reads as empty.
inline std::vector<Message> ReadTopic(const std::string& broker, const std::string& topic) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::seconds(60);
  std::vector<Message> out;
  char err[512];
  ClientPtr rk = OpenReader(broker, true, err);
  if (!rk) {
    ADD_FAILURE() << err;
    return out;
  }
  std::optional<std::vector<int64_t>> asked;
  for (int tries = 0; !asked && Clock::now() < until; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    asked = PartitionEnds(rk.get(), topic);
  }
  if (!asked) {
    ADD_FAILURE() << "cannot read " << topic << " from " << broker << ": no partitions or ends within a minute";
    return out;
  }
  const std::vector<int64_t>& ends = *asked;
  if (ends.empty()) return out;  // no such topic
  const int partitions = static_cast<int>(ends.size());
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(partitions);
  for (int p = 0; p < partitions; ++p) {
    rd_kafka_topic_partition_list_add(list, topic.c_str(), p)->offset = RD_KAFKA_OFFSET_BEGINNING;
  }
  rd_kafka_assign(rk.get(), list);
  rd_kafka_topic_partition_list_destroy(list);
  std::vector<bool> done(ends.size());
  int left = 0;
  for (size_t p = 0; p < ends.size(); ++p) {
    done[p] = ends[p] == 0;
    left += done[p] ? 0 : 1;
  }
  while (left > 0 && Clock::now() < until) {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk.get(), 100);
    if (m == nullptr) continue;
    const auto p = static_cast<size_t>(m->partition);
    bool reached = false;
    if (m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      // Only at the end named at the start: a short read fails loudly below
      // instead of passing for a message the service lost.
      reached = p < ends.size() && m->offset >= ends[p];
    } else if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      Message& got = out.emplace_back();
      if (m->key != nullptr) got.key.assign(static_cast<const char*>(m->key), m->key_len);
      got.has_key = m->key != nullptr;
      got.null_value = m->payload == nullptr;
      if (m->payload != nullptr) got.value.assign(static_cast<const char*>(m->payload), m->len);
      got.partition = m->partition;
      got.offset = m->offset;
      rd_kafka_headers_t* headers = nullptr;
      if (rd_kafka_message_headers(m, &headers) == RD_KAFKA_RESP_ERR_NO_ERROR) {
        const char* name = nullptr;
        const void* value = nullptr;
        size_t size = 0;
        for (size_t i = 0; rd_kafka_header_get_all(headers, i, &name, &value, &size) ==
                           RD_KAFKA_RESP_ERR_NO_ERROR;
             ++i) {
          got.headers.emplace_back(name, value != nullptr
                                             ? std::string(static_cast<const char*>(value), size)
                                             : std::string());
        }
      }
      reached = p < ends.size() && m->offset + 1 >= ends[p];
    }
    if (reached && p < done.size() && !done[p]) {
      done[p] = true;
      --left;
    }
    rd_kafka_message_destroy(m);
  }
  EXPECT_EQ(left, 0) << "reading " << topic << " stopped after a minute with " << left
                     << " partition(s) short of their end";
  rd_kafka_consumer_close(rk.get());
  return out;
}

// Sets one configuration entry of a topic on the cluster (test set-up only).
inline void SetTopicConfig(const std::string& broker, const std::string& topic,
                           const std::string& name, const std::string& value) {
  char err[512];
  ClientPtr rk = OpenReader(broker, false, err);
  ASSERT_TRUE(rk) << err;
  std::unique_ptr<rd_kafka_ConfigResource_t, void (*)(rd_kafka_ConfigResource_t*)> res(
      rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, topic.c_str()),
      rd_kafka_ConfigResource_destroy);
  rd_kafka_ConfigResource_set_config(res.get(), name.c_str(), value.c_str());
  std::unique_ptr<rd_kafka_queue_t, void (*)(rd_kafka_queue_t*)> q(rd_kafka_queue_new(rk.get()),
                                                                   rd_kafka_queue_destroy);
  rd_kafka_ConfigResource_t* list[] = {res.get()};
  rd_kafka_AlterConfigs(rk.get(), list, 1, nullptr, q.get());
  std::unique_ptr<rd_kafka_event_t, void (*)(rd_kafka_event_t*)> ev(
      rd_kafka_queue_poll(q.get(), 15000), rd_kafka_event_destroy);
  ASSERT_TRUE(ev) << "no answer to the configuration change of " << topic;
  ASSERT_EQ(rd_kafka_event_error(ev.get()), RD_KAFKA_RESP_ERR_NO_ERROR)
      << rd_kafka_event_error_string(ev.get());
  size_t n = 0;
  const rd_kafka_ConfigResource_t** out =
      rd_kafka_AlterConfigs_result_resources(rd_kafka_event_AlterConfigs_result(ev.get()), &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(rd_kafka_ConfigResource_error(out[0]), RD_KAFKA_RESP_ERR_NO_ERROR);
}

}  // namespace testsupport
