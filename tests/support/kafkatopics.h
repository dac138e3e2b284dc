#pragma once
// Reading a test topic back whole with a plain consumer of its own, as a
// client of the service would see it.
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/random.h"
#include "kafkaproducer/clientconfig.h"

namespace testsupport {

// A message as read back: its key and value.
struct Message {
  std::string key;
  std::string value;
  int32_t partition = 0;
};

inline kafkaproducer::ClientConfigPtr PlainConfig() {
  auto c = std::make_shared<kafkaproducer::ClientConfig>();
  c->Set("security.protocol", "plaintext");
  return c;
}

// True once every partition of the topic has a leader answering for its
// offsets, false when that takes longer than `limit`: a restarted broker takes
// its partitions' leadership back one by one, and a read before that would
// see fewer messages than there are.
inline bool WaitUntilReadable(const std::string& broker, const std::string& topic,
                              std::chrono::seconds limit) {
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker.c_str(), err, sizeof err);
  std::unique_ptr<rd_kafka_t, void (*)(rd_kafka_t*)> rk(rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err),
                                                         rd_kafka_destroy);
  if (!rk) return false;
  std::unique_ptr<rd_kafka_topic_t, void (*)(rd_kafka_topic_t*)> rkt(
      rd_kafka_topic_new(rk.get(), topic.c_str(), nullptr), rd_kafka_topic_destroy);
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(500))) {
    const rd_kafka_metadata_t* md = nullptr;
    if (rd_kafka_metadata(rk.get(), 0, rkt.get(), &md, 5000) != RD_KAFKA_RESP_ERR_NO_ERROR) continue;
    bool ready = md->topic_cnt == 1 && md->topics[0].err == RD_KAFKA_RESP_ERR_NO_ERROR &&
                 md->topics[0].partition_cnt > 0;
    for (int p = 0; ready && p < md->topics[0].partition_cnt; ++p) {
      int64_t low = 0, high = 0;
      ready = md->topics[0].partitions[p].leader >= 0 &&
              rd_kafka_query_watermark_offsets(rk.get(), topic.c_str(), md->topics[0].partitions[p].id, &low,
                                               &high, 5000) == RD_KAFKA_RESP_ERR_NO_ERROR;
    }
    rd_kafka_metadata_destroy(md);
    if (ready) return true;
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
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker.c_str(), err, sizeof err);
  rd_kafka_conf_set(conf, "group.id", ("reader-" + algoutils::RandomIdentifier(8)).c_str(), err, sizeof err);
  rd_kafka_conf_set(conf, "enable.partition.eof", "true", err, sizeof err);
  rd_kafka_conf_set(conf, "enable.auto.commit", "false", err, sizeof err);
  std::unique_ptr<rd_kafka_t, void (*)(rd_kafka_t*)> rk(rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err),
                                                         rd_kafka_destroy);
  if (!rk) {
    ADD_FAILURE() << err;
    return out;
  }
  // The partitions and where each ends now.
  std::vector<int64_t> ends;
  bool known = false;
  for (int tries = 0; !known && Clock::now() < until; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::unique_ptr<rd_kafka_topic_t, void (*)(rd_kafka_topic_t*)> rkt(
        rd_kafka_topic_new(rk.get(), topic.c_str(), nullptr), rd_kafka_topic_destroy);
    const rd_kafka_metadata_t* md = nullptr;
    if (rd_kafka_metadata(rk.get(), 0, rkt.get(), &md, 5000) != RD_KAFKA_RESP_ERR_NO_ERROR) continue;
    std::unique_ptr<const rd_kafka_metadata_t, void (*)(const rd_kafka_metadata_t*)> hold(md,
                                                                                           rd_kafka_metadata_destroy);
    if (md->topic_cnt != 1) continue;
    const rd_kafka_resp_err_t topic_err = md->topics[0].err;
    if (topic_err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) return out;
    if (topic_err != RD_KAFKA_RESP_ERR_NO_ERROR || md->topics[0].partition_cnt == 0) continue;
    ends.assign(static_cast<size_t>(md->topics[0].partition_cnt), 0);
    known = true;
    for (int p = 0; known && p < md->topics[0].partition_cnt; ++p) {
      int64_t low = 0;
      known = rd_kafka_query_watermark_offsets(rk.get(), topic.c_str(), p, &low, &ends[static_cast<size_t>(p)],
                                               5000) == RD_KAFKA_RESP_ERR_NO_ERROR;
      if (known && ends[static_cast<size_t>(p)] <= low) ends[static_cast<size_t>(p)] = 0;  // nothing to read
    }
  }
  if (!known) {
    ADD_FAILURE() << "cannot read " << topic << " from " << broker << ": no partitions or ends within a minute";
    return out;
  }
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
      reached = true;
    } else if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      out.push_back({std::string(static_cast<const char*>(m->key), m->key_len),
                     std::string(static_cast<const char*>(m->payload), m->len), m->partition});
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

}  // namespace testsupport
