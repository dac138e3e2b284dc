#include "kafkaproducer/handle.h"

#include <algorithm>
#include <thread>

#include "algoutils/brokerlist.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "algoutils/threads.h"
#include "kafkaproducer/clientbudget.h"

namespace kafkaproducer {

std::string ErrorText(rd_kafka_resp_err_t code) { return rd_kafka_err2str(code); }

KafkaErrc CodeOf(rd_kafka_resp_err_t code) {
  switch (code) {
    case RD_KAFKA_RESP_ERR_TOPIC_ALREADY_EXISTS:
      return KafkaErrc::kTopicExists;
    case RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART:
    case RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC:
    case RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION:
      return KafkaErrc::kUnknownTopic;
    case RD_KAFKA_RESP_ERR__TIMED_OUT:
    case RD_KAFKA_RESP_ERR_REQUEST_TIMED_OUT:
      return KafkaErrc::kTimedOut;
    case RD_KAFKA_RESP_ERR__MSG_TIMED_OUT:
    case RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE:
      return KafkaErrc::kSendFailed;
    case RD_KAFKA_RESP_ERR__TRANSPORT:
    case RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN:
    case RD_KAFKA_RESP_ERR__AUTHENTICATION:
    case RD_KAFKA_RESP_ERR_SASL_AUTHENTICATION_FAILED:
    case RD_KAFKA_RESP_ERR__SSL:
    case RD_KAFKA_RESP_ERR__RESOLVE:
      return KafkaErrc::kUnreachable;
    case RD_KAFKA_RESP_ERR__INVALID_ARG:
      return KafkaErrc::kBadConfiguration;
    default:
      return KafkaErrc::kRefused;
  }
}

algoutils::Error KafkaError(rd_kafka_resp_err_t code) { return {CodeOf(code), ErrorText(code)}; }

namespace {

std::string HostPort(const std::string& address) {
  std::string a = address;
  for (const char* scheme : {"PLAINTEXT://", "SSL://", "SASL_PLAINTEXT://", "SASL_SSL://"}) {
    if (a.rfind(scheme, 0) == 0) a = a.substr(std::string(scheme).size());
  }
  return a;
}

// "host:port" of a list entry, or of the broker that the library names
// first in an error: "ssl://127.0.0.1:9093/bootstrap: ..." (".../1: ..." for
// a broker it learned).
std::string AddressOf(const std::string& text) {
  std::string name = text.substr(0, text.find(": "));
  if (auto scheme = name.find("://"); scheme != std::string::npos) name.erase(0, scheme + 3);
  if (auto id = name.rfind('/'); id != std::string::npos) name.erase(id);
  return name;
}

}  // namespace

HandleErrors::HandleErrors(const std::string& bootstrap) {
  for (std::string_view part : algoutils::SplitText(bootstrap, ',')) {
    part = algoutils::TrimBlanks(part);
    if (!part.empty()) unfailed_.insert(AddressOf(std::string(part)));
  }
  listed_ = unfailed_.size();
}

void HandleErrors::Record(rd_kafka_resp_err_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == RD_KAFKA_RESP_ERR__TRANSPORT || code == RD_KAFKA_RESP_ERR__SSL) {
    unfailed_.erase(AddressOf(text));
  }
  switch (code) {
    case RD_KAFKA_RESP_ERR__AUTHENTICATION:
    case RD_KAFKA_RESP_ERR__SSL:
    case RD_KAFKA_RESP_ERR__RESOLVE:
    case RD_KAFKA_RESP_ERR__FATAL:
    case RD_KAFKA_RESP_ERR__INVALID_ARG:
    case RD_KAFKA_RESP_ERR_SASL_AUTHENTICATION_FAILED:
      fatal_ = true;
      strong_ = true;
      reason_ = text;
      break;
    case RD_KAFKA_RESP_ERR__TRANSPORT:
      // The reason behind a later "all brokers down", unless a failed login
      // or handshake already told more.
      if (!strong_) reason_ = text;
      break;
    case RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN:
      // Some addresses failed and others have not been heard of: those
      // may still answer. (A failure the library does not report leaves
      // every address unheard of, and the client gives up as before.)
      if (!unfailed_.empty() && unfailed_.size() < listed_) break;
      fatal_ = true;
      if (reason_.empty()) reason_ = text;
      break;
    default:
      break;
  }
}

