#include "kafkaproducer/producer.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <pthread.h>

#include "algoutils/clock.h"
#include "algoutils/logline.h"
#include "algoutils/threads.h"
#include "kafkaproducer/handle.h"

namespace kafkaproducer {

namespace log = algoutils::log;

namespace {

// How long a poller waits for an event before it looks at its stop flag
// again (see SetPollerInterval).
std::atomic<int> poller_interval_ms{100};

// One synchronous send waiting for its delivery report.
struct Waiter : DeliveryTarget {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<algoutils::Error> error;
  int32_t partition = -1;
  int64_t offset = -1;
  void Delivered(const DeliveryReport& r) override {
    std::lock_guard<std::mutex> lock(mutex);
    try {
      error = r.error;
    } catch (...) {
      // No memory for the error's text: the send still failed, and its
      // sender must hear so rather than wait for good.
      error = algoutils::Error{r.error->code, {}};
    }
    partition = r.partition;
    offset = r.offset;
    done = true;
    cv.notify_one();
  }
};

Persistence PersistenceOf(const rd_kafka_message_t* m) {
  switch (rd_kafka_message_status(m)) {
    case RD_KAFKA_MSG_STATUS_PERSISTED:
      return Persistence::kPersisted;
    case RD_KAFKA_MSG_STATUS_POSSIBLY_PERSISTED:
      return Persistence::kPossiblyPersisted;
    default:
      return Persistence::kNotPersisted;
  }
}

bool IsUnknownTopic(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC || err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART;
}

// One metadata question about a topic; it is answered in milliseconds by a
// cluster that is up.
constexpr std::chrono::milliseconds kTopicAskTimeout{2000};
constexpr std::chrono::milliseconds kTopicAskPause{100};

std::string JoinBrokers(const std::vector<std::string>& brokers) {
  std::string out = "[";
  for (size_t i = 0; i < brokers.size(); ++i) {
    if (i > 0) out += ' ';
    out += brokers[i];
  }
  return out + "]";
}

}  // namespace

algoutils::Result<std::shared_ptr<Producer>> Producer::Open(
    const std::vector<std::string>& brokers, ClientConfigPtr config, Mode mode,
    bool manual_partition, const std::map<std::string, std::string>& settings) {
  std::shared_ptr<Producer> p(new Producer());
  p->config_ = config;
  p->mode_ = mode;
  p->manual_partition_ = manual_partition;
  std::map<std::string, std::string> extra;
  // A synchronous send goes out at once; the asynchronous producer batches.
  if (mode == Mode::kSync) extra["linger.ms"] = "0";
  // A send never waits longer than the 30-second write time-out per try.
  extra["message.timeout.ms"] = "30000";
  // A topic the cluster does not know fails the send after this grace time
  // (newly created topics need a moment to show in metadata).
  extra["topic.metadata.propagation.max.ms"] = "3000";
  for (const auto& [name, value] : settings) extra[name] = value;
  auto handle = KafkaHandle::Create(RD_KAFKA_PRODUCER, brokers, *config, extra,
                                    [](rd_kafka_conf_t* conf) {
                                      rd_kafka_conf_set_dr_msg_cb(conf, &Producer::OnDelivery);
                                    });
  if (!handle.ok()) return handle.error();
  p->handle_ = std::move(handle.value());
  auto poller = algoutils::TryStartThread([raw = p.get()] { raw->PollLoop(); }, "producer poller");
  if (!poller.ok()) return poller.error();
  p->poller_ = std::move(poller.value());
  algoutils::Status up = p->handle_->WaitForCluster(kOpenTimeout);
  if (!up.ok()) return up.error();
  return p;
}

Producer::Producer() { async_target_.owner = this; }

Producer::~Producer() {
  if (handle_) rd_kafka_flush(handle_->get(), 2000);
  running_ = false;
  if (handle_) {
    // The poller waits up to its whole interval for an event that may never
    // come: woken, it sees it is done at once instead of holding up every
    // close (a copy's end, a request's own producer) by that interval.
    QueuePtr main(rd_kafka_queue_get_main(handle_->get()));
    if (main) rd_kafka_queue_yield(main.get());
  }
  if (poller_.joinable()) poller_.join();
}

void SetPollerInterval(std::chrono::milliseconds interval) {
  poller_interval_ms = static_cast<int>(interval.count());
}

void Producer::PollLoop() {
  // Named so an operator (and the soak) can tell producer pollers from the
  // service's own threads; they come and go with the cached clients.
  pthread_setname_np(pthread_self(), "zento:poll");
  while (running_.load()) rd_kafka_poll(handle_->get(), poller_interval_ms.load());
}

// Called by the library, whose C code no exception may cross.
void Producer::OnDelivery(rd_kafka_t* rk, const rd_kafka_message_t* m, void* opaque) {
  try {
    Deliver(rk, m, opaque);
  } catch (...) {
    // A target that could not take its report (no memory for a log line):
    // the report is lost, not the process.
  }
}

void Producer::Deliver(rd_kafka_t* /*rk*/, const rd_kafka_message_t* m, void* /*opaque*/) {
  auto* target = static_cast<DeliveryTarget*>(m->_private);
  if (target == nullptr) return;
  DeliveryReport report;
  report.persistence = PersistenceOf(m);
  if (m->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    report.error = KafkaError(m->err);
  } else if (m->offset < 0) {
    // No offset: the library took the message as written without the
    // broker saying where (an idempotent retry it reads as a duplicate of
    // an earlier attempt). Seen after a broker was stopped under load with
    // the message not in the topic, so it is no confirmation.
    report.error = algoutils::Error{KafkaErrc::kSendFailed,
                                    "the broker did not confirm the message's offset"};
    report.persistence = Persistence::kPossiblyPersisted;
  }
  if (m->rkt != nullptr) report.topic = rd_kafka_topic_name(m->rkt);
  report.partition = m->partition;
  report.offset = m->offset;
  if (m->payload != nullptr) report.value = {static_cast<const char*>(m->payload), m->len};
  target->Delivered(report);
}

void Producer::AsyncTarget::Delivered(const DeliveryReport& r) {
  if (!r.error) {
    owner->delivered_++;
    return;
  }
  owner->failed_++;
  log::Error("Startproducerfast Sending message - " + std::string(r.topic) + ":" + r.error->text);
}

bool Producer::TopicAppeared(const std::string& topic, Deadline until) {
  while (true) {
    if (handle_->TopicShown(topic, kTopicAskTimeout)) return true;
    if (std::chrono::steady_clock::now() + kTopicAskPause > until) return false;
    algoutils::SystemClock().sleep(kTopicAskPause);
  }
}

algoutils::Status Producer::Produce(const ProducerMessage& msg, void* opaque, bool wait_when_full,
                                    Deadline new_topic_until) {
  return ProduceTo(msg.topic, msg, opaque, wait_when_full, new_topic_until, std::nullopt);
}

algoutils::Status Producer::ProduceTo(const std::string& topic, const ProducerMessage& msg,
                                      void* opaque, bool wait_when_full, Deadline new_topic_until,
                                      std::optional<int32_t> to) {
  long limit = config_->MaxMessageBytes();
  size_t size = msg.value.size() + (msg.key ? msg.key->size() : 0);
  for (const auto& [name, value] : msg.headers) size += name.size() + value.size();
  if (limit > 0 && size > static_cast<size_t>(limit)) {
    return KafkaError(RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE);
  }
  int32_t partition = RD_KAFKA_PARTITION_UA;
  if (to) {
    partition = *to;
  } else if (manual_partition_ && msg.partition) {
    partition = *msg.partition;
  }
  // The argument list of the send, as values rather than the variadic macros.
  std::vector<rd_kafka_vu_t> args(6 + msg.headers.size());
  args[0].vtype = RD_KAFKA_VTYPE_TOPIC;
  args[0].u.cstr = topic.c_str();
  args[1].vtype = RD_KAFKA_VTYPE_PARTITION;
  args[1].u.i32 = partition;
  args[2].vtype = RD_KAFKA_VTYPE_MSGFLAGS;
  args[2].u.i = RD_KAFKA_MSG_F_COPY;
  args[3].vtype = RD_KAFKA_VTYPE_VALUE;
  // A null pointer sends a null value.
  args[3].u.mem = {msg.null_value ? nullptr : const_cast<char*>(msg.value.data()),
                   msg.null_value ? 0 : msg.value.size()};
  args[4].vtype = RD_KAFKA_VTYPE_KEY;
  args[4].u.mem = {msg.key ? const_cast<char*>(msg.key->data()) : nullptr,
                   msg.key ? msg.key->size() : 0};
  args[5].vtype = RD_KAFKA_VTYPE_OPAQUE;
  args[5].u.ptr = opaque;
  for (size_t i = 0; i < msg.headers.size(); ++i) {
    rd_kafka_vu_t& h = args[6 + i];
    h.vtype = RD_KAFKA_VTYPE_HEADER;
    h.u.header.name = msg.headers[i].first.c_str();
    h.u.header.val = msg.headers[i].second.data();
    h.u.header.size = static_cast<ssize_t>(msg.headers[i].second.size());
  }
  bool asked = false;
  while (true) {
    rd_kafka_error_t* error = rd_kafka_produceva(handle_->get(), args.data(), args.size());
    const rd_kafka_resp_err_t err =
        error != nullptr ? rd_kafka_error_code(error) : RD_KAFKA_RESP_ERR_NO_ERROR;
    if (error != nullptr) rd_kafka_error_destroy(error);
    if (err == RD_KAFKA_RESP_ERR_NO_ERROR) return {};
    if (IsUnknownTopic(err) && !asked) {
      asked = true;
      if (TopicAppeared(topic, new_topic_until)) continue;
    }
    if (err != RD_KAFKA_RESP_ERR__QUEUE_FULL || !wait_when_full) return KafkaError(err);
    // The local queue is full: let the poller drain delivery reports.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

algoutils::SendOutcome Producer::Send(const ProducerMessage& msg) {
  algoutils::SendOutcome out;
  const Deadline new_topic_until = std::chrono::steady_clock::now() + kNewTopicWait;
  std::optional<algoutils::Error> error;
  int32_t partition = -1;
  int64_t offset = -1;
  // A message refused for an unknown topic was not written, so it goes again
  // once the topic shows (the library's own grace for a topic first named
  // may have run out before the topic reached the broker asked).
  for (int sends = 0;; ++sends) {
    Waiter waiter;
    algoutils::Status st = Produce(msg, &waiter, true, new_topic_until);
    if (!st.ok()) {
      failed_++;
      out.error = st.error();
      return out;
    }
    {
      std::unique_lock<std::mutex> lock(waiter.mutex);
      waiter.cv.wait(lock, [&] { return waiter.done; });
      error = waiter.error;
      partition = waiter.partition;
      offset = waiter.offset;
    }
    const bool unknown_topic = error && error->code == KafkaErrc::kUnknownTopic;
    if (!unknown_topic || sends == 2 || !TopicAppeared(msg.topic, new_topic_until)) break;
  }
  if (error) {
    failed_++;
    out.error = error;
    // A client the library failed for good says why beside each failure.
    std::string fatal = handle_->errors().Fatal();
    if (!fatal.empty()) out.error->text += " (" + fatal + ")";
    return out;
  }
  delivered_++;
  out.partition = std::to_string(partition);
  out.offset = std::to_string(offset);
  return out;
}

algoutils::Status Producer::Enqueue(const ProducerMessage& msg) {
  return Produce(msg, &async_target_, true, std::chrono::steady_clock::now() + kNewTopicWait);
}

namespace {

// One queued message whose report goes to its own callback.
struct ReportTarget : DeliveryTarget {
  algoutils::SendDone done;
  std::atomic<uint64_t>* delivered = nullptr;
  std::atomic<uint64_t>* failed = nullptr;
// GCC 12 under -fsanitize=thread sees the empty optional error of `out` read
// uninitialised when it is assigned; it is not.
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  void Delivered(const DeliveryReport& r) override {
    const std::unique_ptr<ReportTarget> self(this);  // gone however this ends
    algoutils::SendOutcome out;
    if (!r.error) {
      ++*delivered;
      out.partition = std::to_string(r.partition);
      out.offset = std::to_string(r.offset);
    } else {
      ++*failed;
      out.error = r.error;
    }
    if (done) done(out);
  }
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif
};

}  // namespace

algoutils::Status Producer::EnqueueReported(const ProducerMessage& msg, algoutils::SendDone done) {
  auto* target = new ReportTarget();
  target->done = std::move(done);
  target->delivered = &delivered_;
  target->failed = &failed_;
  // Never waits: one question about an unknown topic, no more.
  algoutils::Status st = Produce(msg, target, false, std::chrono::steady_clock::now());
  if (!st.ok()) {
    failed_++;
    delete target;
  }
  return st;
}

std::vector<algoutils::Status> Producer::EnqueueBatchTo(const std::string& topic,
                                                  std::optional<int32_t> partition,
                                                  std::span<const ProducerMessage> msgs,
                                                  std::span<DeliveryTarget* const> targets) {
  std::vector<algoutils::Status> out(msgs.size());
  const bool headers = std::any_of(msgs.begin(), msgs.end(),
                                   [](const ProducerMessage& m) { return !m.headers.empty(); });
  if (headers) {
    // The library's batch hand-over carries no headers.
    const Deadline new_topic_until = std::chrono::steady_clock::now() + kNewTopicWait;
    for (size_t i = 0; i < msgs.size(); ++i) {
      out[i] = ProduceTo(topic, msgs[i], targets[i], true, new_topic_until,
                         partition.value_or(RD_KAFKA_PARTITION_UA));
      if (!out[i].ok()) failed_++;
    }
    return out;
  }
  TopicPtr rkt(
      rd_kafka_topic_new(handle_->get(), topic.c_str(), nullptr));
  if (!rkt) {
    for (auto& st : out) st = KafkaError(rd_kafka_last_error());
    failed_ += msgs.size();
    return out;
  }
  const long limit = config_->MaxMessageBytes();
  std::vector<rd_kafka_message_t> batch;
  std::vector<size_t> index;
  batch.reserve(msgs.size());
  index.reserve(msgs.size());
  for (size_t i = 0; i < msgs.size(); ++i) {
    const ProducerMessage& m = msgs[i];
    const size_t size = m.value.size() + (m.key ? m.key->size() : 0);
    if (limit > 0 && size > static_cast<size_t>(limit)) {
      out[i] = KafkaError(RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE);
      failed_++;
      continue;
    }
    rd_kafka_message_t rm{};
    rm.payload = m.null_value ? nullptr : const_cast<char*>(m.value.data());
    rm.len = m.null_value ? 0 : m.value.size();
    rm.key = m.key ? const_cast<char*>(m.key->data()) : nullptr;
    rm.key_len = m.key ? m.key->size() : 0;
    rm._private = targets[i];
    batch.push_back(rm);
    index.push_back(i);
  }
  // Messages the full queue refused are handed over again once the poller
  // has made room; those refused for an unknown topic, once the topic shows.
  bool asked = false;
  while (!batch.empty()) {
    rd_kafka_produce_batch(rkt.get(), partition.value_or(RD_KAFKA_PARTITION_UA),
                           RD_KAFKA_MSG_F_COPY, batch.data(), static_cast<int>(batch.size()));
    bool appeared = false;
    if (!asked && std::any_of(batch.begin(), batch.end(), [](const rd_kafka_message_t& m) {
          return IsUnknownTopic(m.err);
        })) {
      asked = true;
      appeared = TopicAppeared(topic, std::chrono::steady_clock::now() + kNewTopicWait);
    }
    size_t again = 0;
    for (size_t k = 0; k < batch.size(); ++k) {
      if (batch[k].err == RD_KAFKA_RESP_ERR_NO_ERROR) continue;
      if (batch[k].err == RD_KAFKA_RESP_ERR__QUEUE_FULL || (appeared && IsUnknownTopic(batch[k].err))) {
        batch[k].err = RD_KAFKA_RESP_ERR_NO_ERROR;
        batch[again] = batch[k];
        index[again++] = index[k];
        continue;
      }
      out[index[k]] = KafkaError(batch[k].err);
      failed_++;
    }
    batch.resize(again);
    index.resize(again);
    if (!batch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return out;
}

bool Producer::Fatal() const {
  return rd_kafka_fatal_error(handle_->get(), nullptr, 0) != RD_KAFKA_RESP_ERR_NO_ERROR;
}

void Producer::RaiseFatal(const std::string& reason) {
  (void)rd_kafka_test_fatal_error(handle_->get(), RD_KAFKA_RESP_ERR_CLUSTER_AUTHORIZATION_FAILED,
                                  reason.c_str());
}

size_t Producer::Unsent() const {
  return static_cast<size_t>(std::max(0, rd_kafka_outq_len(handle_->get())));
}

algoutils::Status Producer::Flush(std::chrono::milliseconds timeout) {
  rd_kafka_resp_err_t err = rd_kafka_flush(handle_->get(), static_cast<int>(timeout.count()));
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) return KafkaError(err);
  return {};
}

algoutils::Result<ProducerPtr> InitKafkaEventClient(const std::vector<std::string>& kafkahostport,
                                                    const ClientConfigPtr& config,
                                                    int setmanualpartition) {
  config->Set("message.send.max.retries", "100");
  // 30 microseconds between retries; the library's smallest pause is 1 ms.
  config->Set("retry.backoff.ms", "1");
  config->Set("acks", "all");
  config->Set("max.in.flight.requests.per.connection", "100");
  config->SetMaxMessageBytes(2000000);
  return Producer::Open(kafkahostport, config, Producer::Mode::kSync, setmanualpartition == 1);
}

algoutils::Result<ProducerPtr> InitKafkaEventClientAsync(
    const std::vector<std::string>& kafkahostport, const ClientConfigPtr& config) {
  config->Set("message.send.max.retries", "3");
  config->SetMaxMessageBytes(1000000);
  return Producer::Open(kafkahostport, config, Producer::Mode::kAsync, false);
}

algoutils::Result<ProducerPtr> OpenOrderedProducer(
    const std::vector<std::string>& brokers, const ClientConfigPtr& config, bool manual_partition,
    const std::map<std::string, std::string>& settings) {
  config->SetMaxMessageBytes(2000000);
  // The library keeps the order of an idempotent producer with at most five
  // requests in flight per connection.
  std::map<std::string, std::string> ordered = {{"enable.idempotence", "true"},
                         {"acks", "all"},
                         {"max.in.flight.requests.per.connection", "5"},
                         {"message.send.max.retries", "2147483647"},
                         {"retry.backoff.ms", "100"},
                         {"linger.ms", "20"},
                         {"batch.num.messages", "10000"},
                         {"queue.buffering.max.messages", "200000"},
                                                {"message.max.bytes", "2000000"}};
  for (const auto& [name, value] : settings) ordered[name] = value;
  return Producer::Open(brokers, config, Producer::Mode::kAsync, manual_partition, ordered);
}

algoutils::Result<ProducerPtr> OpenGatheringProducer(const std::vector<std::string>& brokers,
                                                     const ClientConfigPtr& config,
                                                     std::chrono::milliseconds linger) {
  // Idempotence keeps at most five requests in flight per connection, which
  // a lingering producer fills with whole batches.
  const std::map<std::string, std::string> settings = {
      {"enable.idempotence", "true"},
      {"acks", "all"},
      {"max.in.flight.requests.per.connection", "5"},
      {"message.send.max.retries", "2147483647"},
      {"retry.backoff.ms", "10"},
      {"linger.ms", std::to_string(linger.count())}};
  return Producer::Open(brokers, config, Producer::Mode::kSync, false, settings);
}

algoutils::Result<ProducerPtr> Openconnectionkeepalive::Openconntoproducer(
    const std::vector<std::string>& kafkahostport, const ClientConfigPtr& config,
    int setmanualpartition) {
  log::InfoAlways("Openconntoproducer Connecting to: " + JoinBrokers(kafkahostport));
  auto opened = InitKafkaEventClient(kafkahostport, config, setmanualpartition);
  if (!opened.ok()) {
    log::Warn("Openconntoproducer Cannot open connection to Sync Producer - " + opened.error().text +
              ".  Going to try again in 10 seconds.");
    algoutils::SleepFor(std::chrono::seconds(10));
    opened = InitKafkaEventClient(kafkahostport, config, setmanualpartition);
    if (!opened.ok()) {
      log::Error("Openconntoproducer Cannot open connection to Sync Producer - " +
                 opened.error().text);
      return opened.error();
    }
  }
  log::InfoAlways(setmanualpartition == 1
                      ? "Openconntoproducer Success connecting to Sync Producer on Cluster.  "
                        "Partitions set to manual assignment."
                      : "Openconntoproducer Success connecting to Sync Producer on Cluster");
  Connvalueproducer = opened.value();
  return opened;
}

algoutils::Result<ProducerPtr> Openconnectionkeepalive::Openconntoproducerasync(
    const std::vector<std::string>& kafkahostport, const ClientConfigPtr& config) {
  log::InfoAlways("Openconntoproducer Connecting to: " + JoinBrokers(kafkahostport));
  auto opened = InitKafkaEventClientAsync(kafkahostport, config);
  if (!opened.ok()) {
    log::Error("Openconntoproducerasync Cannot open connection to Async Producer - " +
               opened.error().text);
    return opened.error();
  }
  log::InfoAlways("Openconntoproducerasync Success connecting to Async Producer on Cluster");
  Connvalueproducerasync = opened.value();
  return opened;
}

}  // namespace kafkaproducer
