// Switching registry records on and off: one topic, one group, or a list of
// consumers or topics. Records keep all their other keys.
#include <atomic>
#include <string>
#include <vector>

#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicname.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/registry/common.h"
#include "zento/kafkadeletetopic.h"

namespace zento {

namespace log = algoutils::log;
using registry::RegistryCall;
using registry::RegistryFailure;

namespace {

struct KafkaDeleteGroup {
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string groupid;    // "GroupId-" + group name
  std::string groupname;  // bound and not used
  std::string token;
};

using zentodb::Op;
using zentodb::Verdict;

// False means the request could not be bound; the handlers then return at once, before any token
// check or registry call.
bool BindTopic(Endpoint& ep, KafkaDeleteTopic& q) {
  return ep.Bound(ep.Binder().Text("topic", q.topic).Text("zentotoken", q.token));
}

bool BindGroup(Endpoint& ep, KafkaDeleteGroup& q) {
  return ep.Bound(ep.Binder()
                      .Text("groupid", q.groupid)
                      .Text("groupname", q.groupname)
                      .Text("zentotoken", q.token));
}

// The topic endpoints answer nothing when the record was switched, and an
// ERROR object when it was not.
void SwitchTopic(Endpoint& ep, const std::string& topic, Op operation,
                 const std::string& label) {
  // The prefix is added here, so callers pass the bare name: topic t1 is looked up as TopicId-t1.
  // A failure can come in two forms: the call itself fails, or the registry replies with a verdict
  // other than done. Each has its own way of becoming an ERROR object.
  auto reply = RegistryCall("TopicId-" + topic, operation);
  if (!reply.ok()) {
    log::Error(label + " Error: " + reply.error().text);
    return ep.Answer(RegistryFailure(reply.error().text));
  }
  if (reply->verdict == Verdict::kDone) {
    log::InfoAlways(label + " SUCCESS: " + topic);
    return;
  }
  log::Error(label + " Error: " + reply->reply);
  ep.Answer(registry::ReplyAsError(reply->reply));
}

// Activates each item of the list, naming the record by `record_of`; an item
// that `refusal` refuses is not looked up. Every item is answered with what
// happened to it, the failures past the first few only by their count in a
// last row.
template <class RecordName, class Refusal>
std::string ActivateEach(std::string_view op, const std::string& cids, RecordName record_of,
                         Refusal refusal) {
  algoutils::OJson items = algoutils::OJson::array();
  algoutils::ItemSummary errors;
  std::atomic<size_t> quieted{0};
  const std::vector<std::string> list = algoutils::SplitToStrings(cids, ',');
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& item = list[i];
    // Built anew for each item and before its registry call, so that its scope covers the lines
    // logged for this item and ends with it. Whether an item is quiet depends on its position in
    // the list.
    const log::QuietLines quiet(quieted, algoutils::QuietItem(i));
    algoutils::OJson row;
    // Only the answer carries the excerpt; the check and the registry call below use the whole
    // item.
    row["Id"] = algoutils::Excerpt(item);
    // The order of the branches matters: an empty item never reaches the check, and a refused one
    // never reaches the registry. The reply declared in the third condition stays in scope for the
    // branches after it, which may read it because a failed call was ruled out first. A failed
    // item does not end the loop, and records activated earlier stay activated.
    if (item.empty()) {
      row["Result"] = "ERROR: Empty item";
    } else if (const algoutils::Status refused = refusal(item); !refused.ok()) {
      row["Result"] = "ERROR: " + refused.error().text;
    } else if (auto reply = RegistryCall(record_of(item), Op::kActivate); !reply.ok()) {
      row["Result"] = "ERROR: Cannot open the registry - " + reply.error().text;
    } else if (reply->verdict == Verdict::kDone) {
      row["Result"] = "Activated";
    } else {
      // A verdict other than done may come with an empty reply, and the row would then give no
      // reason.
      row["Result"] = reply->reply.empty() ? std::string("ERROR: No answer from the registry")
                                           : reply->reply;
    }
    // The text "Activated" is what marks success here, so it must stay the same as the one set
    // above. Take is called only for failures, so successes do not use up the places kept for
    // error rows.
    if (row["Result"] != "Activated" && !errors.Take()) continue;
    items.push_back(std::move(row));
  }
  if (const std::string lines = algoutils::QuietedLines(quieted); !lines.empty()) {
    log::InfoAlways(std::string(op) + " " + lines);
  }
  if (const std::string more = errors.More("items not activated"); !more.empty()) {
    // The empty Id sets this row apart from the rows of single items.
    items.push_back(algoutils::OJson{{"Id", ""}, {"Result", "ERROR: " + more}});
  }
  algoutils::OJson answer;
  // Decided by the error count and not by the rows, since some failures have none. One failure
  // among three items is enough for "Completed with errors", even though the other two are active.
  answer["BATCH ACTIVATE"] = errors.count() == 0 ? "Completed successfully" : "Completed with errors";
  answer["Items"] = std::move(items);
  return algoutils::DumpJson(answer);
}

}  // namespace

