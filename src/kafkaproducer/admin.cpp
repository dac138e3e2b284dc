/*
 * Administers a Kafka cluster through librdkafka: topics are created, grown, described and
 * deleted, old records are cut off, and topic ids and settings are read. Administration requests
 * go through RunAdminRequest, which turns librdkafka's asynchronous call into a blocking one by
 * polling a queue for the result event. Descriptions of topics take another path, Describe, which
 * asks for plain metadata. Creating, growing and deleting a topic end by polling that metadata
 * until the change shows, so a caller can act on it next. The free functions towards the end open
 * a ClusterAdmin or borrow a client, and turn results into counts, return codes and log lines. The
 * topic registrar is process-wide and guarded by a mutex.
 */
#include "kafkaproducer/admin.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <thread>

#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "kafkaproducer/handle.h"

namespace kafkaproducer {

namespace log = algoutils::log;

namespace {

// Each of these deleters pairs one librdkafka object with its own destroy function, so a
// unique_ptr frees it on every early return. A unique_ptr holding null does not call its deleter.
struct AdminOptionsDeleter {
  void operator()(rd_kafka_AdminOptions_t* o) const { rd_kafka_AdminOptions_destroy(o); }
};
struct NewTopicDeleter {
  void operator()(rd_kafka_NewTopic_t* t) const { rd_kafka_NewTopic_destroy(t); }
};
struct NewPartitionsDeleter {
  void operator()(rd_kafka_NewPartitions_t* p) const { rd_kafka_NewPartitions_destroy(p); }
};
struct DeleteTopicDeleter {
  void operator()(rd_kafka_DeleteTopic_t* t) const { rd_kafka_DeleteTopic_destroy(t); }
};
struct DeleteRecordsDeleter {
  void operator()(rd_kafka_DeleteRecords_t* d) const { rd_kafka_DeleteRecords_destroy(d); }
};
struct ConfigResourceDeleter {
  void operator()(rd_kafka_ConfigResource_t* c) const { rd_kafka_ConfigResource_destroy(c); }
};
using AdminOptionsPtr = std::unique_ptr<rd_kafka_AdminOptions_t, AdminOptionsDeleter>;

// An entry set for the topic itself. Values the topic inherits from the
// broker's own settings are defaults from the topic's point of view, though
// the cluster reports them as "not default"; brokers that name no source are
// taken at their word.
bool IsTopicsOwnEntry(const rd_kafka_ConfigEntry_t* entry) {
  // A sensitive entry comes without its value, so listing it would show an empty text as if that
  // were the setting.
  if (rd_kafka_ConfigEntry_is_sensitive(entry) == 1) return false;
  rd_kafka_ConfigSource_t source = rd_kafka_ConfigEntry_source(entry);
  // Without a named source only the default flag is left to go by: anything but a clear "is
  // default" (1) counts as the topic's own entry.
  if (source == RD_KAFKA_CONFIG_SOURCE_UNKNOWN_CONFIG) {
    return rd_kafka_ConfigEntry_is_default(entry) != 1;
  }
  // Settings from the broker's dynamic or static configuration have other sources and are dropped
  // here, even when their default flag says otherwise.
  return source == RD_KAFKA_CONFIG_SOURCE_DYNAMIC_TOPIC_CONFIG;
}

// librdkafka takes its time-outs as int milliseconds, hence the cast.
int AdminMs() { return static_cast<int>(std::chrono::milliseconds(kAdminTimeout).count()); }

// Metadata of every topic of the cluster.
algoutils::Result<MetadataPtr> AllTopics(rd_kafka_t* rk) {
  const rd_kafka_metadata_t* md = nullptr;
  // The 1 asks for all topics, so no topic handle is passed. On success the metadata belongs to
  // the caller, and MetadataPtr takes it over at once.
  rd_kafka_resp_err_t err = rd_kafka_metadata(rk, 1, nullptr, &md, AdminMs());
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) return KafkaError(err);
  return MetadataPtr(md);
}

// Guards g_registrar, which one thread may replace while another is creating a topic.
std::mutex g_registrar_mutex;
TopicRegistrar g_registrar;

// Submits one administration request on the client and waits for its result
// event (at most the admin time-out); a request-level error is an error.
algoutils::Result<EventPtr> RunAdminRequest(
    rd_kafka_t* rk, rd_kafka_admin_op_t op,
    const std::function<void(rd_kafka_AdminOptions_t*, rd_kafka_queue_t*)>& submit) {
  char errstr[512];
  AdminOptionsPtr options(rd_kafka_AdminOptions_new(rk, op));
  const int ms = AdminMs();
  rd_kafka_AdminOptions_set_request_timeout(options.get(), ms, errstr, sizeof errstr);
  // Describing configurations has no broker-side operation to wait for.
  if (op != RD_KAFKA_ADMIN_OP_DESCRIBECONFIGS) {
    rd_kafka_AdminOptions_set_operation_timeout(options.get(), ms, errstr, sizeof errstr);
  }
  // Each request has a queue of its own, so the event polled from it answers this request and not
  // one running at the same time on a shared client.
  QueuePtr queue(rd_kafka_queue_new(rk));
  submit(options.get(), queue.get());
  // The poll outlasts the request's own time-out by 5 seconds: with a limit of 10000 ms it would
  // wait 15000. librdkafka can then report its own, more exact error as an event before this wait
  // gives up with the general one.
  EventPtr event(rd_kafka_queue_poll(queue.get(), ms + 5000));
  if (!event) return algoutils::Error{KafkaErrc::kTimedOut, "timed out waiting for the cluster"};
  // Only an error of the whole request is caught here. Errors of single topics, partitions or
  // resources sit inside the result, and the caller has to look at them.
  if (rd_kafka_event_error(event.get()) != RD_KAFKA_RESP_ERR_NO_ERROR) {
    return algoutils::Error{CodeOf(rd_kafka_event_error(event.get())),
                            rd_kafka_event_error_string(event.get())};
  }
  // The result arrays read from the event belong to it, so callers must keep the event alive for
  // as long as they use them.
  return event;
}

// The error text of one topic's result.
std::string TopicResultError(const rd_kafka_topic_result_t* result) {
  // librdkafka gives no text for some errors; the general text of the error code stands in then.
  const char* text = rd_kafka_topic_result_error_string(result);
  return text != nullptr ? text : ErrorText(rd_kafka_topic_result_error(result));
}

// Runs one administration request and returns the error of its one topic.
template <class Results>
algoutils::Status RunTopicRequest(
    rd_kafka_t* rk, rd_kafka_admin_op_t op,
    const std::function<void(rd_kafka_AdminOptions_t*, rd_kafka_queue_t*)>& submit,
    Results results) {
  auto event = RunAdminRequest(rk, op, submit);
  if (!event.ok()) return event.error();
  size_t count = 0;
  // `results` picks the array of topic results out of the event by the request's type, as each
  // operation has its own accessor. The array points into `event`, which lives until the return.
  const rd_kafka_topic_result_t** topics = results(event->get(), &count);
  for (size_t i = 0; i < count; ++i) {
    if (rd_kafka_topic_result_error(topics[i]) != RD_KAFKA_RESP_ERR_NO_ERROR) {
      // Both code and text are copied into the Error before the event is freed.
      return algoutils::Error{CodeOf(rd_kafka_topic_result_error(topics[i])),
                              TopicResultError(topics[i])};
    }
  }
  return {};
}

}  // namespace