std::string HandleErrors::Fatal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fatal_ ? reason_ : std::string();
}

namespace {

// Called by the library, whose C code no exception may cross: an error that
// cannot be recorded (no memory for its text) is left unrecorded.
void OnError(rd_kafka_t* /*rk*/, int err, const char* reason, void* opaque) {
  auto* errors = static_cast<HandleErrors*>(opaque);
  if (errors == nullptr) return;
  try {
    errors->Record(static_cast<rd_kafka_resp_err_t>(err), reason != nullptr ? reason : "");
  } catch (...) {
  }
}

// Library log lines would go to standard error in their own format; the
// errors that matter reach the owner through the error callback instead.
void OnLog(const rd_kafka_t*, int, const char*, const char*) {}

}  // namespace

bool IsConfiguredCluster(const std::vector<std::string>& brokers) {
  std::vector<std::string> configured =
      SplitBrokers(algoutils::settings().KAFKA_CONNECT_BOOTSTRAP_SERVERS);
  for (auto& c : configured) c = HostPort(c);
  if (brokers.empty()) return false;
  return std::all_of(brokers.begin(), brokers.end(), [&](const std::string& b) {
    return std::find(configured.begin(), configured.end(), HostPort(b)) != configured.end();
  });
}

algoutils::Result<std::map<std::string, std::string>> ClientProperties(
    const std::vector<std::string>& brokers, const ClientConfig& config,
    const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> props = config.Snapshot();
  for (const auto& [k, v] : extra) props[k] = v;
  // The service's own login goes only to the configured cluster.
  if (config.ServiceCredentials() && !IsConfiguredCluster(brokers)) {
    std::string& protocol = props["security.protocol"];
    protocol = protocol == "sasl_ssl" ? "ssl" : "plaintext";
    props.erase("sasl.mechanisms");
    props.erase("sasl.username");
    props.erase("sasl.password");
  }
  std::string list;
  for (const auto& b : brokers) {
    if (!list.empty()) list += ',';
    list += b;
  }
  if (list.empty()) return algoutils::Error{KafkaErrc::kNoBrokers, "no broker address given"};
  // Requests are refused past these bounds where they are read; this keeps any
  // other way in from reaching the library, which copies the list onto a
  // thread's stack and starts a thread per address.
  if (brokers.size() > algoutils::kMaxBrokerAddresses || list.size() > algoutils::kMaxBrokerListBytes) {
    return algoutils::Error{KafkaErrc::kBadConfiguration,
                            "a broker list takes at most " + std::to_string(algoutils::kMaxBrokerAddresses) +
                                " addresses and " + std::to_string(algoutils::kMaxBrokerListBytes) +
                                " bytes; this one has " + std::to_string(brokers.size()) + " and " +
                                std::to_string(list.size())};
  }
  props["bootstrap.servers"] = list;
  return props;
}

algoutils::Result<std::unique_ptr<KafkaHandle>> KafkaHandle::Create(
    rd_kafka_type_t type, const std::vector<std::string>& brokers, const ClientConfig& config,
    const std::map<std::string, std::string>& extra,
    const std::function<void(rd_kafka_conf_t*)>& customise) {
  auto props = ClientProperties(brokers, config, extra);
  if (!props.ok()) return props.error();
  return FromProperties(type, *props, customise);
}

