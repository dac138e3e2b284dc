/*
 * Runs a consumer group member for a bounded time and turns what it receives into records. Member
 * owns the client and its one queue; Serve polls that queue and Dispatch passes each event to the
 * caller's handlers, all on the calling thread. In groupreader an assignment goes to
 * Consumer::Setup, which fills in the start offsets before the partitions are taken on, and each
 * message then goes to ConsumeClaim, which filters it and appends it to jsonb. JoinGroupOnce uses
 * the same Member but stops at the first assignment. Destroying the Member leaves the group.
 */
#include "kafkaconsumer/groupreader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "algoutils/clock.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/textsplit.h"
#include "kafkaconsumer/formats.h"
#include "kafkaconsumer/jsonscan.h"
#include "kafkaproducer/clientbudget.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkaerror.h"

namespace kafkaconsumer {

namespace log = algoutils::log;
using kafkaproducer::KafkaErrc;
using kafkaproducer::KafkaHandle;

std::optional<std::string> GroupRecord(const GroupMessage& m, const std::string& consumerid,
                                       const std::string& groupid,
                                       std::chrono::system_clock::time_point made) {
  // The trimming matters below: the closing brace has to be the last character, because the record
  // is built by cutting off exactly one character and appending members.
  const std::string_view body = algoutils::TrimBlanks(m.value);
  const JsonScan scan = ScanJson(body);
  if (!scan.valid || !scan.object) return std::nullopt;
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(made.time_since_epoch()).count();
  std::string record(body.substr(0, body.size() - 1));  // without "}"
  // An empty object has no member to separate from, so a comma there would break the JSON. The
  // value {"a":1} at offset 7 of partition 2 becomes {"a":1,"Offset":7,"Partition":2, and so on,
  // while {} becomes {"Offset":7 and so on.
  if (!scan.empty_object) record += ',';
  record += "\"Offset\":" + std::to_string(m.offset);
  record += ",\"Partition\":" + std::to_string(m.partition);
  record += ",\"Consumerid\":" + algoutils::JsonQuote(consumerid);
  record += ",\"GroupId\":" + algoutils::JsonQuote(groupid);
  record += ",\"CreateTimeStamp\":\"" + FormatGenerated(made) + "\"";
  record += ",\"Createunixtime\":" + std::to_string(nanos) + "}";
  return record;
}

bool PreprocessTypeMatches(std::string_view value, const std::string& preprocesstype) {
  const JsonScan scan = ScanJson(algoutils::TrimBlanks(value));
  if (!scan.valid || !scan.object || !scan.has_topic) return false;
  // Both sides are lowered before the search, so the type "Abc" matches a topic text such as
  // "x_Preprocessed_ABC_1". It is a substring test, so the type "ab" matches that text as well.
  return algoutils::ToLower(scan.topic).find("_preprocessed_" + algoutils::ToLower(preprocesstype)) !=
         std::string::npos;
}

int64_t Consumer::StartOffset(int32_t partition) const {
  if (useroffset != -1) return useroffset;
  // The vector is indexed by partition number, so a partition beyond its end, for example one
  // added after the offsets were computed, must not be looked up.
  if (partition >= 0 && static_cast<size_t>(partition) < parr.size()) return parr[static_cast<size_t>(partition)];
  return RD_KAFKA_OFFSET_INVALID;
}

void Consumer::Setup(rd_kafka_topic_partition_list_t* assignment) {
  // A new assignment reads its partitions again from their start offsets.
  jsonb.clear();
  for (int i = 0; i < assignment->cnt; ++i) {
    rd_kafka_topic_partition_t& tp = assignment->elems[i];
    // The offset is written into the caller's list, which Dispatch then hands to the client as the
    // assignment. Partitions of another topic keep the offset they came with.
    if (topic == tp.topic) tp.offset = StartOffset(tp.partition);
  }
}

void Consumer::ConsumeClaim(const GroupMessage& m) {
  // A message with a null payload also arrives here as an empty view and is dropped.
  if (m.value.empty()) return;
  if (useroffset == -1) {
    // Fetching can begin before the wanted start, for instance when an offset out of range is
    // reset to the earliest one, so the limit is checked again for each message. With a rollback
    // offset of 94 for the partition, offset 93 is dropped and 94 is kept. With rollback 0 there
    // is no such check.
    if (rollback != 0 && m.partition >= 0 && static_cast<size_t>(m.partition) < parr.size() &&
        m.offset < parr[static_cast<size_t>(m.partition)]) {
      return;
    }
  } else if (m.offset < useroffset) {
    return;
  }
  // The filter comes before the record is built, so a message it rejects costs no copy. With a
  // filter set, a value that is not a JSON object ends here without the warning below.
  if (!preprocesstype.empty() && !PreprocessTypeMatches(m.value, preprocesstype)) return;
  std::optional<std::string> record =
      GroupRecord(m, consumerid, groupid, algoutils::SystemClock().now());
  if (!record) {
    log::Warn("ConsumeClaim SKIPPING a message that is not a JSON object in topic: " + topic +
              ", Partition=" + std::to_string(m.partition) + ", Offset=" + std::to_string(m.offset));
    return;
  }
  // Clearing waits until the new record exists, so a skipped message leaves the previous record in
  // place. "Newest" means last delivered across all partitions, not one record for each partition.
  if (useroffset == -1 && rollback == 0) jsonb.clear();  // only the newest record stays
  jsonb += *record;
  jsonb += ',';
}

namespace {

// Member settings: never commit, start where the group has no position at
// the oldest offset, and the group times unless the configuration has its own.
std::map<std::string, std::string> MemberSettings(const std::string& groupid,
                                                  const kafkaproducer::ClientConfig& config) {
  std::map<std::string, std::string> s = {{"group.id", groupid},
                                          {"enable.auto.commit", "false"},
                                          {"enable.auto.offset.store", "false"},
                                          {"auto.offset.reset", "earliest"}};
  // A setting counts as absent when the configuration gives an empty text for it; only then does
  // the group's own value go in.
  auto unless_set = [&](const char* name, std::chrono::milliseconds value) {
    if (config.Get(name).empty()) s[name] = std::to_string(value.count());
  };
  unless_set("session.timeout.ms", kGroupSessionTimeout);
  // The library refuses a poll interval shorter than the session time-out, so the two defaults
  // share one constant.
  unless_set("max.poll.interval.ms", kGroupSessionTimeout);
  unless_set("heartbeat.interval.ms", kGroupHeartbeat);
  return s;
}

// A group member subscribed to its topics, served from one queue on the
// caller's thread: assignments, messages and errors arrive as events.
class Member {
 public:
  static algoutils::Result<std::unique_ptr<Member>> Open(const std::string& groupid,
                                                         const std::vector<std::string>& brokers,
                                                         const std::vector<std::string>& topics,
                                                         const kafkaproducer::ClientConfig& config) {
    auto handle = KafkaHandle::Create(RD_KAFKA_CONSUMER, brokers, config, MemberSettings(groupid, config),
                                      [](rd_kafka_conf_t* conf) {
                                        // With rebalance events enabled the library leaves the
                                        // assignment to the application: Dispatch has to answer
                                        // each such event with an assign or unassign call, or the
                                        // member never starts fetching.
                                        rd_kafka_conf_set_events(conf, RD_KAFKA_EVENT_REBALANCE |
                                                                           RD_KAFKA_EVENT_ERROR |
                                                                           RD_KAFKA_EVENT_FETCH);
                                      });
    if (!handle.ok()) return handle.error();
    std::unique_ptr<Member> member(new Member(std::move(handle).value()));
    rd_kafka_t* rk = member->handle_->get();
    // Redirects the client's main queue to the consumer queue, so that errors and rebalances
    // arrive on the same queue as messages and Serve needs to poll only one.
    rd_kafka_poll_set_consumer(rk);
    member->queue_.reset(rd_kafka_queue_get_consumer(rk));
    kafkaproducer::PartitionListPtr list(rd_kafka_topic_partition_list_new(static_cast<int>(topics.size())));
    // A subscription names whole topics; the group decides the partitions, so none is given here.
    for (const std::string& t : topics) {
      rd_kafka_topic_partition_list_add(list.get(), t.c_str(), RD_KAFKA_PARTITION_UA);
    }
    if (rd_kafka_resp_err_t err = rd_kafka_subscribe(rk, list.get()); err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      return kafkaproducer::KafkaError(err);  // the member closes without having joined
    }
    return member;
  }