algoutils::Result<std::unique_ptr<ClusterAdmin>> ClusterAdmin::Open(
    const std::vector<std::string>& brokers, const ClientConfig& config, std::chrono::seconds wait,
    ClientCache& cache) {
  // Asking about a topic never creates it, whatever the broker allows.
  auto client = cache.Acquire(ClientKind::kProducer, brokers, config, {{"allow.auto.create.topics", "false"}});
  // A failure to get a client is returned as it came, before anything waits for the cluster.
  if (!client.ok()) return client.error();
  // A client that does not reach its cluster within `wait` is discarded instead of wrapped, so a
  // ClusterAdmin exists only once WaitForCluster has succeeded for its client.
  algoutils::Status up = client->handle().WaitForCluster(wait);
  if (!up.ok()) {
    client->Discard();
    return up.error();
  }
  return std::unique_ptr<ClusterAdmin>(new ClusterAdmin(std::move(client).value()));
}

namespace {

// Copies what is needed out of the metadata, as that is freed when its holder goes. A topic's own
// error goes into the description and does not fail the lookup.
TopicDescription DescriptionOf(const rd_kafka_metadata_topic_t& t) {
  TopicDescription d;
  d.name = t.topic;
  if (t.err != RD_KAFKA_RESP_ERR_NO_ERROR) d.error = KafkaError(t.err);
  d.partitions = t.partition_cnt;
  // The first partition stands for the whole topic: with 3 replicas there, the factor is 3. A
  // topic without partitions gives 0, as there is no first element to read.
  d.replication_factor = t.partition_cnt > 0 ? t.partitions[0].replica_cnt : 0;
  return d;
}

// Describes an absent topic as an entry with an error instead of failing, so one missing name does
// not spoil the answer for the others.
TopicDescription Unknown(const std::string& name) {
  TopicDescription d;
  d.name = name;
  d.error = KafkaError(RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART);
  return d;
}

// The metadata of one topic alone: on a cluster of many topics far less
// than the listing of all. A topic the listing would not show (unknown, a
// name Kafka refuses, one the login may not see) is unknown.
algoutils::Result<TopicDescription> OneTopic(rd_kafka_t* rk, const std::string& name) {
  TopicPtr topic(rd_kafka_topic_new(rk, name.c_str(), nullptr));
  // librdkafka makes no handle for a name it refuses, for instance one that is too long.
  if (!topic) return Unknown(name);
  const rd_kafka_metadata_t* md = nullptr;
  // The 0 together with the handle limits the request to this topic.
  rd_kafka_resp_err_t err = rd_kafka_metadata(rk, 0, topic.get(), &md, AdminMs());
  // Here the request itself failed and nothing is known about the topic, so this is an error and
  // not "unknown".
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) return KafkaError(err);
  MetadataPtr hold(md);
  for (int i = 0; i < md->topic_cnt; ++i) {
    const rd_kafka_metadata_topic_t& t = md->topics[i];
    if (name != t.topic) continue;
    // These three errors all become "unknown topic". Any other, such as a leader not yet elected,
    // is kept in the description with the partition count, so a caller can tell a topic that is
    // not ready from one that is not there.
    switch (t.err) {
      case RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART:
      case RD_KAFKA_RESP_ERR_TOPIC_EXCEPTION:
      case RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED:
        return Unknown(name);
      default:
        return DescriptionOf(t);
    }
  }
  // Reached when the answer has no entry of this name.
  return Unknown(name);
}

