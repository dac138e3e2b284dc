// "/createtopics": the handler and the QUILD form.
#include "zento/registry/createtopics.h"

#include <optional>

#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicname.h"
#include "kafkaproducer/admin.h"
#include "quild/callquild.h"
#include "quild/servers.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/registry/common.h"
#include "zentodb/topiclock.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using registry::KafkaCreateTopic;

constexpr const char* kOp = "Createtopics";

std::string Line(const std::string& text) { return std::string(kOp) + " " + text; }

// Logged, sent to the log stream and answered, so the caller learns why.
void Stop(Endpoint& ep, const std::string& log_text, const std::string& answer) {
  // Stop only reports and answers. The caller still has to return, or the handler would carry on
  // after its answer.
  algoutils::ReportError(Line(log_text));
  ep.AnswerError(answer);
}

// The QUILD form must pass this check too, so a request has to give a topic even when the names
// come from the algorithm list.
bool Complete(const KafkaCreateTopic& d) {
  return !d.topic.empty() && !d.location.empty() && !d.companyname.empty() &&
         !d.contactname.empty() && !d.contactemail.empty() && !d.description.empty();
}

// Fetches the algorithm list, then creates and registers one topic after another on a single
// administrator. data is changed along the way: each entry overwrites its variable fields.
void QuildForm(Endpoint& ep, KafkaCreateTopic& data, const std::string& cluster) {
  if (data.quildtoken.empty()) {
    Stop(ep, "- ERROR: incomplete information QUILDTOKEN is missing.",
         "Incomplete information: quildtoken is missing.");
    return;
  }
  // Only a configured server is asked, as "/getquildalgos" asks: the request
  // hands it the QUILD token, and the topics it lists are created here.
  if (!quild::ConfiguredServer(data.quildalgoserver, data.quildport, data.quildmicroservice)) {
    const std::string text = quild::NotConfiguredText(data.quildalgoserver, data.quildport);
    Stop(ep, "- " + text, text);
    return;
  }
  log::Info(Line("- Contacting QUILD Server"));
  auto list =
      quild::callquildlist(data.quildalgoserver + ":" + std::to_string(data.quildport),
                           data.quildmicroservice, data.quildtoken);
  if (!list.ok()) {
    if (list.error().code == algoutils::PeerErrc::kNotConfigured) {
      ep.AnswerError(
          "Could not connect or get algorithms from QUILD.  Make sure your QUILD host and port "
          "are correct.");
      log::Warn("createtopics Could not connect or get algorithms from QUILD. ");
    } else {
      ep.Answer(quild::ListFailureAnswer(list.error()));
    }
    return;
  }

  log::Info(Line("- Contacting Kafka Server - " + algoutils::Excerpt(cluster)));
  // Text that is not a JSON array gives no entries; the cluster is still contacted and the answer
  // is then an empty array.
  std::vector<registry::TopicStruct> entries = registry::ParseAlgorithmList(*list);
  auto admin = kafkaproducer::ClusterAdmin::Open(kafkaproducer::SplitBrokers(cluster),
                                                 *kafkaproducer::ConfigFor(data.enabletls));
  if (!admin.ok()) {
    Stop(ep, "- " + admin.error().text,
         "Cannot connect to the Kafka cluster " + algoutils::Excerpt(cluster) + ": " + admin.error().text);
    return;
  }
  algoutils::OJson rows = algoutils::OJson::array();
  algoutils::ItemSummary errors;
  for (const registry::TopicStruct& e : entries) {
    // Set before the record is copied below, so each topic is registered with its own algorithm's
    // variables and not with those of the request.
    data.dependentvariable = e.DependentVariable;
    data.independentvariables = e.IndependentVariables;
    algoutils::Status created = algoutils::CheckTopicName("the algorithm list", e.Name);
    // Optional, so that the lock is taken only for a name that passed the check, yet lives to the
    // end of the iteration and spans both creation and registration.
    std::optional<zentodb::TopicNameLock> held;
    if (created.ok()) {
      held.emplace(e.Name);
      created = (*admin)->CreateTopic(e.Name, registry::CountForCluster(data.numpartitions),
                                      registry::CountForCluster(data.replicationfactor));
    }
    // An algorithm topic the cluster has already is answered with its
    // producer id, as the plain form answers it (registered now, with the
    // cluster's counts, when the registry lacks it).
    const bool existing = !created.ok() && created.error().code == kafkaproducer::KafkaErrc::kTopicExists;
    // Clearing the error lets an existing topic pass the next test and go on to registration.
    if (existing) {
      log::Warn(Line("- " + e.Name + " - " + created.error().text));
      created = algoutils::Status::Ok();
    }
    if (!created.ok()) {
      // Take limits how many failures are reported one by one; the rest are summed up after the
      // loop. A topic that failed gets no row in the answer, unlike in the plain form.
      if (errors.Take()) {
        algoutils::ReportError(Line("- " + algoutils::Excerpt(e.Name) + " - " + created.error().text));
      }
      continue;
    }
    KafkaCreateTopic record = data;
    // TakeClusterCounts returns at once when both counts are positive, so -1 forces it to ask the
    // cluster. With a request for 3 and 3 and an existing topic of 6 partitions and 2 replicas,
    // the record then carries 6 and 2 instead of 3 and 3.
    if (existing) record.numpartitions = record.replicationfactor = -1;
    registry::TakeClusterCounts(record, e.Name, **admin);
    auto answer = registry::addtopicinbolt(record, e.Name, data.quildalgoserver, data.quildport,
                                           data.quildmicroservice);
    // A failed registration still gets a row, with the error text in place of the producer id,
    // although the topic now exists in the cluster.
    std::string id = answer.ok() ? answer->reply : "ERROR: " + answer.error().text;
    log::Info(Line("- SUCCESS: " + e.Name + ", producerid=" + id));
    rows.push_back(registry::TopicRow(e.Name, id));
  }
  if (const std::string more = errors.More("algorithms whose topic was not created"); !more.empty()) {
    algoutils::ReportError(Line("- " + more));
  }
  ep.Answer(algoutils::DumpJson(rows));
}

}  // namespace