void CounterStore::deactivatetopics(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/deactivatetopic"), r, w);
  if (!ep.Start()) return;
  KafkaDeleteTopic q;
  if (!BindTopic(ep, q)) return;
  ep.SetBusy();
  // The token comes before the topic name, and both before SwitchTopic, so a refused request
  // changes no record.
  if (!ep.CheckToken(q.token) || !ep.CheckTopics({{"topic", q.topic}})) return;
  SwitchTopic(ep, q.topic, Op::kDeactivate, "Deactivatetopic");
}

void CounterStore::activatetopics(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/activatetopic"), r, w);
  if (!ep.Start()) return;
  KafkaDeleteTopic q;
  if (!BindTopic(ep, q)) return;
  ep.SetBusy();
  if (!ep.CheckToken(q.token) || !ep.CheckTopics({{"topic", q.topic}})) return;
  // Differs from deactivatetopics only in the operation and the label; on success the client gets
  // no answer object here either.
  SwitchTopic(ep, q.topic, Op::kActivate, "Activatetopic");
}

void CounterStore::deactivategroup(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/deactivategroup"), r, w);
  if (!ep.Start()) return;
  KafkaDeleteGroup q;
  if (!BindGroup(ep, q)) return;
  ep.SetBusy();
  if (!ep.CheckToken(q.token)) return;
  // The group id is used as the record name exactly as sent, with no prefix added as SwitchTopic
  // does for topics. For group g1 the client has to send GroupId-g1.
  auto reply = RegistryCall(q.groupid, Op::kDeactivate);
  // ok() must be tested first, as there is no reply to look into when the call failed.
  if (reply.ok() && reply->verdict == Verdict::kDone) {
    log::Info("deactivategroup Deactivategroup SUCCESS: " + algoutils::Excerpt(q.groupid));
    return ep.Answer(R"({"Status":"Group deactivated"})");
  }
  log::Info("deactivategroup Deactivategroup Error: " +
            (reply.ok() ? reply->reply : reply.error().text));
  // Both kinds of failure give this same fixed answer; what went wrong is written only to the log.
  ep.Answer(R"({"Status":"Group error"})");
}

// Answers unlike deactivategroup: success sends no status object, and a failure sends the
// registry's own error text. A client cannot read the two endpoints in the same way.
void CounterStore::activategroup(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/activategroup"), r, w);
  if (!ep.Start()) return;
  KafkaDeleteGroup q;
  if (!BindGroup(ep, q)) return;
  ep.SetBusy();
  if (!ep.CheckToken(q.token)) return;
  auto reply = RegistryCall(q.groupid, Op::kActivate);
  if (!reply.ok()) {
    log::Error("Activategroup Error: " + reply.error().text);
    return ep.Answer(RegistryFailure(reply.error().text));
  }
  if (reply->verdict == Verdict::kDone) {
    log::Info("Activategroup SUCCESS: " + algoutils::Excerpt(q.groupid));
    return;
  }
  log::Error("Activategroup Error: " + reply->reply);
  ep.Answer(registry::ReplyAsError(reply->reply));
}

void CounterStore::batchconsumeractivate(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/batchconsumeractivate"), r, w);
  if (!ep.Start()) return;
  KafkaDeleteTopic q;
  if (!ep.Bound(ep.Binder().Text("cids", q.cids).Text("zentotoken", q.token))) return;
  if (!ep.CheckToken(q.token)) return;
  // Each id is taken as a complete record name and none is refused beforehand, so only empty items
  // are kept from the registry.
  std::string answer = ActivateEach(ep.op(), q.cids, [](const std::string& id) { return id; },
                                    [](const std::string&) { return algoutils::Status::Ok(); });
  ep.SetBusy();
  log::Info("batchconsumeractivate Completed");
  ep.Answer(answer);
}

void CounterStore::batchproduceractivate(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/batchproduceractivate"), r, w);
  if (!ep.Start()) return;
  KafkaDeleteTopic q;
  if (!ep.Bound(ep.Binder().Text("cids", q.cids).Text("zentotoken", q.token))) return;
  if (!ep.CheckToken(q.token)) return;
  ep.SetBusy();
  // The list holds bare topic names: t1,t2 activates TopicId-t1 and TopicId-t2. Names are checked
  // one at a time inside the loop, so a refused name costs only its own row and the rest of the
  // batch still runs.
  std::string answer = ActivateEach(
      ep.op(), q.cids, [](const std::string& topic) { return "TopicId-" + topic; },
      [](const std::string& topic) { return algoutils::CheckTopicName("cids", topic); });
  log::Info("batchproduceractivate Completed");
  ep.Answer(answer);
}

}  // namespace zento