// The named topics (all of them when `only` is null).
algoutils::Result<std::vector<TopicDescription>> Describe(rd_kafka_t* rk, const std::vector<std::string>* only) {
  // A few topics are asked about one by one, at once; many in the listing.
  constexpr size_t kAskedOneByOne = 8;
  // With 8 names there are 8 single lookups side by side; with 9 there is one listing of the
  // cluster, filtered afterwards.
  if (only != nullptr && only->size() <= kAskedOneByOne) {
    // Every slot starts as an error and is overwritten by its own task. The tasks write to
    // different slots of a vector that does not grow, so they need no lock, and the answers stay
    // in the order of `only`.
    std::vector<algoutils::Result<TopicDescription>> one(only->size(), algoutils::Error{});
    algoutils::ParallelFor(only->size(), only->size(), [&](size_t i) { one[i] = OneTopic(rk, (*only)[i]); });
    std::vector<TopicDescription> out;
    for (auto& described : one) {
      // One failed lookup fails the whole call, even when the others succeeded. An unknown topic
      // is no failure here, as OneTopic returns it as a description.
      if (!described.ok()) return described.error();
      out.push_back(std::move(described).value());
    }
    return out;
  }
  auto held = AllTopics(rk);
  if (!held.ok()) return held.error();
  const rd_kafka_metadata_t* md = held->get();
  std::vector<TopicDescription> all;
  for (int i = 0; i < md->topic_cnt; ++i) all.push_back(DescriptionOf(md->topics[i]));
  if (only == nullptr) return all;
  std::vector<TopicDescription> out;
  // Gives one entry for each name asked about, in that order, so a name given twice is answered
  // twice. Callers rely on this when they read front() after asking about a single topic.
  for (const auto& name : *only) {
    auto known = std::find_if(all.begin(), all.end(), [&](const TopicDescription& d) { return d.name == name; });
    out.push_back(known != all.end() ? *known : Unknown(name));
  }
  return out;
}

}  // namespace