algoutils::Result<std::unique_ptr<KafkaHandle>> KafkaHandle::FromProperties(
    rd_kafka_type_t type, const std::map<std::string, std::string>& props,
    const std::function<void(rd_kafka_conf_t*)>& customise) {
  ConfPtr conf(rd_kafka_conf_new());
  char errstr[512];
  for (const auto& [k, v] : props) {
    if (rd_kafka_conf_set(conf.get(), k.c_str(), v.c_str(), errstr, sizeof errstr) !=
        RD_KAFKA_CONF_OK) {
      return algoutils::Error{KafkaErrc::kBadConfiguration, errstr};
    }
  }
  std::unique_ptr<KafkaHandle> handle(new KafkaHandle());
  if (auto servers = props.find("bootstrap.servers"); servers != props.end()) {
    handle->brokers_ = servers->second;
  }
  handle->errors_ = std::make_unique<HandleErrors>(handle->brokers_);
  rd_kafka_conf_set_opaque(conf.get(), handle->errors_.get());
  rd_kafka_conf_set_error_cb(conf.get(), OnError);
  rd_kafka_conf_set_log_cb(conf.get(), OnLog);
  if (customise) customise(conf.get());
  size_t addresses = 0;
  for (std::string_view part : algoutils::SplitText(handle->brokers_, ',')) {
    if (!algoutils::TrimBlanks(part).empty()) ++addresses;
  }
  const size_t threads = ClientThreads(std::max<size_t>(addresses, 1));
  auto taken = TakeClientThreads(threads);
  if (!taken.ok()) return taken.error();
  rd_kafka_t* rk = rd_kafka_new(type, conf.get(), errstr, sizeof errstr);
  if (rk == nullptr) return algoutils::Error{KafkaErrc::kBadConfiguration, errstr};
  conf.release();  // owned by the handle now
  handle->rk_ = rk;
  handle->threads_ = std::move(taken).value();
  return handle;
}

KafkaHandle::~KafkaHandle() {
  std::vector<std::function<void()>> deferred;
  {
    // A call that ran out of its time still uses the client.
    std::unique_lock<std::mutex> lock(calls_mutex_);
    calls_done_.wait(lock, [this] { return calls_ == 0; });
    deferred.swap(deferred_);
  }
  for (auto& call : deferred) (void)algoutils::RunCatchingAll(call, "KafkaHandle call at close");
  if (rk_ != nullptr) rd_kafka_destroy(rk_);
  threads_.Release();  // once the library's threads have ended
}

bool KafkaHandle::CallWithin(std::chrono::milliseconds limit, std::function<void()> call) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  auto shared_call = std::make_shared<std::function<void()>>(std::move(call));
  {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    ++calls_;
  }
  auto run = [this, done, shared_call] {
    (*shared_call)();
    {
      std::lock_guard<std::mutex> lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
    // Last: the client may be closed as soon as this is counted out.
    std::lock_guard<std::mutex> lock(calls_mutex_);
    --calls_;
    calls_done_.notify_all();
  };
  bool ended = false;
  if (StartLibraryCall(run)) {
    std::unique_lock<std::mutex> lock(done->mutex);
    ended = done->cv.wait_for(lock, limit, [&] { return done->done; });
  } else {
    // Still run, when the client closes and before the library ends it:
    // what the call frees (a fetch's topic and queue) the library may use
    // until then.
    std::lock_guard<std::mutex> lock(calls_mutex_);
    --calls_;
    deferred_.push_back(std::move(*shared_call));
  }
  if (!ended) stuck_ = true;
  return ended;
}

algoutils::Status KafkaHandle::WaitForCluster(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A new client: the brokers' metadata that the library asks for as it
  // connects is the first answer; a request of our own would race the
  // library's move from the bootstrap address to the learned broker.
  const bool fresh = rd_kafka_controllerid(rk_, 0) == -1;
  algoutils::Error last{KafkaErrc::kTimedOut, "timed out waiting for the cluster"};
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return last;
    if (fresh) {
      int step = static_cast<int>(std::min<long>(left.count(), 100));
      if (rd_kafka_controllerid(rk_, step) != -1) return {};
    } else {
      // A client that knew the cluster: a broker must answer now.
      const rd_kafka_metadata_t* md = nullptr;
      int step = static_cast<int>(std::min<long>(left.count(), 500));
      rd_kafka_resp_err_t err = rd_kafka_metadata(rk_, 0, nullptr, &md, step);
      if (err == RD_KAFKA_RESP_ERR_NO_ERROR) {
        MetadataPtr hold(md);
        if (md->broker_cnt > 0) return {};
      } else {
        last = KafkaError(err);
      }
    }
    rd_kafka_poll(rk_, 0);
    std::string fatal = errors_->Fatal();
    if (!fatal.empty()) return algoutils::Error{KafkaErrc::kUnreachable, fatal};
  }
}