  ~Member() {
    // The queue reference is given up first, since it belongs to the client that is closed next.
    queue_.reset();
    // Leaves the group; nothing is committed, auto commit being off. The
    // library waits for the group without a time limit of its own.
    KafkaHandle* handle = handle_.get();
    if (!handle->CallWithin(kafkaproducer::kLibraryCallWait, [handle] { rd_kafka_consumer_close(handle->get()); })) {
      log::Error("consumergroup leaving the group did not end within " +
                 std::to_string(kafkaproducer::kLibraryCallWait.count()) + " s: its client is closed meanwhile");
    }
    kafkaproducer::CloseInBackground(std::move(handle_));
  }

  // A handler left unset is skipped. on_assign runs before the assignment takes effect and may
  // change the offsets in its list; on_message gets a message that is valid only during the call.
  struct Handlers {
    std::function<void(rd_kafka_topic_partition_list_t*)> on_assign;
    std::function<void(const rd_kafka_message_t&)> on_message;
    std::function<void(const algoutils::Error&)> on_error;
  };

  // Serves events until the deadline or until `stop` says so.
  void Serve(std::chrono::steady_clock::time_point deadline, const Handlers& h,
             const std::function<bool()>& stop) {
    while (!stop()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      // Each wait is capped at 100 ms so that `stop` is asked regularly, and at the time left:
      // with 40 ms to go it waits 40 ms at most. An event already received is handled in full,
      // even past the deadline.
      kafkaproducer::EventPtr ev(
          rd_kafka_queue_poll(queue_.get(), static_cast<int>(std::min<int64_t>(left.count(), 100))));
      if (ev) Dispatch(ev.get(), h);
    }
  }

