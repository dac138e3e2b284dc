// "/producetotopic": publishes client values, one per topic or per sub-topic
// of one topic (or all sub-topic values as one array envelope), a client's
// own JSON object unchanged, or the answers of the QUILD algorithm servers.
#include <atomic>
#include <string>
#include <vector>

#include "algoutils/cleandata.h"
#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/itemsummary.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "envelopes/arrayenvelope.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/send.h"
#include "quild/callquild.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"
#include "zento/transport/answers.h"
#include "zento/transport/predictionmessage.h"
#include "zento/transport/produce.h"
#include "zentodb/rights.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using transport::Failures;

constexpr const char* kOp = "producetotopic";

void Bind(ParamBinder& b, KafkaProduce& d) {
  b.Text("topic", d.topic)
      .Text("zentotoken", d.token)
      .Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Int("array", d.array)
      .Text("quildalgokey", d.quildalgokey)
      .Text("quildtoken", d.quildtoken)
      .Text("inputdata", d.inputdata)
      .Text("producerid", d.producerid)
      .Text("externalprediction", d.externalprediction)
      .Int("getoptimal", d.getoptimal)
      .Int("enabletls", d.enabletls)
      .Int("delay", d.delay)
      .Text("subtopics", d.subtopics)
      .Int("topicid", d.topicid)
      .Text("identifier", d.identifier);
}

std::string Line(const std::string& text) { return std::string(kOp) + " " + text; }

// What the tasks of one request share, fixed before any task starts.
struct ProduceRun {
  const KafkaProduce& data;
  std::string cluster;
  std::string timestamp;
  std::string client;
  kafkaproducer::ProducerPtr producer;
  bool subtopics = false;
  std::vector<std::string> items;
  std::vector<std::string> values;
  Failures& failures;
};

// Logs a send and answers a failed one; `where()` names the cluster, topic,
// partition, offset and value for the log lines. It is built only for a line
// that is printed: the value makes it as long as the message.
template <typename Where>
void Report(const ProduceRun& rq, const std::string& topic, const algoutils::SendOutcome& sent,
            const Where& where) {
  if (sent.error) {
    rq.failures.Report(Line("Timeout reached message may not be written - " + sent.error->text),
                       transport::SendFailureText(topic, sent));
  } else if (!sent.ok()) {
    rq.failures.Report(Line("Cannot write to - " + where()), transport::SendFailureText(topic, sent));
  } else if (log::InfoEnabled()) {
    log::Info(Line("Successful Attempt writing to - " + where()));
  }
}

// One item with a value: builds, cleans and sends its message.
void ProduceItem(const ProduceRun& rq, const std::string& item, const std::string& value,
                 const std::string& producerid) {
  const KafkaProduce& d = rq.data;
  const std::string key = gentoken::GenerateRandomStringConsumer(30);
  std::string message;
  std::string subname;
  if (d.getoptimal == 1 || !d.inputdata.empty()) {
    const bool optimum = d.getoptimal == 1;
    const std::string& algokey = optimum || !d.quildalgokey.empty() ? d.quildalgokey : item;
    quild::QuildReply reply = quild::callquild(d.inputdata, d.quildtoken, item, optimum ? 1 : 0,
                                               producerid, algokey, rq.client, key);
    for (quild::QuildFailure f : reply.failures) {
      rq.failures.AddObject(std::string(quild::FailureAnswer(f)));
    }
    message = std::move(reply.message);
  } else if (d.array == 1) {
    message = envelopes::formatjsonforproducer(d.topicid, key, d.identifier, d.topic,
                                               rq.items, rq.values);
  } else {
    transport::PredictionFields f{value, d.topic, item, producerid, rq.timestamp,
                                  algoutils::UnixNanos(), key, d.identifier};
    if (rq.subtopics) {
      subname = "topicid" + std::to_string(d.topicid) + "_" + item;
      f.topic = subname;
    }
    message = transport::PredictionMessage(
        rq.subtopics ? transport::PredictionForm::kSubTopic : transport::PredictionForm::kFull, f);
  }
  if (d.topicid == -999) message = d.externalprediction;
  // No QUILD server answered: nothing to publish; the failures say why.
  if (message.empty()) return;
  message = algoutils::CleanJsonText(message);

  const std::string& topic = rq.subtopics ? d.topic : item;
  algoutils::SendOutcome sent = kafkaproducer::Startproducerfastone(
      rq.producer, kafkaproducer::ProducerMessage{topic, message, key, std::nullopt, std::nullopt});
  Report(rq, topic, sent, [&] {
    return algoutils::Excerpt(rq.cluster) + " Topic: " + (rq.subtopics ? d.topic + ", Subtopic=: " + subname : item) +
           ", Partition=" + sent.partition + ", Offset=" + sent.offset +
           " Value_Written=" + algoutils::Excerpt(message);
  });
}

