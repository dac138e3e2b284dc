#pragma once
// The one way to make a Kafka library handle: from a client configuration
// record and a broker list, with the handle's errors collected for its owner.
#include <librdkafka/rdkafka.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "algoutils/clientshare.h"
#include "algoutils/result.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/kafkaerror.h"

namespace kafkaproducer {

struct ConfDeleter {
  void operator()(rd_kafka_conf_t* c) const { rd_kafka_conf_destroy(c); }
};
struct PartitionListDeleter {
  void operator()(rd_kafka_topic_partition_list_t* l) const {
    rd_kafka_topic_partition_list_destroy(l);
  }
};
struct MessageDeleter {
  void operator()(rd_kafka_message_t* m) const { rd_kafka_message_destroy(m); }
};
struct QueueDeleter {
  void operator()(rd_kafka_queue_t* q) const { rd_kafka_queue_destroy(q); }
};
struct EventDeleter {
  void operator()(rd_kafka_event_t* e) const { rd_kafka_event_destroy(e); }
};
struct MetadataDeleter {
  void operator()(const rd_kafka_metadata_t* m) const { rd_kafka_metadata_destroy(m); }
};
struct TopicDeleter {
  void operator()(rd_kafka_topic_t* t) const { rd_kafka_topic_destroy(t); }
};
using ConfPtr = std::unique_ptr<rd_kafka_conf_t, ConfDeleter>;
using PartitionListPtr = std::unique_ptr<rd_kafka_topic_partition_list_t, PartitionListDeleter>;
using MessagePtr = std::unique_ptr<rd_kafka_message_t, MessageDeleter>;
using QueuePtr = std::unique_ptr<rd_kafka_queue_t, QueueDeleter>;
using EventPtr = std::unique_ptr<rd_kafka_event_t, EventDeleter>;
using MetadataPtr = std::unique_ptr<const rd_kafka_metadata_t, MetadataDeleter>;
using TopicPtr = std::unique_ptr<rd_kafka_topic_t, TopicDeleter>;

// Errors the library reports on its own (connection refused, failed login,
// TLS failures); kept so a waiting caller can give up early with the reason.
// "All brokers down" counts brokers not yet tried as down: with a list of
// several addresses it comes as soon as the first one tried fails (a TLS
// client at the plain listener of a cluster that lists both). While some
// addresses have failed and others have not been heard of, it does not end
// the client: it goes on to the others.
class HandleErrors {
 public:
  // `bootstrap`: the client's list ("host:port", a scheme allowed).
  explicit HandleErrors(const std::string& bootstrap = "");
  void Record(rd_kafka_resp_err_t code, const std::string& text);
  // The last error that means no broker can be used, or "".
  std::string Fatal() const;

 private:
  mutable std::mutex mutex_;
  bool fatal_ = false;
  bool strong_ = false;
  std::string reason_;
  std::set<std::string> unfailed_;  // addresses of the list not yet seen failing
  size_t listed_ = 0;               // addresses in the list
};

class KafkaHandle {
 public:
  // Builds the library settings from a snapshot of the record, the brokers and
  // the extra properties; `customise` may install callbacks before creation.
  static algoutils::Result<std::unique_ptr<KafkaHandle>> Create(
      rd_kafka_type_t type, const std::vector<std::string>& brokers,
      const ClientConfig& config, const std::map<std::string, std::string>& extra = {},
      const std::function<void(rd_kafka_conf_t*)>& customise = {});
  // The same from the library settings ClientProperties gives.
  static algoutils::Result<std::unique_ptr<KafkaHandle>> FromProperties(
      rd_kafka_type_t type, const std::map<std::string, std::string>& properties,
      const std::function<void(rd_kafka_conf_t*)>& customise = {});
  ~KafkaHandle();
  KafkaHandle(const KafkaHandle&) = delete;
  KafkaHandle& operator=(const KafkaHandle&) = delete;

  rd_kafka_t* get() const { return rk_; }
  const std::string& brokers() const { return brokers_; }
  HandleErrors& errors() { return *errors_; }

  // Runs `call`, a library call on this client that has no time limit of
  // its own, on a thread of the library-call pool and waits for it at most
  // `limit`. False when it did not end in time: the call goes on alone,
  // holding what it captured, the client is stuck (never lent again), and
  // closing it waits for the call: close a stuck client with
  // CloseInBackground. False too when no thread could take it: the client
  // is stuck, and the call runs when the client closes, before the library
  // ends it (never dropped: what it frees may be in the library's use).
  bool CallWithin(std::chrono::milliseconds limit, std::function<void()> call);
  bool stuck() const { return stuck_.load(); }
  // The client whose request made this one: its threads count in that
  // client's share until it is closed.
  const algoutils::ClientId& counted_for() const { return threads_.client(); }

