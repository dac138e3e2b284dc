// "/subscribeconsumer" and "/unsubscribeconsumer": register a consumer for a
// topic (or for the topic of a consumer group) and suspend or reinstate it.
#include <string>
#include <tuple>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/registry/common.h"
#include "zentodb/records.h"

namespace zento {

namespace log = algoutils::log;
using registry::RegistryCall;
using registry::RegistryFailure;

namespace {

// Only the group id, the broker host and the broker port may be left empty by a caller that passes
// the token check; the handler insists on the other text fields.
struct Zentosubscribe {
  std::string companyname;
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string token;
  std::string topic;
  std::string contactname;
  std::string contactemail;
  std::string location;
  std::string description;
  std::string groupid;
};

// One request type for both directions; reinstate goes to the registry as sent and is 0 until
// bound.
struct Zentounsubscribe {
  std::string consumerid;
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string token;
  int64_t reinstate = 0;
};

// Names the six fields that zentosubscribe tests for emptiness; the text and that test have to
// change together.
constexpr const char* kIncomplete =
    "Incomplete information, enter companyname,contactname,contactemail,location,topic,description.";

// A topic that is the name of a consumer group subscribes to that group: its
// group id, the group's topic and that topic's producer id.
struct GroupOfTopic {
  // Empty means that the topic is not a group's name; the other two members are then empty as
  // well.
  std::string groupid;
  std::string grouptopic;
  std::string producerid;
};

// Up to three lookups, each using the reply of the one before as its key. If "readers" names group
// "G1" and that group reads "orders", the keys are "readers", "G1" and "orders". A failed call at
// any step returns its error and drops what was found so far.
algoutils::Result<GroupOfTopic> ResolveGroup(const std::string& topic) {
  GroupOfTopic g;
  auto id = RegistryCall(topic, zentodb::Op::kGroupIdOfName);
  if (!id.ok()) return id.error();
  // Not being a group is the normal case for a plain topic, so it is a success with empty members
  // and not an error.
  if (id->verdict == zentodb::Verdict::kNotFound) return g;
  g.groupid = id->reply;
  auto grouptopic = RegistryCall(g.groupid, zentodb::Op::kTopicOfGroup);
  if (!grouptopic.ok()) return grouptopic.error();
  g.grouptopic = grouptopic->reply;
  auto producer = RegistryCall(g.grouptopic, zentodb::Op::kProducerIdOfTopic);
  if (!producer.ok()) return producer.error();
  g.producerid = producer->reply;
  return g;
}

}  // namespace

// Checks the request, settles which group applies, then writes one registration. Nothing is
// registered until all lookups have succeeded, so a failure on the way leaves no partial consumer
// behind.
void CounterStore::zentosubscribe(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/subscribeconsumer"), r, w);
  if (!ep.Start()) return;
  ep.SetBusy();
  Zentosubscribe q;
  if (!ep.Bound(ep.Binder()
                    .Text("companyname", q.companyname)
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport)
                    .Text("zentotoken", q.token)
                    .Text("topic", q.topic)
                    .Text("contactname", q.contactname)
                    .Text("contactemail", q.contactemail)
                    .Text("location", q.location)
                    .Text("description", q.description)
                    .Text("groupid", q.groupid))) {
    return;
  }
  if (!ep.CheckToken(q.token)) return;
  // Tests presence only; the form of the email address or the topic name is not examined here.
  if (q.companyname.empty() || q.contactname.empty() || q.contactemail.empty() ||
      q.location.empty() || q.topic.empty() || q.description.empty()) {
    log::Error("Zentosubscribe - Incomplete information");
    ep.AnswerError(kIncomplete);
    return;
  }
  // Covers a group given by its id. A group given by name in the topic field is found by
  // ResolveGroup below, and this check runs even if that one later takes precedence.
  if (!q.groupid.empty()) {
    auto exists = RegistryCall(q.groupid, zentodb::Op::kGroupExists);
    if (!exists.ok()) return ep.Answer(RegistryFailure(exists.error().text));
    if (exists->verdict == zentodb::Verdict::kNotFound) {
      log::Error("zentosubscribe - Invalid Consumer Group");
      return ep.Answer(exists->reply);
    }
  }
  auto group = ResolveGroup(q.topic);
  if (!group.ok()) return ep.Answer(RegistryFailure(group.error().text));

  zentodb::ConsumerRegistration reg;
  std::tie(reg.Brokerhost, reg.Brokerport) =
      registry::HostPortOrBootstrap(q.brokerhost, q.brokerport);
  reg.Created = zentodb::Rfc3339Now();
  reg.Companyname = q.companyname;
  reg.Contactname = q.contactname;
  reg.Contactemail = q.contactemail;
  reg.Location = q.location;
  reg.Description = q.description;
  // Keeps the name as the caller sent it, even when it is a group's name; the topic behind the
  // group goes into Grouptopic.
  reg.Algotopic = q.topic;
  // A group found through the topic name wins over the id in the request: if the topic names group
  // "G1" and groupid is "G2", the consumer is registered with "G1". For a plain topic the
  // request's id is used, which may be empty.
  reg.Groupid = group->groupid.empty() ? q.groupid : group->groupid;
  reg.Grouptopic = group->grouptopic;
  reg.Producerid = group->producerid;
  // Keyed by the contact email, because the request carries no consumer id; later changes and
  // suspensions are keyed by that id.
  auto reply = RegistryCall(q.contactemail, zentodb::Op::kRegisterConsumer, reg.ToJson());
  if (!reply.ok()) return ep.Answer(RegistryFailure(reply.error().text));
  // The level is tested first so that the excerpt is not built when it would not be logged.
  if (log::InfoEnabled()) log::Plain(algoutils::Excerpt(reply->reply));
  ep.Answer(reply->reply);
}

// Suspends or reinstates through one registry operation; the direction travels in the request's
// Reinstate value, so the handler has no branch for it.
void CounterStore::zentounsubscribe(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/unsubscribeconsumer"), r, w);
  if (!ep.Start()) return;
  ep.SetBusy();
  Zentounsubscribe q;
  if (!ep.Bound(ep.Binder()
                    .Text("consumerid", q.consumerid)
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport)
                    .Text("zentotoken", q.token)
                    .Int("reinstate", q.reinstate))) {
    return;
  }
  if (!ep.CheckToken(q.token)) return;
  if (q.consumerid.empty()) {
    log::Error("Unsubscribe consumer - ERROR: Missing consumerid");
    // Sent through Answer with its own "ERROR: " prefix, not through AnswerError as in
    // zentosubscribe; callers that match this text depend on the exact wording.
    return ep.Answer("ERROR: Missing consumerid");
  }
  zentodb::ConsumerReinstate req;
  req.Consumerid = q.consumerid;
  req.Reinstate = q.reinstate;
  std::tie(req.Brokerhost, req.Brokerport) =
      registry::HostPortOrBootstrap(q.brokerhost, q.brokerport);
  req.Created = zentodb::Rfc3339Now();
  auto reply = RegistryCall(q.consumerid, zentodb::Op::kReinstateConsumer, req.ToJson());
  if (!reply.ok()) return ep.Answer(RegistryFailure(reply.error().text));
  // The verdict only chooses the log line. The registry's reply goes to the caller in both cases,
  // so an unknown id is reported in the registry's words.
  if (reply->verdict == zentodb::Verdict::kDone) {
    log::Info("Unsubscribe consumer - SUCCESS:" + algoutils::Excerpt(q.consumerid));
  } else {
    log::Error("Unsubscribe consumer - ERROR: Consumerid does not exist");
  }
  ep.Answer(reply->reply);
}

}  // namespace zento