  KafkaHandle& handle() { return *handle_; }

 private:
  explicit Member(std::unique_ptr<KafkaHandle> handle) : handle_(std::move(handle)) {}

  void Dispatch(rd_kafka_event_t* ev, const Handlers& h) {
    rd_kafka_t* rk = handle_->get();
    switch (rd_kafka_event_type(ev)) {
      case RD_KAFKA_EVENT_FETCH:
        // The messages belong to the event and are freed with it, so they are not destroyed one by
        // one here.
        while (const rd_kafka_message_t* msg = rd_kafka_event_message_next(ev)) {
          if (msg->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
            if (h.on_message) h.on_message(*msg);
          } else if (msg->err != RD_KAFKA_RESP_ERR__PARTITION_EOF) {
            Failed(msg->err, rd_kafka_message_errstr(msg), h);
          }
        }
        return;
      case RD_KAFKA_EVENT_REBALANCE: {
        // The answer must fit the protocol the group agreed on: cooperative rebalancing adds or
        // removes the listed partitions, while the other protocols replace the whole assignment.
        const bool cooperative = std::strcmp(rd_kafka_rebalance_protocol(rk), "COOPERATIVE") == 0;
        if (rd_kafka_event_error(ev) == RD_KAFKA_RESP_ERR__ASSIGN_PARTITIONS) {
          // The event owns its list, so the handler gets a copy in which it can set start offsets;
          // the same copy is then assigned.
          kafkaproducer::PartitionListPtr assigned(
              rd_kafka_topic_partition_list_copy(rd_kafka_event_topic_partition_list(ev)));
          if (h.on_assign) h.on_assign(assigned.get());
          if (cooperative) {
            if (rd_kafka_error_t* e = rd_kafka_incremental_assign(rk, assigned.get())) rd_kafka_error_destroy(e);
          } else {
            rd_kafka_assign(rk, assigned.get());
          }
        } else if (cooperative) {
          if (rd_kafka_error_t* e = rd_kafka_incremental_unassign(rk, rd_kafka_event_topic_partition_list(ev))) {
            rd_kafka_error_destroy(e);
          }
        } else {
          // A null list drops the whole assignment, which lets the group go on with its rebalance.
          rd_kafka_assign(rk, nullptr);
        }
        return;
      }
      case RD_KAFKA_EVENT_ERROR:
        Failed(rd_kafka_event_error(ev), rd_kafka_event_error_string(ev), h);
        return;
      default:
        return;
    }
  }