  // Waits until a broker answers (a new client: the brokers it learns on
  // connecting; one that knew the cluster: a metadata request), at most
  // `timeout`; gives up early when the library reports that no broker can be
  // used.
  algoutils::Status WaitForCluster(std::chrono::milliseconds timeout);

  // Asks the cluster about one topic; the answer also replaces what this
  // handle believed of it (a topic it had marked unknown before it was
  // created). True when the cluster has the topic with partitions.
  bool TopicShown(const std::string& topic, std::chrono::milliseconds timeout);

  // Oldest and newest offsets of a partition. Both forms ask again, within
  // their time, while a partition's leader settles or a topic this handle
  // marked unknown turns out to exist (made a moment ago).
  algoutils::Result<std::pair<int64_t, int64_t>> Watermarks(const std::string& topic,
                                                            int32_t partition,
                                                            std::chrono::milliseconds timeout);

  // Oldest and newest offsets of many partitions in one question per kind of
  // offset (each broker answers for the partitions it leads), instead of two
  // per partition. Partitions the cluster reports an error for are left out;
  // fails when the cluster does not answer within `timeout`.
  using PartitionKey = std::pair<std::string, int32_t>;
  algoutils::Result<std::map<PartitionKey, std::pair<int64_t, int64_t>>> Watermarks(
      const std::vector<PartitionKey>& partitions, std::chrono::milliseconds timeout);

  // The partition count of every topic the cluster's metadata lists (topics
  // it reports an error for are left out); fails when the cluster does not
  // answer within `timeout`.
  algoutils::Result<std::map<std::string, int>> PartitionCounts(std::chrono::milliseconds timeout);
  // The same for the named topics only, asked about one by one (on a cluster
  // of many topics far less than the listing of all); a topic the cluster
  // does not know is left out.
  algoutils::Result<std::map<std::string, int>> PartitionCounts(const std::vector<std::string>& topics,
                                                                std::chrono::milliseconds timeout);

  // The cluster's id as its brokers report it; "" when none answers in time.
  std::string ClusterId(std::chrono::milliseconds timeout);
  // The brokers of the cluster as its metadata lists them ("host:port", the
  // listener this client uses); fails when the cluster does not answer
  // within `timeout`.
  algoutils::Result<std::vector<std::string>> BrokerAddresses(std::chrono::milliseconds timeout);

 private:
  KafkaHandle() = default;
  // After `err` for `topic`: whether the question is worth asking again
  // before `deadline` (having waited a moment). `shown`: whether the cluster
  // has shown the topic during this question, kept across its tries.
  bool AskAgain(rd_kafka_resp_err_t err, const std::string& topic,
                std::chrono::steady_clock::time_point deadline, bool& shown);
  // The error of a call that failed with `err`: the client's fatal error
  // when it has one (the cluster is out of reach for good), else `err`.
  algoutils::Error CallError(rd_kafka_resp_err_t err) const;
  rd_kafka_t* rk_ = nullptr;
  std::string brokers_;
  std::unique_ptr<HandleErrors> errors_;
  algoutils::BudgetHold threads_;  // counted in the client thread budget, for the client that made it
  // Library calls of CallWithin still running.
  std::mutex calls_mutex_;
  std::condition_variable calls_done_;
  size_t calls_ = 0;
  std::vector<std::function<void()>> deferred_;  // calls no thread took: run at the close
  std::atomic<bool> stuck_{false};
};

// The library settings of a client: a snapshot of the record with `extra`
// over it, the brokers as "bootstrap.servers", and the service's own login
// taken out unless every broker is one of the configured cluster.
algoutils::Result<std::map<std::string, std::string>> ClientProperties(
    const std::vector<std::string>& brokers, const ClientConfig& config,
    const std::map<std::string, std::string>& extra = {});

// The library's text for an error code.
std::string ErrorText(rd_kafka_resp_err_t code);
// The service's code for a library error code, and the error of both.
KafkaErrc CodeOf(rd_kafka_resp_err_t code);
algoutils::Error KafkaError(rd_kafka_resp_err_t code);

// Whether the broker list names only addresses of the configured cluster
// (KAFKA_CONNECT_BOOTSTRAP_SERVERS); the service's own login goes nowhere else.
bool IsConfiguredCluster(const std::vector<std::string>& brokers);

}  // namespace kafkaproducer