bool KafkaHandle::TopicShown(const std::string& topic, std::chrono::milliseconds timeout) {
  TopicPtr rkt(rd_kafka_topic_new(rk_, topic.c_str(), nullptr));
  if (!rkt) return false;
  const rd_kafka_metadata_t* md = nullptr;
  if (rd_kafka_metadata(rk_, 0, rkt.get(), &md, static_cast<int>(timeout.count())) !=
      RD_KAFKA_RESP_ERR_NO_ERROR) {
    return false;
  }
  MetadataPtr hold(md);
  return md->topic_cnt == 1 && md->topics[0].err == RD_KAFKA_RESP_ERR_NO_ERROR &&
         md->topics[0].partition_cnt > 0;
}

namespace {

// Errors a partition gives while its leadership settles (a topic just made,
// a leader that moved): the library looks up the leaders again, so the same
// question a moment later is answered.
bool LeaderSettling(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR_NOT_LEADER_FOR_PARTITION || err == RD_KAFKA_RESP_ERR_LEADER_NOT_AVAILABLE ||
         err == RD_KAFKA_RESP_ERR_FENCED_LEADER_EPOCH || err == RD_KAFKA_RESP_ERR_UNKNOWN_LEADER_EPOCH;
}

bool UnknownPartition(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION || err == RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC ||
         err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART;
}

std::chrono::milliseconds LeftUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

constexpr std::chrono::milliseconds kSettleStep{100};

}  // namespace

bool KafkaHandle::AskAgain(rd_kafka_resp_err_t err, const std::string& topic,
                           std::chrono::steady_clock::time_point deadline, bool& shown) {
  if (std::chrono::steady_clock::now() + kSettleStep >= deadline) return false;
  if (UnknownPartition(err)) {
    // A topic this handle has marked unknown may have been made since: the
    // cluster's own answer tells (and replaces what the handle believed).
    // Once a broker has shown it, brokers that do not know it yet are only
    // behind.
    shown = shown || TopicShown(topic, LeftUntil(deadline));
    if (!shown) return false;
  } else if (!LeaderSettling(err)) {
    return false;
  }
  std::this_thread::sleep_for(kSettleStep);
  return true;
}

algoutils::Error KafkaHandle::CallError(rd_kafka_resp_err_t err) const {
  std::string fatal = errors_->Fatal();
  if (!fatal.empty()) return algoutils::Error{KafkaErrc::kUnreachable, fatal};
  return KafkaError(err);
}

algoutils::Result<std::pair<int64_t, int64_t>> KafkaHandle::Watermarks(
    const std::string& topic, int32_t partition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int64_t low = -1;
  int64_t high = -1;
  rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
  bool shown = false;
  do {
    err = rd_kafka_query_watermark_offsets(rk_, topic.c_str(), partition, &low, &high,
                                           static_cast<int>(LeftUntil(deadline).count()));
  } while (err != RD_KAFKA_RESP_ERR_NO_ERROR && AskAgain(err, topic, deadline, shown));
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    return CallError(err);
  }
  return std::make_pair(low, high);
}