  void Failed(rd_kafka_resp_err_t code, const char* text, const Handlers& h) {
    const std::string reason = text != nullptr ? text : kafkaproducer::ErrorText(code);
    // Recorded even without an error handler: JoinGroupOnce sets none and learns of fatal errors
    // through handle.errors().
    handle_->errors().Record(code, reason);
    if (h.on_error) h.on_error(algoutils::Error{kafkaproducer::CodeOf(code), reason});
  }

  std::unique_ptr<KafkaHandle> handle_;
  kafkaproducer::QueuePtr queue_;
};

}  // namespace

algoutils::Status groupreader(Consumer& c, const std::string& brokers, const std::string& topic,
                              const kafkaproducer::ClientConfig& config,
                              const std::string& groupid, std::chrono::milliseconds delay) {
  log::InfoAlways("groupreader Topic=" + topic);
  // Taken before the member is opened, so the time spent on opening and joining counts against
  // `delay`.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  auto member = Member::Open(groupid, kafkaproducer::SplitBrokers(brokers), {topic}, config);
  if (!member.ok()) {
    algoutils::ReportError("groupreader - " + member.error().text);
    return member.error();
  }
  bool error_logged = false;
  Member::Handlers h;
  h.on_assign = [&](rd_kafka_topic_partition_list_t* list) { c.Setup(list); };
  h.on_message = [&](const rd_kafka_message_t& msg) {
    // The view points into the library's message, so ConsumeClaim must copy what it keeps. A null
    // payload is given length 0.
    c.ConsumeClaim(GroupMessage{
        std::string_view(static_cast<const char*>(msg.payload), msg.payload ? msg.len : 0),
        msg.partition, msg.offset});
  };
  h.on_error = [&](const algoutils::Error& e) {
    // The first error says what went wrong; the client repeats it while it retries.
    if (error_logged) return;
    error_logged = true;
    algoutils::ReportError("groupreader - " + e.text);
  };
  (*member)->Serve(deadline, h, [] { return false; });
  // Errors met during the pass were only reported: the result is still success, with whatever
  // records were collected.
  c.Cleanup();
  return {};
}

algoutils::Status JoinGroupOnce(const std::string& groupid, const std::vector<std::string>& brokers,
                                const std::vector<std::string>& topics,
                                const kafkaproducer::ClientConfig& config,
                                std::chrono::milliseconds timeout) {
  auto member = Member::Open(groupid, brokers, topics, config);
  if (!member.ok()) return member.error();
  bool joined = false;
  Member::Handlers h;
  // The event itself counts as having joined, even if its list is empty because the group has more
  // members than partitions.
  h.on_assign = [&](rd_kafka_topic_partition_list_t*) { joined = true; };
  KafkaHandle& handle = (*member)->handle();
  (*member)->Serve(std::chrono::steady_clock::now() + timeout, h,
                   [&] { return joined || !handle.errors().Fatal().empty(); });
  // Checked first, so an assignment wins over a fatal error recorded in the same round.
  if (joined) return {};
  if (std::string fatal = handle.errors().Fatal(); !fatal.empty()) {
    return algoutils::Error{KafkaErrc::kUnreachable, fatal};
  }
  return algoutils::Error{KafkaErrc::kTimedOut, "the group got no assignment from the cluster within " +
                                                    std::to_string(timeout.count()) + " ms"};
}

}  // namespace kafkaconsumer
