#include "kafkaconsumer/consumer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>

#include "algoutils/clock.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/stopflag.h"
#include "kafkaconsumer/fetchstop.h"
#include "kafkaconsumer/formats.h"
#include "kafkaconsumer/sortjson.h"
#include "kafkaproducer/handle.h"

namespace kafkaconsumer {

namespace log = algoutils::log;
using kafkaproducer::KafkaHandle;

namespace {

using kafkaproducer::TopicPtr;

std::string Format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// Where a partition consumer can start, as the watermarks tell: any offset
// from the oldest to the newest, -2 for the oldest and -1 for the newest.
class StartRule {
 public:
  explicit StartRule(std::optional<std::pair<int64_t, int64_t>> marks) : marks_(marks) {}
  std::optional<int64_t> Opens(int64_t offset) const {
    if (!marks_) return std::nullopt;
    auto [low, high] = *marks_;
    if (offset == -2) return low;
    if (offset == -1) return high;
    if (offset >= low && offset <= high) return offset;
    return std::nullopt;
  }

 private:
  std::optional<std::pair<int64_t, int64_t>> marks_;
};

// The forward search from the first offset, then the rewind from the last.
std::optional<int64_t> FindStart(KafkaHandle& master, const ConsumeRequest& r) {
  if (r.topic.find("__consumer_offsets") != std::string::npos) return std::nullopt;
  auto marks = r.marks ? algoutils::Result<std::pair<int64_t, int64_t>>(*r.marks)
                       : master.Watermarks(r.topic, r.partition, std::chrono::seconds(10));
  StartRule rule(marks.ok() ? std::optional(marks.value()) : std::nullopt);
  const std::string reason = marks.ok() ? "Broker: Offset out of range" : marks.error().text;
  const int64_t last = r.smainoffset;
  int64_t tried = r.offset;
  for (int64_t k = 0; k <= last; ++k) {
    tried = r.offset + k;
    if (auto at = rule.Opens(tried)) {
      log::InfoAlways("Startconsumer Valid offset found at OFFSET=" +
                      Format("%lld, ki=%lld, Lastoffset=%lld", static_cast<long long>(tried),
                             static_cast<long long>(k), static_cast<long long>(last)) +
                      " - Reading partition=" + std::to_string(r.partition) + " for topic=" +
                      r.topic + " on Cluster=" + r.kafkacluster);
      return at;
    }
    if (k == 0) {
      log::Warn("Startconsumer Invalid OFFSET=" + std::to_string(tried) +
                " will re-try - Reading partition=" + std::to_string(r.partition) +
                " for topic=" + r.topic + ", Cluster=" + r.kafkacluster + ":" + reason);
    }
    if (k > std::min<int64_t>(last / 2, 100)) {
      log::Warn("Startconsumer No messages found in Topic=" + r.topic + " ki=" +
                std::to_string(k) + " smainoffset=" + std::to_string(last) +
                " Cluster=" + r.kafkacluster + " partition=" + std::to_string(r.partition));
      break;
    }
  }
  const std::string where = "Startconsumer Offset=" + std::to_string(tried) +
                            " not found - Reading partition=" + std::to_string(r.partition) +
                            " for topic=" + r.topic + ", Cluster=" + r.kafkacluster;
  log::Warn(where + ".  Will try rewinding offsets");
  for (int64_t o = last - 50; o <= last; ++o) {
    if (auto at = rule.Opens(o)) return at;
  }
  log::Warn(where + ".  Still no data found");
  return std::nullopt;
}

// Kinds of read whose list is sorted by "Unixtime" and capped.
int64_t CapFor(const ConsumeRequest& r) {
  if (r.comingfrom == "zentovruxtraining") return ParseCap(r.maxtrainingrows, 500);
  if (r.comingfrom == "getpredictioninputdata") {
    std::string lower = r.filter;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("topicid-1001_") == std::string::npos) {
      return ParseCap(r.maxpredictionrows, 50);
    }
    return -1;
  }
  if (r.comingfrom == "preprocessproducetotopicstream") {
    return ParseCap(r.maxpreprocessmessages, 2000);
  }
  return -1;
}

bool IsCopy(const ConsumeRequest& r) {
  return r.comingfrom == "brokermigration" || r.comingfrom == "brokermigrationlastjson";
}

// Layouts that add one record per message of the consume window; the others
// keep, or replace the list with, any message of the read (whole texts, the
// newest model).
bool AddsWindowRecords(const ConsumeRequest& r) {
  return r.formattype == 0 || r.formattype == -77 || r.formattype == 2 ||
         (r.formattype == 3 && r.comingfrom != "zentovruxpredict" && r.comingfrom != "zentovruxoptimize");
}

// The first offset worth reading: a layout that keeps only the messages of
// the consume window (the newest `consume_cap` + 1 up to the last offset)
// starts there; the others start at the first offset.
int64_t FirstKept(const ConsumeRequest& r, int64_t consume_cap) {
  if (!AddsWindowRecords(r) || IsCopy(r)) return r.offset;
  return std::max(r.offset, r.smainoffset - consume_cap);
}

// Whether a capped read's records are each one JSON value (keyed entries
// are not), so that the newest can be kept as they arrive.
bool KeepsNewestOnTheWay(const ConsumeRequest& r) {
  return AddsWindowRecords(r) && r.formattype != 2 && !IsCopy(r);
}

// Whether the read hands its records over as it goes: an uncapped read of a
// layout that only ever adds records (the others replace the list, or keep
// only the newest records at the end).
bool HandsOver(const ConsumeRequest& r, int64_t cap) {
  return r.handover && cap < 0 && AddsWindowRecords(r) && !IsCopy(r);
}

// Hands `records` over (and empties them), with the messages read for them
// (0: not known); false when the taker ends the read (or could not take them).
bool HandOver(const ConsumeRequest& r, std::string& records, ConsumeResult& result, int64_t messages) {
  const auto size = static_cast<int64_t>(records.size());
  bool more = false;
  try {
    more = r.handover(records, messages);
  } catch (const std::exception&) {
    // No room for them: the read ends here.
  }
  result.handed += size;
  records.clear();
  return more;
}

// Tells r.kept what the read keeps; false when it ends the read (or could
// not be told).
bool TellKept(const ConsumeRequest& r, const KeptRecords& kept) {
  try {
    return r.kept(kept);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string Sha1Hex(std::string_view value) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  // The one-shot SHA1() looks the digest up in the provider registry, under
  // a lock, on every call; replication hashes each message twice, so the
  // digest is fetched once and each thread keeps its context.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  thread_local std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
  unsigned int length = 0;
  if (sha1 == nullptr || !ctx || EVP_DigestInit_ex2(ctx.get(), sha1, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), value.data(), value.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    SHA1(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * SHA_DIGEST_LENGTH, '0');
  for (size_t i = 0; i < SHA_DIGEST_LENGTH; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

int64_t ParseCap(const std::string& text, int64_t when_empty) {
  if (text.empty()) return when_empty;
  return algoutils::ReadInt(text).value_or(0);
}

namespace {

// One read's handling of the messages the partition consumer hands over.
struct Reader {
  const ConsumeRequest& r;
  const RenderContext& ctx;
  ConsumeResult& result;
  int64_t consume_cap;
  // A capped read whose records are kept as they come: at most the newest
  // cap of them are held, never the whole window.
  NewestRecords* newest = nullptr;
  bool hands_over = false;  // records go to r.handover as the read goes
  std::string one;  // the record of the message at hand
  int64_t received = 0;
  bool accumulating = false;
  bool done = false;
  bool failed = false;  // the handling of a message threw: the read ends

  // Called by the library, whose C code no exception may cross: a message
  // that cannot be handled (no memory for its record, a taker that throws)
  // ends the read as a consumer error does.
  static void OnMessage(rd_kafka_message_t* msg, void* opaque) {
    auto* self = static_cast<Reader*>(opaque);
    if (self->done) return;
    try {
      self->Handle(msg);
    } catch (...) {
      self->failed = true;
      self->done = true;
    }
  }

  void Handle(const rd_kafka_message_t* msg) {
    if (msg->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      // Everything before msg->offset has been handed over.
      if (msg->offset >= r.smainoffset) done = result.ended = true;
      return;
    }
    if (msg->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      ++received;
      std::string text = rd_kafka_message_errstr(msg);
      log::Error(Format("Startconsumer kafka: error while consuming %s/%d: %s", r.topic.c_str(),
                        r.partition, text.c_str()) +
                 "  Cluster=" + r.kafkacluster);
      result.error = algoutils::Error{kafkaproducer::CodeOf(msg->err), text};
      done = true;
      return;
    }
    if (msg->offset < r.offset) return;
    ++received;
    ++result.messages;
    result.bytes += static_cast<int64_t>(msg->len);
    result.lastoffset = msg->offset;
    if (consume_cap >= r.smainoffset - msg->offset) accumulating = true;
    if (msg->offset >= r.smainoffset) done = result.ended = true;
    std::string_view value(static_cast<const char*>(msg->payload), msg->len);
    // A copy keeps every message, an empty value (a deletion marker) too.
    if (r.comingfrom == "brokermigration") {
      result.records.assign(value);
      if (r.topicreads) {
        ReplicationMessage hand;
        hand.Msg.assign(value);
        hand.Null = msg->payload == nullptr;
        rd_kafka_headers_t* headers = nullptr;
        if (rd_kafka_message_headers(msg, &headers) == RD_KAFKA_RESP_ERR_NO_ERROR) {
          const char* name = nullptr;
          const void* at = nullptr;
          size_t size = 0;
          for (size_t i = 0; rd_kafka_header_get_all(headers, i, &name, &at, &size) ==
                             RD_KAFKA_RESP_ERR_NO_ERROR;
               ++i) {
            hand.Headers.emplace_back(name, at != nullptr ? std::string(static_cast<const char*>(at), size)
                                                          : std::string());
          }
        }
        if (msg->key != nullptr) hand.Key.emplace(static_cast<const char*>(msg->key), msg->key_len);
        hand.Topic = r.topic;
        hand.Frompartition = r.partition;
        hand.Topartition = msg->partition;
        hand.Fromoffset = msg->offset;
        hand.Tooffset = msg->offset;
        hand.ConsumptionCount = received;
        hand.Checksum = Sha1Hex(hand.Msg);
        r.topicreads(std::move(hand));
      }
      return;
    }
    if (value.empty()) {
      log::Warn("Startconsumer No data found in topic: " + r.topic + " on Cluster=" +
                r.kafkacluster + ", " +
                Format("Partition=%d, Offset=%lld", r.partition,
                       static_cast<long long>(r.offset)) +
                ".  Your data may be too old, or you are consuming too much data, or you "
                "have no data in the topic - produce more data asap");
      return;
    }
    if (r.comingfrom == "brokermigrationlastjson") {
      result.records.assign(value);
      done = true;
      return;
    }
    if (newest != nullptr) {
      one.clear();
      RenderedRecord rendered;
      RenderMessage(ctx, one, value, msg->offset, accumulating, &rendered);
      if (one.empty()) return;
      const std::string_view record(one.data(), one.size() - 1);  // without its ","
      // A record checked while it was rendered is not read again unless kept.
      if (rendered.known) {
        newest->AddChecked(record, rendered.unixtime, rendered.tail);
      } else {
        newest->Add(record);
      }
      return;
    }
    const bool appends = r.formattype == 0 || r.formattype == -77 || r.formattype == 2;
    if (appends && accumulating && result.records.empty()) {
      // One allocation for the window (or for a piece handed over as the
      // read goes) instead of repeated doubling. The offset fields add about
      // the consumer id, the time and 64 bytes.
      int64_t expected = std::min<int64_t>(r.smainoffset - msg->offset + 1, 1 << 20);
      int64_t per_record = static_cast<int64_t>(value.size() + ctx.consumerid.size() +
                                                ctx.generated.size() + 64);
      int64_t bytes = std::min<int64_t>(expected * per_record, 256 << 20);
      if (hands_over) bytes = std::min<int64_t>(bytes, static_cast<int64_t>(kHandoverBytes) + kTakenAtOnce * per_record);
      result.records.reserve(static_cast<size_t>(bytes));
    }
    RenderMessage(ctx, result.records, value, msg->offset, accumulating);
  }
};

}  // namespace

// Partition reads hand over offsets themselves and never commit. A client
// that served an earlier read starts the next partition only with its next
// fetch; a short fetch wait keeps that from costing half a second a read.
// The library's defaults would queue 64 MB a partition, far past a window's
// last offset: the queue is held to kFetchedAheadBytes (see there), and a
// full one is looked at again after 2 ms, not the default second: a read
// empties a queue of a large record batch in a few milliseconds.
const std::map<std::string, std::string>& PartitionClientSettings() {
  static const std::map<std::string, std::string> settings = {
      {"enable.partition.eof", "true"},
      {"enable.auto.commit", "false"},
      {"enable.auto.offset.store", "false"},
      {"fetch.wait.max.ms", "10"},
      {"queued.max.messages.kbytes", std::to_string(kFetchedAheadBytes / 2 >> 10)},
      {"max.partition.fetch.bytes", std::to_string(kFetchedAheadBytes / 4)},
      {"fetch.queue.backoff.ms", "2"},
      {"consume.callback.max.messages", std::to_string(kTakenAtOnce)}};
  return settings;
}

algoutils::Result<std::unique_ptr<KafkaHandle>> OpenPartitionClient(
    const std::vector<std::string>& brokers, const kafkaproducer::ClientConfigPtr& config) {
  return KafkaHandle::Create(RD_KAFKA_CONSUMER, brokers, *config, PartitionClientSettings());
}

algoutils::Result<kafkaproducer::ClientLease> LeasePartitionClient(
    const std::vector<std::string>& brokers, const kafkaproducer::ClientConfig& config,
    kafkaproducer::ClientCache& cache) {
  return cache.Acquire(kafkaproducer::ClientKind::kConsumer, brokers, config,
                       PartitionClientSettings());
}

ConsumeResult Startconsumer(KafkaHandle& master, const kafkaproducer::ClientConfigPtr& config,
                            const ConsumeRequest& r) {
  // The same for every read: written into the configuration once.
  config->SetOnce("partition-consumer", {{"client.id", "quild-zento"},
                                         {"max.in.flight.requests.per.connection", "10"}});
  const int64_t consume_cap = ParseCap(r.maxconsumemessages, 10000);
  log::InfoAlways(
      "Startconsumer Topic=" + r.topic + " offset= " +
      Format("%lld, Partition = %d, lastoffset=%lld,Topicid=%d,Comingfrom=%s,Filter=%s,"
             "consumerid=%s, cluster=%s",
             static_cast<long long>(r.offset), r.partition,
             static_cast<long long>(r.smainoffset), r.topicid, r.comingfrom.c_str(),
             r.filter.c_str(), r.consumerid.c_str(), r.kafkacluster.c_str()) +
      ", Formattype=" + std::to_string(r.formattype));

  RenderContext ctx;
  ctx.formattype = r.formattype;
  ctx.consumerid = r.consumerid;
  ctx.comingfrom = r.comingfrom;
  ctx.filter = r.filter;
  ctx.topic = r.topic;
  ctx.topicid = r.topicid;
  ctx.partition = r.partition;
  ctx.smainoffset = r.smainoffset;
  ctx.zentodebug = r.zentodebug;
  ctx.kafkacluster = r.kafkacluster;
  ctx.generated = FormatGenerated(algoutils::SystemClock().now());

  ConsumeResult result;
  result.lastoffset = r.offset;
  if (r.offset < 0 || r.partition < 0) {
    log::Warn("Startconsumer Invalid offset or partition: " +
              Format("Topic=%s, Partition=%d, Offset=%lld, Cluster=%s", r.topic.c_str(),
                     r.partition, static_cast<long long>(r.offset), r.kafkacluster.c_str()));
    return result;
  }
  // Messages the window would read and drop are not fetched at all.
  ConsumeRequest from = r;
  from.offset = FirstKept(r, consume_cap);
  std::optional<int64_t> start = FindStart(master, from);
  TopicPtr topic;
  kafkaproducer::QueuePtr queue;
  if (start) {
    topic.reset(rd_kafka_topic_new(master.get(), r.topic.c_str(), nullptr));
    queue.reset(rd_kafka_queue_new(master.get()));
    if (!topic || rd_kafka_consume_start_queue(topic.get(), r.partition, *start, queue.get()) != 0) {
      start.reset();
    }
  }
  if (!start) {
    log::Warn("Startconsumer consuming topic=" + r.topic + " on cluster=" + r.kafkacluster +
              ", " +
              Format("Partition=%d, Offset=%lld", r.partition, static_cast<long long>(r.offset)) +
              ".   Either topic does not exist or your offset does not exist");
    return result;
  }

  result.lastoffset = 0;
  const int64_t cap = CapFor(r);
  const int maxitems = static_cast<int>(std::min<int64_t>(cap, INT32_MAX));
  std::optional<NewestRecords> newest;
  if (cap >= 0 && KeepsNewestOnTheWay(r)) newest.emplace(maxitems);
  Reader reader{from, ctx, result, consume_cap, newest ? &*newest : nullptr, HandsOver(r, cap)};
  // Idle time counted in empty polls of kPoll each.
  constexpr std::chrono::milliseconds kPoll{200};
  const int idle_limit = static_cast<int>(std::chrono::milliseconds(kIdleTimeout) / kPoll);
  int idle_polls = 0;
  int64_t handed_messages = 0;  // messages read for the records handed over
  KeptRecords told;  // what the keeper held when last told
  // The interrupt signal (the service is stopping) ends the read like its end.
  while (!reader.done && !algoutils::StopRequested()) {
    // Hands over the messages waiting now, at most kTakenAtOnce of them;
    // waits only when none is.
    int served = rd_kafka_consume_callback_queue(queue.get(), static_cast<int>(kPoll.count()),
                                                 &Reader::OnMessage, &reader);
    if (reader.hands_over && result.records.size() >= kHandoverBytes) {
      const int64_t read = result.messages - handed_messages;
      handed_messages = result.messages;
      if (!HandOver(r, result.records, result, read)) break;
    }
    if (newest && r.kept && (newest->held_bytes() != told.held || newest->held() != told.records)) {
      told = {newest->held_bytes(), newest->text_bytes(), newest->held(), static_cast<size_t>(maxitems)};
      if (!TellKept(r, told)) break;
    }
    if (served > 0) {
      idle_polls = 0;
    } else if (++idle_polls >= idle_limit) {
      break;
    }
  }
  (void)StopFetch(master, std::move(topic), std::move(queue), r.partition);
  if (reader.failed) {
    log::Error(Format("Startconsumer could not handle a message of %s/%d: the read ends at offset %lld",
                      r.topic.c_str(), r.partition, static_cast<long long>(result.lastoffset)) +
               "  Cluster=" + r.kafkacluster);
    result.error = algoutils::Error{std::make_error_code(std::errc::not_enough_memory),
                                    "a message could not be handled"};
    // What it had not handed over may end in a record cut short, and a
    // keeper that threw is in no state to be taken: the read gives none of it.
    result.records.clear();
    return result;
  }

  if (newest && r.handover) {
    // The kept records go over as they are written out, in order. That the
    // fetch has stopped is told first, and what the keeper gave back for the
    // records before they go, so that they are not counted twice.
    auto tell = [&] {
      return !r.kept || TellKept(r, {newest->held_bytes(), newest->text_bytes(), newest->held(),
                                     static_cast<size_t>(maxitems), true});
    };
    if (tell()) {
      result.records = newest->Take([&](std::string& piece) { return tell() && HandOver(r, piece, result, 0); },
                                    kHandoverBytes);
    }
  } else if (newest) {
    result.records = newest->Take();
  } else if (cap >= 0) {
    result.records = SortJsonarray(result.records, maxitems);
  }
  return result;
}

}  // namespace kafkaconsumer
