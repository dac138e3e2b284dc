#include "kafkaproducer/admin.h"

#include <mutex>
#include <thread>

#include "algoutils/logline.h"
#include "algoutils/settings.h"

namespace kafkaproducer {

namespace log = algoutils::log;

namespace {

struct AdminOptionsDeleter {
  void operator()(rd_kafka_AdminOptions_t* o) const { rd_kafka_AdminOptions_destroy(o); }
};
struct NewTopicDeleter {
  void operator()(rd_kafka_NewTopic_t* t) const { rd_kafka_NewTopic_destroy(t); }
};
struct NewPartitionsDeleter {
  void operator()(rd_kafka_NewPartitions_t* p) const { rd_kafka_NewPartitions_destroy(p); }
};
using AdminOptionsPtr = std::unique_ptr<rd_kafka_AdminOptions_t, AdminOptionsDeleter>;

std::mutex g_registrar_mutex;
TopicRegistrar g_registrar;

// Runs one administration request and returns the error of its one topic.
template <class Results>
algoutils::Status RunTopicRequest(
    rd_kafka_t* rk, rd_kafka_admin_op_t op,
    const std::function<void(rd_kafka_AdminOptions_t*, rd_kafka_queue_t*)>& submit,
    Results results) {
  auto event = RunAdminRequest(rk, op, submit);
  if (!event.ok()) return event.error();
  size_t count = 0;
  const rd_kafka_topic_result_t** topics = results(event->get(), &count);
  for (size_t i = 0; i < count; ++i) {
    if (rd_kafka_topic_result_error(topics[i]) != RD_KAFKA_RESP_ERR_NO_ERROR) {
      return algoutils::Error{CodeOf(rd_kafka_topic_result_error(topics[i])),
                              TopicResultError(topics[i])};
    }
  }
  return {};
}

}  // namespace

algoutils::Result<EventPtr> RunAdminRequest(
    rd_kafka_t* rk, rd_kafka_admin_op_t op,
    const std::function<void(rd_kafka_AdminOptions_t*, rd_kafka_queue_t*)>& submit) {
  char errstr[512];
  AdminOptionsPtr options(rd_kafka_AdminOptions_new(rk, op));
  const int ms = static_cast<int>(std::chrono::milliseconds(kAdminTimeout).count());
  rd_kafka_AdminOptions_set_request_timeout(options.get(), ms, errstr, sizeof errstr);
  // Describing configurations has no broker-side operation to wait for.
  if (op != RD_KAFKA_ADMIN_OP_DESCRIBECONFIGS) {
    rd_kafka_AdminOptions_set_operation_timeout(options.get(), ms, errstr, sizeof errstr);
  }
  QueuePtr queue(rd_kafka_queue_new(rk));
  submit(options.get(), queue.get());
  EventPtr event(rd_kafka_queue_poll(queue.get(), ms + 5000));
  if (!event) return algoutils::Error{KafkaErrc::kTimedOut, "timed out waiting for the cluster"};
  if (rd_kafka_event_error(event.get()) != RD_KAFKA_RESP_ERR_NO_ERROR) {
    return algoutils::Error{CodeOf(rd_kafka_event_error(event.get())),
                            rd_kafka_event_error_string(event.get())};
  }
  return event;
}

std::string TopicResultError(const rd_kafka_topic_result_t* result) {
  const char* text = rd_kafka_topic_result_error_string(result);
  return text != nullptr ? text : ErrorText(rd_kafka_topic_result_error(result));
}

algoutils::Result<std::unique_ptr<ClusterAdmin>> ClusterAdmin::Open(
    const std::vector<std::string>& brokers, const ClientConfig& config) {
  auto handle = KafkaHandle::Create(RD_KAFKA_PRODUCER, brokers, config);
  if (!handle.ok()) return handle.error();
  algoutils::Status up = handle.value()->WaitForCluster(std::chrono::seconds(30));
  if (!up.ok()) return up.error();
  std::unique_ptr<ClusterAdmin> admin(new ClusterAdmin());
  admin->handle_ = std::move(handle.value());
  return admin;
}

algoutils::Result<std::vector<TopicDescription>> ClusterAdmin::Metadata(
    const std::vector<std::string>* only) {
  const rd_kafka_metadata_t* md = nullptr;
  const int ms = static_cast<int>(std::chrono::milliseconds(kAdminTimeout).count());
  rd_kafka_resp_err_t err = rd_kafka_metadata(handle_->get(), 1, nullptr, &md, ms);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) return KafkaError(err);
  MetadataPtr hold(md);
  std::vector<TopicDescription> all;
  for (int i = 0; i < md->topic_cnt; ++i) {
    const rd_kafka_metadata_topic_t& t = md->topics[i];
    TopicDescription d;
    d.name = t.topic;
    d.error_code = t.err;
    if (t.err != RD_KAFKA_RESP_ERR_NO_ERROR) d.error = ErrorText(t.err);
    d.partitions = t.partition_cnt;
    d.replication_factor = t.partition_cnt > 0 ? t.partitions[0].replica_cnt : 0;
    all.push_back(d);
  }
  if (only == nullptr) return all;
  std::vector<TopicDescription> out;
  for (const auto& name : *only) {
    TopicDescription d;
    d.name = name;
    d.error_code = RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART;
    d.error = ErrorText(RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART);
    for (const auto& known : all) {
      if (known.name == name) d = known;
    }
    out.push_back(d);
  }
  return out;
}