// The same lookup on a bare client, for callers that hold a handle but no ClusterAdmin.
algoutils::Result<std::vector<TopicDescription>> DescribeTopics(KafkaHandle& client,
                                                               const std::vector<std::string>& topics) {
  return Describe(client.get(), &topics);
}

algoutils::Result<std::vector<TopicDescription>> ClusterAdmin::Metadata(
    const std::vector<std::string>* only) {
  return Describe(client_.handle().get(), only);
}

// Polls until `shown` accepts the topic's description. It returns nothing, so a caller cannot tell
// success from a deadline that passed. A failed lookup is simply tried again.
void ClusterAdmin::WaitForMetadata(const std::string& topic,
                                   const std::function<bool(const TopicDescription&)>& shown) {
  const std::vector<std::string> only{topic};
  const auto deadline = std::chrono::steady_clock::now() + kAdminTimeout;
  // The time is checked only between lookups. One that starts just before the deadline may run for
  // its own time-out too, so the call can take close to twice kAdminTimeout.
  while (std::chrono::steady_clock::now() < deadline) {
    auto described = Metadata(&only);
    if (described.ok() && !described->empty() && shown(described->front())) return;
    // Keeps the polling to 20 requests a second at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Accepts more partitions than asked for, as someone else may have grown the topic meanwhile; a
// test for equality would then wait until the deadline. The error must be gone too, since a
// description can hold a count and an error together.
void ClusterAdmin::WaitForPartitions(const std::string& topic, int partitions) {
  WaitForMetadata(topic, [partitions](const TopicDescription& d) {
    return !d.error && d.partitions >= partitions;
  });
}

algoutils::Result<std::vector<TopicDescription>> ClusterAdmin::DescribeTopics(
    const std::vector<std::string>& topics) {
  return Metadata(&topics);
}

algoutils::Result<std::vector<TopicDescription>> ClusterAdmin::ListTopics() {
  return Metadata(nullptr);
}

algoutils::Status ClusterAdmin::CreateTopic(const std::string& topic, int partitions,
                                            int replication,
                                            const std::map<std::string, std::string>& config) {
  char errstr[512];
  std::unique_ptr<rd_kafka_NewTopic_t, NewTopicDeleter> nt(
      rd_kafka_NewTopic_new(topic.c_str(), partitions, replication, errstr, sizeof errstr));
  // librdkafka checks the arguments locally and leaves its reason in errstr, so such a refusal
  // reaches no broker.
  if (!nt) return algoutils::Error{KafkaErrc::kRefused, errstr};
  for (const auto& [name, value] : config) {
    if (rd_kafka_resp_err_t err = rd_kafka_NewTopic_set_config(nt.get(), name.c_str(), value.c_str());
        err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      return KafkaError(err);
    }
  }
  // The request takes an array of pointers; `nt` remains the owner and frees the object on return.
  rd_kafka_NewTopic_t* list[] = {nt.get()};
  algoutils::Status st = RunTopicRequest(
      client_.handle().get(), RD_KAFKA_ADMIN_OP_CREATETOPICS,
      [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
        rd_kafka_CreateTopics(client_.handle().get(), list, 1, o, q);
      },
      [](rd_kafka_event_t* e, size_t* n) {
        return rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(e), n);
      });
  // The cluster can confirm a new topic before its metadata shows it, and a caller that produced
  // at once could find it unknown. If the wait runs out, the creation still counts as successful.
  if (st.ok()) WaitForPartitions(topic, partitions);
  return st;
}

// `total` is the number of partitions the topic shall have afterwards, not how many to add: to go
// from 3 to 5, pass 5. Kafka cannot reduce the number.
algoutils::Status ClusterAdmin::CreatePartitions(const std::string& topic, int total) {
  char errstr[512];
  std::unique_ptr<rd_kafka_NewPartitions_t, NewPartitionsDeleter> np(
      rd_kafka_NewPartitions_new(topic.c_str(), static_cast<size_t>(total), errstr,
                                 sizeof errstr));
  if (!np) return algoutils::Error{KafkaErrc::kRefused, errstr};
  rd_kafka_NewPartitions_t* list[] = {np.get()};
  algoutils::Status st = RunTopicRequest(
      client_.handle().get(), RD_KAFKA_ADMIN_OP_CREATEPARTITIONS,
      [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
        rd_kafka_CreatePartitions(client_.handle().get(), list, 1, o, q);
      },
      [](rd_kafka_event_t* e, size_t* n) {
        return rd_kafka_CreatePartitions_result_topics(rd_kafka_event_CreatePartitions_result(e),
                                                       n);
      });
  // As after creation, returns once the metadata shows the new total or the wait runs out.
  if (st.ok()) WaitForPartitions(topic, total);
  return st;
}

algoutils::Status ClusterAdmin::DeleteTopic(const std::string& topic) {
  rd_kafka_t* rk = client_.handle().get();
  std::unique_ptr<rd_kafka_DeleteTopic_t, DeleteTopicDeleter> dt(
      rd_kafka_DeleteTopic_new(topic.c_str()));
  rd_kafka_DeleteTopic_t* list[] = {dt.get()};
  auto event = RunAdminRequest(rk, RD_KAFKA_ADMIN_OP_DELETETOPICS,
                          [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
                            rd_kafka_DeleteTopics(rk, list, 1, o, q);
                          });
  if (!event.ok()) return event.error();
  size_t count = 0;
  const rd_kafka_topic_result_t** results = rd_kafka_DeleteTopics_result_topics(
      rd_kafka_event_DeleteTopics_result(event->get()), &count);
  // One topic was asked for, so results[0] is its result; the count is checked first because
  // reading it from an empty array would be out of bounds.
  if (count == 0) return algoutils::Error{KafkaErrc::kRefused, "the cluster gave no result"};
  rd_kafka_resp_err_t err = rd_kafka_topic_result_error(results[0]);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) return algoutils::Error{CodeOf(err), TopicResultError(results[0])};
  // As with creation: callers may look for the topic right after.
  WaitForMetadata(topic, [](const TopicDescription& d) { return d.error.has_value(); });
  // The cluster has confirmed the deletion by now, so this is success even when the metadata still
  // showed the topic at the end of the wait.
  return {};
}