// The client's own JSON object, sent unchanged to the topic named by the whole
// topic text.
void ProduceJson(const ProduceRun& rq) {
  const KafkaProduce& d = rq.data;
  const std::string key = gentoken::GenerateRandomStringConsumer(30);
  algoutils::SendOutcome sent =
      kafkaproducer::Startproducerfast(rq.producer, d.topic, d.externalprediction, key);
  Report(rq, d.topic, sent, [&] {
    return algoutils::Excerpt(rq.cluster) + " Topic: " + d.topic + ", Partition=" + sent.partition +
           ", Offset=" + sent.offset + ", Compression=" + algoutils::settings().COMPRESSIONTYPE +
           " Value_Written=" + algoutils::Excerpt(d.externalprediction);
  });
}

// The failure of an item whose value is empty or missing.
std::string NoValueText(const std::string& item, const std::string& maintopic) {
  return "No value for " + (maintopic.empty() ? "topic " + item : "sub-topic " + item + " of topic " + maintopic) +
         " in externalprediction: nothing was written";
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view part : algoutils::SplitText(text, ',')) out.emplace_back(part);
  return out;
}

}  // namespace

void CounterStore::producetotopic(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/producetotopic"), r, w);
  if (!ep.Start()) return;
  KafkaProduce d;
  d.enabletls = 0;
  d.getoptimal = 0;
  d.array = 0;
  d.delay = 1000;
  d.topicid = -999;
  ParamBinder binder = ep.Binder();
  Bind(binder, d);
  if (!ep.Bound(binder)) return;
  if (!ep.TlsGuard(d.enabletls)) return;
  if (!ep.CheckToken(d.token)) return;
  if (d.topic.empty() || d.producerid.empty()) {
    return ep.Fail("Topic and producer id cannot be empty.", "Topic and producer id cannot be empty.");
  }
  if (d.inputdata.empty() && d.externalprediction.empty() && d.getoptimal == 0) {
    return ep.Fail("If inputdata is empty, external prediction must not be empty",
                   "If inputdata is empty, external prediction must not be empty.");
  }
  if (!d.inputdata.empty() && d.quildtoken.empty()) {
    return ep.Fail("If inputdata is not empty, QUILDTOKEN must not be empty",
                   "If inputdata is not empty, QUILDTOKEN must not be empty.");
  }
  if (d.array != 0 && d.array != 1) {
    return ep.Fail("array must be 0 or 1", "array must be 0 (one message per value) or 1 (one array envelope).");
  }
  if (d.array == 1 && d.subtopics.empty()) {
    return ep.Fail("array=1 needs sub-topics", "array=1 sends the values of sub-topics as one message: subtopics must not be empty.");
  }

  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  const bool subtopics = !d.subtopics.empty();
  if (subtopics && d.topic.find(',') != std::string::npos) {
    return ep.Fail("ONLY ONE topic can be specified when specifying sub-topic(s)",
                   "ONLY ONE topic can be specified when specifying sub-topic(s).");
  }
  // The client's own JSON object goes to the topic the whole text names.
  const bool json_object = d.externalprediction.find('{') != std::string::npos &&
                           algoutils::IsValidJson(d.externalprediction);
  if (!ep.CheckTopics({{"topic", d.topic, !json_object}})) return;
  Failures failures;
  ProduceRun rq{d, cluster, algoutils::LocalDateTime(algoutils::SystemClock().now()), ep.client(),
             kafkaproducer::RequestProducerFor(static_cast<int>(d.enabletls)), subtopics,
             Split(subtopics ? d.subtopics : d.topic), {}, failures};
  ep.SetBusy();

  if (json_object) {
    if (transport::MayProduceEach(kOp, {d.topic}, {d.producerid}, cluster, static_cast<int>(d.enabletls), failures,
                                  w)[0]) {
      ProduceJson(rq);
    }
    ep.Answer(failures.Answer());
    return;
  }

  rq.values = Split(d.externalprediction);
  const std::vector<std::string> producerids = Split(d.producerid);
  if (d.topicid != -999) {
    if (subtopics && rq.items.size() != rq.values.size()) {
      log::Error(Line("The lengths of subtopic and external prediction must be equal. They are not."));
      log::Plain("SUB-TOPICS=" + transport::ListedForLog(rq.items));
      log::Plain("VALUES=" + transport::ListedForLog(rq.values));
      ep.AnswerError("The lengths of subtopic, and external prediction. They are not.");
      return;
    }
    if (!subtopics && (rq.items.size() != rq.values.size() || rq.items.size() != producerids.size())) {
      log::Error(Line("The lengths of topic, external prediction and producer ids must be equal. They are not."));
      log::Plain("TOPICS=" + transport::ListedForLog(rq.items));
      log::Plain("VALUES=" + transport::ListedForLog(rq.values));
      log::Plain("PRODUCERIDS=" + transport::ListedForLog(producerids));
      ep.AnswerError("The lengths of topic, external prediction and producer ids must be equal. They are not.");
      return;
    }
  }

  // Item i pairs with value i and producer id i; a list that is shorter
  // (possible with topic id -999) leaves the item without a value (no
  // message) or without a producer id (refused by the rights check).
  auto at = [](const std::vector<std::string>& list, size_t i) {
    return i < list.size() ? list[i] : std::string();
  };
  struct Task {
    std::string item, value, producerid;
  };
  std::vector<Task> tasks;
  // Names the registry does not know are registered in one write, after
  // every name was checked.
  const std::vector<bool> may =
      subtopics ? std::vector<bool>(rq.items.size(), transport::MayProduceEach(kOp, {d.topic}, {d.producerid}, cluster,
                                                                                static_cast<int>(d.enabletls), failures, w)[0])
                : transport::MayProduceEach(kOp, rq.items, producerids, cluster, static_cast<int>(d.enabletls), failures, w);
  for (size_t i = 0; i < rq.items.size(); ++i) {
    const std::string value = at(rq.values, i);
    if (may[i] && !value.empty()) {
      tasks.push_back({rq.items[i], value, subtopics ? d.producerid : at(producerids, i)});
    } else if (may[i]) {
      // Nothing is sent for an item without a value (also with QUILD input):
      // that is the caller's to know, not a success.
      const std::string text = NoValueText(rq.items[i], subtopics ? d.topic : "");
      failures.Report(Line(text), text);
    }
    if (d.array == 1) break;
  }
  // Sends wait on the broker, so more of them run than there are cores.
  algoutils::ParallelFor(tasks.size(), transport::kSendWorkers, [&](size_t i) {
    ProduceItem(rq, tasks[i].item, tasks[i].value, tasks[i].producerid);
  });
  failures.ReportHidden(kOp);
  ep.Answer(failures.Answer());
}

}  // namespace zento