// The controller answers once a change is committed; the broker that serves
// metadata may show it a moment later. Callers read the topic right after, so
// wait (at most the admin time-out) until metadata shows the partitions.
void ClusterAdmin::WaitForPartitions(const std::string& topic, int partitions) {
  const std::vector<std::string> only{topic};
  const auto deadline = std::chrono::steady_clock::now() + kAdminTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto described = Metadata(&only);
    if (described.ok() && !described->empty() && described->front().error_code == 0 &&
        described->front().partitions >= partitions) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

algoutils::Result<std::vector<TopicDescription>> ClusterAdmin::DescribeTopics(
    const std::vector<std::string>& topics) {
  return Metadata(&topics);
}

algoutils::Result<std::vector<TopicDescription>> ClusterAdmin::ListTopics() {
  return Metadata(nullptr);
}

algoutils::Status ClusterAdmin::CreateTopic(const std::string& topic, int partitions,
                                            int replication) {
  char errstr[512];
  std::unique_ptr<rd_kafka_NewTopic_t, NewTopicDeleter> nt(
      rd_kafka_NewTopic_new(topic.c_str(), partitions, replication, errstr, sizeof errstr));
  if (!nt) return algoutils::Error{KafkaErrc::kRefused, errstr};
  rd_kafka_NewTopic_t* list[] = {nt.get()};
  algoutils::Status st = RunTopicRequest(
      handle_->get(), RD_KAFKA_ADMIN_OP_CREATETOPICS,
      [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
        rd_kafka_CreateTopics(handle_->get(), list, 1, o, q);
      },
      [](rd_kafka_event_t* e, size_t* n) {
        return rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(e), n);
      });
  if (st.ok()) WaitForPartitions(topic, partitions);
  return st;
}

algoutils::Status ClusterAdmin::CreatePartitions(const std::string& topic, int total) {
  char errstr[512];
  std::unique_ptr<rd_kafka_NewPartitions_t, NewPartitionsDeleter> np(
      rd_kafka_NewPartitions_new(topic.c_str(), static_cast<size_t>(total), errstr,
                                 sizeof errstr));
  if (!np) return algoutils::Error{KafkaErrc::kRefused, errstr};
  rd_kafka_NewPartitions_t* list[] = {np.get()};
  algoutils::Status st = RunTopicRequest(
      handle_->get(), RD_KAFKA_ADMIN_OP_CREATEPARTITIONS,
      [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
        rd_kafka_CreatePartitions(handle_->get(), list, 1, o, q);
      },
      [](rd_kafka_event_t* e, size_t* n) {
        return rd_kafka_CreatePartitions_result_topics(rd_kafka_event_CreatePartitions_result(e),
                                                       n);
      });
  if (st.ok()) WaitForPartitions(topic, total);
  return st;
}

NumPartitions getnumpartitions(const std::vector<std::string>& topics, ClusterAdmin& cadmin) {
  log::InfoAlways("getnumpartitions");
  NumPartitions out;
  auto described = cadmin.DescribeTopics(topics);
  if (!described.ok()) {
    log::Error("getnumpartitions - " + described.error().text);
    out.error = described.error();
    return out;
  }
  out.descriptions = std::move(described.value());
  out.count = out.descriptions.empty() ? -1 : out.descriptions.front().partitions;
  return out;
}

int gettopicpartition(const std::string& topic, int enabletls, const std::string& kafkacluster) {
  auto admin = ClusterAdmin::Open(SplitBrokers(kafkacluster), *ConfigFor(enabletls));
  if (!admin.ok()) {
    log::Error("gettopicpartition Cannot connect to Kafka cluster administrator");
    return -1;
  }
  NumPartitions n = getnumpartitions({topic}, *admin.value());
  if (n.error) {
    log::Error("gettopicpartition Cannot connect to Kafka cluster administrator");
    return -1;
  }
  return n.descriptions.empty() ? 0 : n.descriptions.front().partitions;
}

void SetTopicRegistrar(TopicRegistrar registrar) {
  std::lock_guard<std::mutex> lock(g_registrar_mutex);
  g_registrar = std::move(registrar);
}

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
  TopicRegistrar registrar;
  {
    std::lock_guard<std::mutex> lock(g_registrar_mutex);
    registrar = g_registrar;
  }
  if (registrar) registrar(topic, servers, 1);
}

int Createtopicbroker(const std::string& topic, int numpartfrom, int numpartitions,
                      int replicationfactor, const ClientConfigPtr& config,
                      const std::string& kafkahostport) {
  log::InfoAlways("Createtopicbroker - Custom topic=" + topic);
  auto admin = ClusterAdmin::Open(SplitBrokers(kafkahostport), *config);
  if (!admin.ok()) {
    log::Error("Createtopicbroker - " + admin.error().text);
    return -1;
  }
  algoutils::Status created = admin.value()->CreateTopic(topic, numpartitions, replicationfactor);
  if (created.ok()) {
    log::InfoAlways("Createtopicbroker - Success Created Topic=" + topic);
    return 1;
  }
  log::Warn("Createtopicbroker - " + created.error().text);
  if (numpartfrom != -1 && numpartfrom != numpartitions) {
    // The outcome is not checked: a topic already that large stays as it is.
    (void)admin.value()->CreatePartitions(topic, numpartitions);
  }
  return 0;
}

}  // namespace kafkaproducer