// Deletes the partition's records below `offset`, which itself is kept: with 100, record 99 goes
// and 100 becomes the earliest one left to read.
algoutils::Status ClusterAdmin::DeleteRecordsBefore(const std::string& topic, int32_t partition,
                                                    int64_t offset) {
  rd_kafka_t* rk = client_.handle().get();
  PartitionListPtr before(rd_kafka_topic_partition_list_new(1));
  // Adding a partition returns its new element, whose offset is set in the same step, before the
  // list is handed to the request.
  rd_kafka_topic_partition_list_add(before.get(), topic.c_str(), partition)->offset = offset;
  std::unique_ptr<rd_kafka_DeleteRecords_t, DeleteRecordsDeleter> del(
      rd_kafka_DeleteRecords_new(before.get()));
  rd_kafka_DeleteRecords_t* list[] = {del.get()};
  auto event = RunAdminRequest(rk, RD_KAFKA_ADMIN_OP_DELETERECORDS,
                               [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
                                 rd_kafka_DeleteRecords(rk, list, 1, o, q);
                               });
  if (!event.ok()) return event.error();
  const rd_kafka_topic_partition_list_t* done = rd_kafka_DeleteRecords_result_offsets(
      rd_kafka_event_DeleteRecords_result(event->get()));
  if (done == nullptr || done->cnt == 0) {
    return algoutils::Error{KafkaErrc::kRefused, "the cluster gave no result"};
  }
  // The partition has an error of its own, apart from the request's, for example when the offset
  // lies beyond the end of the log.
  if (done->elems[0].err != RD_KAFKA_RESP_ERR_NO_ERROR) return KafkaError(done->elems[0].err);
  return {};
}