algoutils::Result<std::map<KafkaHandle::PartitionKey, std::pair<int64_t, int64_t>>> KafkaHandle::Watermarks(
    const std::vector<PartitionKey>& partitions, std::chrono::milliseconds timeout) {
  std::map<PartitionKey, std::pair<int64_t, int64_t>> out;
  if (partitions.empty()) return out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Offsets asked "for a time" of -2 and -1 are the oldest and the newest.
  // Asked again while a partition's leadership settles, so that a partition
  // of a topic just made is not taken for one the cluster lacks.
  bool shown = false;
  // A partition past the count its topic shows is one the cluster lacks: it
  // never settles, and waiting for it spent the whole time-out, leaving the
  // second question none.
  std::map<std::string, int> counts;
  auto lacking = [&](const rd_kafka_topic_partition_t& p) {
    if (!UnknownPartition(p.err)) return false;
    auto count = counts.find(p.topic);
    if (count == counts.end()) {
      int shown_count = 0;  // not shown: it may still be made
      if (auto c = PartitionCounts({p.topic}, LeftUntil(deadline)); c.ok()) {
        if (auto of = c->find(p.topic); of != c->end()) shown_count = of->second;
      }
      count = counts.emplace(p.topic, shown_count).first;
    }
    return count->second > 0 && p.partition >= count->second;
  };
  auto ask = [&](int64_t which) -> algoutils::Result<PartitionListPtr> {
    for (;;) {
      PartitionListPtr list(rd_kafka_topic_partition_list_new(static_cast<int>(partitions.size())));
      for (const auto& [topic, partition] : partitions) {
        rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), partition)->offset = which;
      }
      rd_kafka_resp_err_t err =
          rd_kafka_offsets_for_times(rk_, list.get(), static_cast<int>(LeftUntil(deadline).count()));
      const rd_kafka_topic_partition_t* unsettled = nullptr;
      for (int i = 0; err == RD_KAFKA_RESP_ERR_NO_ERROR && i < list->cnt && unsettled == nullptr; ++i) {
        if (list->elems[i].err != RD_KAFKA_RESP_ERR_NO_ERROR && !lacking(list->elems[i])) {
          unsettled = &list->elems[i];
        }
      }
      if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
        if (AskAgain(err, partitions.front().first, deadline, shown)) continue;
        return CallError(err);
      }
      if (unsettled != nullptr && AskAgain(unsettled->err, unsettled->topic, deadline, shown)) continue;
      return list;
    }
  };
  auto oldest = ask(-2);
  if (!oldest.ok()) return oldest.error();
  auto newest = ask(-1);
  if (!newest.ok()) return newest.error();
  for (int i = 0; i < (*oldest)->cnt; ++i) {
    const rd_kafka_topic_partition_t& low = (*oldest)->elems[i];
    const rd_kafka_topic_partition_t* high =
        rd_kafka_topic_partition_list_find(newest->get(), low.topic, low.partition);
    if (low.err != RD_KAFKA_RESP_ERR_NO_ERROR || high == nullptr || high->err != RD_KAFKA_RESP_ERR_NO_ERROR ||
        low.offset < 0 || high->offset < 0) {
      continue;
    }
    out[{low.topic, low.partition}] = {low.offset, high->offset};
  }
  return out;
}

algoutils::Result<std::map<std::string, int>> KafkaHandle::PartitionCounts(
    std::chrono::milliseconds timeout) {
  const rd_kafka_metadata_t* md = nullptr;
  rd_kafka_resp_err_t err = rd_kafka_metadata(rk_, 1, nullptr, &md, static_cast<int>(timeout.count()));
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    return CallError(err);
  }
  MetadataPtr hold(md);
  std::map<std::string, int> out;
  for (int i = 0; i < md->topic_cnt; ++i) {
    if (md->topics[i].err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      out[md->topics[i].topic] = md->topics[i].partition_cnt;
    }
  }
  return out;
}

algoutils::Result<std::map<std::string, int>> KafkaHandle::PartitionCounts(const std::vector<std::string>& topics,
                                                                           std::chrono::milliseconds timeout) {
  std::map<std::string, int> out;
  for (const auto& name : topics) {
    TopicPtr topic(rd_kafka_topic_new(rk_, name.c_str(), nullptr));
    if (!topic) continue;
    const rd_kafka_metadata_t* md = nullptr;
    rd_kafka_resp_err_t err = rd_kafka_metadata(rk_, 0, topic.get(), &md, static_cast<int>(timeout.count()));
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      return CallError(err);
    }
    MetadataPtr hold(md);
    for (int i = 0; i < md->topic_cnt; ++i) {
      if (md->topics[i].err == RD_KAFKA_RESP_ERR_NO_ERROR && name == md->topics[i].topic) {
        out[name] = md->topics[i].partition_cnt;
      }
    }
  }
  return out;
}

algoutils::Result<std::vector<std::string>> KafkaHandle::BrokerAddresses(
    std::chrono::milliseconds timeout) {
  const rd_kafka_metadata_t* md = nullptr;
  rd_kafka_resp_err_t err = rd_kafka_metadata(rk_, 0, nullptr, &md, static_cast<int>(timeout.count()));
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    return CallError(err);
  }
  MetadataPtr hold(md);
  std::vector<std::string> out;
  for (int i = 0; i < md->broker_cnt; ++i) {
    out.push_back(std::string(md->brokers[i].host) + ":" + std::to_string(md->brokers[i].port));
  }
  return out;
}

std::string KafkaHandle::ClusterId(std::chrono::milliseconds timeout) {
  char* id = rd_kafka_clusterid(rk_, static_cast<int>(timeout.count()));
  if (id == nullptr) return "";
  std::string out = id;
  rd_kafka_mem_free(rk_, id);
  return out;
}

}  // namespace kafkaproducer