// Runs the checks in order: start, binding, token, completeness, TLS. The first that fails ends
// the request, so neither form contacts the cluster before all have passed.
void CounterStore::createtopics(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/createtopics"), r, w);
  if (!ep.Start()) return;
  KafkaCreateTopic data;
  ParamBinder binder = ep.Binder();
  if (!ep.Bound(data.Bind(binder))) return;
  if (!ep.CheckToken(data.token)) return;
  if (!Complete(data)) {
    Stop(ep, "- ERROR: incomplete information",
         "Incomplete information: topic, companyname, contactname, contactemail, location and "
         "description must all be given.");
    return;
  }
  if (!ep.TlsGuard(data.enabletls)) return;
  ep.SetBusy();
  log::Info(Line("- Token Good"));

  const std::string cluster = registry::ClusterAddress(data.brokerhost, data.brokerport);
  // A non-empty quildalgoserver alone selects the QUILD form.
  if (!data.quildalgoserver.empty()) {
    QuildForm(ep, data, cluster);
    return;
  }
  log::Info(Line("- Custom topic using Kafka broker: " + algoutils::Excerpt(cluster)));
  log::Info(Line("- Contacting Kafka Server - " + algoutils::Excerpt(cluster)));
  // A topic value of "a,b" becomes two topics, each with its own task and the same counts and
  // contact data.
  auto answer = registry::createtopicsfast(
      kafkaproducer::SplitBrokers(cluster), algoutils::SplitToStrings(data.topic, ','),
      *kafkaproducer::ConfigFor(data.enabletls), data.numpartitions, data.replicationfactor, data, w);
  // Only a failure to open the administrator arrives here. Refusals of single topics are rows
  // inside a successful answer.
  if (!answer.ok()) {
    ep.AnswerError("Cannot connect to the Kafka cluster " + algoutils::Excerpt(cluster) + ": " +
                   answer.error().text);
    return;
  }
  ep.Answer(*answer);
}

}  // namespace zento