// Works in two requests: the metadata gives names, partitions and replicas, then one describe
// request for all those topics adds the settings made on each topic itself.
algoutils::Result<std::vector<TopicDetails>> ClusterAdmin::ListTopicDetails() {
  rd_kafka_t* rk = client_.handle().get();
  auto held = AllTopics(rk);
  if (!held.ok()) return held.error();
  const rd_kafka_metadata_t* md = held->get();

  std::vector<TopicDetails> topics;
  for (int i = 0; i < md->topic_cnt; ++i) {
    const rd_kafka_metadata_topic_t& t = md->topics[i];
    TopicDetails d;
    d.name = t.topic;
    d.partitions = t.partition_cnt;
    d.replication_factor = t.partition_cnt > 0 ? t.partitions[0].replica_cnt : 0;
    for (int p = 0; p < t.partition_cnt; ++p) {
      const rd_kafka_metadata_partition_t& part = t.partitions[p];
      // Pairs the partition's id with the ids of the brokers holding it: partition 0 on brokers 1
      // and 2 becomes {0, {1, 2}}. The ids are copied, as the array belongs to the metadata.
      d.replicas.emplace_back(part.id,
                              std::vector<int32_t>(part.replicas, part.replicas + part.replica_cnt));
    }
    topics.push_back(std::move(d));
  }
  // Without topics there is no resource to describe, so the second request is left out.
  if (topics.empty()) return topics;

  // `owned` frees the resources, while `resources` holds the same pointers in the plain array the
  // C call needs. Both must last until the request has been submitted.
  std::vector<std::unique_ptr<rd_kafka_ConfigResource_t, ConfigResourceDeleter>> owned;
  std::vector<rd_kafka_ConfigResource_t*> resources;
  for (const auto& t : topics) {
    owned.emplace_back(rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, t.name.c_str()));
    resources.push_back(owned.back().get());
  }
  auto event = RunAdminRequest(rk, RD_KAFKA_ADMIN_OP_DESCRIBECONFIGS,
                          [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
                            rd_kafka_DescribeConfigs(rk, resources.data(), resources.size(), o, q);
                          });
  if (!event.ok()) return event.error();
  size_t count = 0;
  const rd_kafka_ConfigResource_t** described = rd_kafka_DescribeConfigs_result_resources(
      rd_kafka_event_DescribeConfigs_result(event->get()), &count);
  // By name: a cluster lists thousands of topics.
  std::unordered_map<std::string_view, TopicDetails*> by_name;
  // The keys are views of the names inside `topics` and the values point at its elements. `topics`
  // must therefore not grow, shrink or be reordered while the map is in use.
  by_name.reserve(topics.size());
  for (auto& t : topics) by_name.emplace(t.name, &t);
  for (size_t i = 0; i < count; ++i) {
    // A topic deleted since the metadata was read has no configuration.
    if (rd_kafka_ConfigResource_error(described[i]) != RD_KAFKA_RESP_ERR_NO_ERROR) continue;
    auto found = by_name.find(rd_kafka_ConfigResource_name(described[i]));
    if (found == by_name.end()) continue;
    TopicDetails* topic = found->second;
    size_t entries = 0;
    const rd_kafka_ConfigEntry_t** configs = rd_kafka_ConfigResource_configs(described[i], &entries);
    // Only the topic's own settings are taken over, so a topic running purely on defaults ends
    // with an empty config.
    for (size_t e = 0; e < entries; ++e) {
      if (!IsTopicsOwnEntry(configs[e])) continue;
      // An entry without a value is kept as an empty text, since building a string from null is
      // undefined.
      const char* value = rd_kafka_ConfigEntry_value(configs[e]);
      topic->config[rd_kafka_ConfigEntry_name(configs[e])] = value != nullptr ? value : "";
    }
  }
  return topics;
}

// Maps topic names to their ids in base64 text. A topic that has an error or no id is left out
// instead of failing the call, so callers must expect fewer entries than names.
algoutils::Result<std::map<std::string, std::string>> ClusterAdmin::TopicIds(
    const std::vector<std::string>& topics) {
  std::map<std::string, std::string> ids;
  if (topics.empty()) return ids;
  rd_kafka_t* rk = client_.handle().get();
  // These pointers borrow the text of `topics`, which must stay unchanged until the collection has
  // been built from them.
  std::vector<const char*> names;
  names.reserve(topics.size());
  for (const std::string& t : topics) names.push_back(t.c_str());
  std::unique_ptr<rd_kafka_TopicCollection_t, void (*)(rd_kafka_TopicCollection_t*)> collection(
      rd_kafka_TopicCollection_of_topic_names(names.data(), names.size()),
      rd_kafka_TopicCollection_destroy);
  auto event = RunAdminRequest(rk, RD_KAFKA_ADMIN_OP_DESCRIBETOPICS,
                               [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
                                 rd_kafka_DescribeTopics(rk, collection.get(), o, q);
                               });
  if (!event.ok()) return event.error();
  size_t count = 0;
  const rd_kafka_TopicDescription_t** described =
      rd_kafka_DescribeTopics_result_topics(rd_kafka_event_DescribeTopics_result(event->get()), &count);
  for (size_t i = 0; i < count; ++i) {
    const rd_kafka_error_t* error = rd_kafka_TopicDescription_error(described[i]);
    if (error != nullptr && rd_kafka_error_code(error) != RD_KAFKA_RESP_ERR_NO_ERROR) continue;
    const rd_kafka_Uuid_t* id = rd_kafka_TopicDescription_topic_id(described[i]);
    const char* text = id != nullptr ? rd_kafka_Uuid_base64str(id) : nullptr;
    if (text == nullptr || *text == '\0') continue;
    // The text belongs to the id and so to the event; storing it in the map copies it before the
    // event is freed.
    ids[rd_kafka_TopicDescription_name(described[i])] = text;
  }
  return ids;
}

NumPartitions getnumpartitions(const std::vector<std::string>& topics, ClusterAdmin& cadmin) {
  return getnumpartitions(topics, cadmin.handle());
}

// Looks the topics up once and returns all descriptions, with the first topic's partitions as
// `count`. Only a failed lookup sets out.error; an error of a single topic stays in its
// description.
NumPartitions getnumpartitions(const std::vector<std::string>& topics, KafkaHandle& client) {
  log::InfoAlways("getnumpartitions");
  NumPartitions out;
  auto described = DescribeTopics(client, topics);
  if (!described.ok()) {
    log::Error("getnumpartitions - " + described.error().text);
    out.error = described.error();
    return out;
  }
  out.descriptions = std::move(described.value());
  // Without any description there is no first topic to count, which -1 marks.
  out.count = out.descriptions.empty() ? -1 : out.descriptions.front().partitions;
  return out;
}

// Gives -1 for every failure. Only when the error is kOverBudget is its text also put in
// `refused`; otherwise `refused` is left untouched, so a caller should pass it in empty to tell
// the two apart.
int gettopicpartition(const std::string& topic, int enabletls, const std::string& kafkacluster,
                      std::string* refused) {
  auto count = TopicPartitionCount(topic, enabletls, kafkacluster);
  if (count.ok()) return count.value();
  if (refused != nullptr && count.error().code == KafkaErrc::kOverBudget) *refused = count.error().text;
  return -1;
}

std::string RefusedReadText(const std::string& topic, const std::string& refused) {
  return "Cannot read " + algoutils::Excerpt(topic) + ": " + refused;
}

// Opens an admin for this one question and lets it go on return. A failed connection and a failed
// lookup both come back as the error itself, so gettopicpartition can look at its code.
algoutils::Result<int> TopicPartitionCount(const std::string& topic, int enabletls, const std::string& kafkacluster) {
  auto admin = ClusterAdmin::Open(SplitBrokers(kafkacluster), *ConfigFor(enabletls));
  if (!admin.ok()) {
    log::Error("gettopicpartition Cannot connect to Kafka cluster administrator - " + admin.error().text);
    return admin.error();
  }
  NumPartitions n = getnumpartitions({topic}, *admin.value());
  if (n.error) {
    log::Error("gettopicpartition Cannot connect to Kafka cluster administrator");
    return *n.error;
  }
  return n.descriptions.empty() ? 0 : n.descriptions.front().partitions;
}

// Replaces the callback for topics made by Createtopiclocal. An empty one switches it off, as it
// is tested before the call.
void SetTopicRegistrar(TopicRegistrar registrar) {
  std::lock_guard<std::mutex> lock(g_registrar_mutex);
  g_registrar = std::move(registrar);
}

// Returns nothing: failures are only logged. The registrar hears of a topic only when this call
// created it, so one that already existed ends at the warning.
void Createtopiclocal(const std::string& topic, int enabletls, int numpartitions,
                      int replicationfactor) {
  log::InfoAlways("Createtopiclocal - Custom topic=" + topic);
  const std::string servers = algoutils::settings().KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  auto admin = ClusterAdmin::Open(SplitBrokers(servers), *ConfigFor(enabletls));
  if (!admin.ok()) {
    log::Error("Createtopiclocal - " + admin.error().text);
    return;
  }
  algoutils::Status created = admin.value()->CreateTopic(topic, numpartitions, replicationfactor);
  if (!created.ok()) {
    log::Warn("Createtopiclocal - " + created.error().text);
    return;
  }
  log::InfoAlways("Createtopiclocal - Success Created Topic=" + topic);
  // The callback is copied under the lock and called after it is released. A slow registrar then
  // holds up no other thread, and one that calls SetTopicRegistrar does not deadlock on this
  // non-recursive mutex.
  TopicRegistrar registrar;
  {
    std::lock_guard<std::mutex> lock(g_registrar_mutex);
    registrar = g_registrar;
  }
  if (registrar) registrar(topic, servers, 1);
}

namespace {

// Whether the cluster describes the topic: a login that may write but not
// create topics is refused the creation of one that was made by hand.
bool TopicIsThere(ClusterAdmin& admin, const std::string& topic) {
  // A lookup that fails counts as "not there", as does a topic described with an error or without
  // partitions.
  auto described = admin.DescribeTopics({topic});
  return described.ok() && described->size() == 1 && !described->front().error &&
         described->front().partitions > 0;
}

}  // namespace

// Returns 1 when the topic was created, 0 when it was already there and -1 on failure. `refusal`
// is filled only when the creation was refused and the topic is not there; a failed connection
// leaves it as it was.
int Createtopicbroker(const std::string& topic, int numpartfrom, int numpartitions,
                      int replicationfactor, const ClientConfigPtr& config,
                      const std::string& kafkahostport,
                      const std::map<std::string, std::string>& topicconfig,
                      std::string* refusal) {
  log::InfoAlways("Createtopicbroker - Custom topic=" + topic);
  auto admin = ClusterAdmin::Open(SplitBrokers(kafkahostport), *config);
  if (!admin.ok()) {
    log::Error("Createtopicbroker - " + admin.error().text);
    return -1;
  }
  algoutils::Status created =
      admin.value()->CreateTopic(topic, numpartitions, replicationfactor, topicconfig);
  if (created.ok()) {
    log::InfoAlways("Createtopicbroker - Success Created Topic=" + topic);
    return 1;
  }
  log::Warn("Createtopicbroker - " + algoutils::Excerpt(created.error().text));
  // An error saying the topic exists settles the matter without another request. After any other
  // error the cluster is asked, since a refused creation does not mean the topic is missing.
  if (created.error().code != KafkaErrc::kTopicExists && !TopicIsThere(*admin.value(), topic)) {
    if (refusal != nullptr) *refusal = algoutils::Excerpt(created.error().text);
    return -1;
  }
  // Both numbers come from the caller, not from the cluster, and -1 for numpartfrom means leave
  // the partitions alone. From 3 to 6 asks for a total of 6; 6 and 6 asks for nothing.
  if (numpartfrom != -1 && numpartfrom != numpartitions) {
    // The outcome is not checked: a topic already that large stays as it is.
    (void)admin.value()->CreatePartitions(topic, numpartitions);
  }
  return 0;
}

}  // namespace kafkaproducer
