// "/createtrainingdata": an administrator names a join topic, the variables
// and a consumer; the latest window of the topic becomes a training dataset,
// which is published to the output topic and answered with where it went.
#include <string>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/send.h"
#include "streamreader/training.h"
#include "usage/usagefiles.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkacreatetrainingdata.h"
#include "zento/training/datasetbuilder.h"
#include "zento/training/routeshared.h"
#include "zento/training/trainingdataanswer.h"
#include "zento/training/trainingerror.h"
#include "zentodb/rights.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using Data = KafkaCreateTrainingData;

// Form names on the left, the members they fill on the right. Two differ: "maxrows" fills
// totmaxrows and "zentotoken" fills token.
constexpr TrainingParam kTable[] = {
    {"brokerhost", &Data::brokerhost},
    {"brokerport", &Data::brokerport},
    {"consumefrom", &Data::consumefrom},
    {"produceto", &Data::produceto},
    {"dependentvariable", &Data::dependentvariable},
    {"independentvariables", &Data::independentvariables},
    {"offset", &Data::offset},
    {"consumerid", &Data::consumerid},
    {"producerid", &Data::producerid},
    {"maxrows", &Data::totmaxrows},
    {"zentotoken", &Data::token},
    {"companyname", &Data::companyname},
    {"enabletls", &Data::enabletls},
    {"delay", &Data::delay},
    {"partition", &Data::partition},
    {"topicid", &Data::topicid},
};

// Names the same seven fields that createtrainingdata tests for being empty; keep the two in step.
constexpr const char* kMissingFields =
    "Please enter Consumefrom, produceto, dependentvariable, independentvariables,companyname,"
    "consumerid,producerid.";
constexpr const char* kConsumerRefused =
    "Your consumer id is not working or you are not authorized for this topic or topic is "
    "deactivated/deleted.  Contact your QUILD-ZENTO administrator for details.";

// The values a request starts from before BindTrainingData fills in the form. Two act as markers
// further down: offset -1 asks for the newest window, and topicid -999 means that no topic id was
// given.
Data Defaults() {
  Data d;
  d.brokerport = 0;
  d.offset = -1;
  d.totmaxrows = 0;
  d.enabletls = 0;
  d.delay = 100;
  d.partition = -1;
  d.topicid = -999;
  return d;
}

// A cheap test of the first character that is not white space. An empty text or "[1]" fails it,
// while "{oops" passes and is left to the builder's parser.
bool LooksLikeObject(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '{';
}

// A read that gave no JSON object (an empty read too).
void NotAnObject(Endpoint& ep, const Data& d, const std::string& text) {
  // Only this log line carries an excerpt of the text that was read. The log stream gets the bare
  // message, and the caller is told the topic.
  log::Error(ep.op() + " Cannot parse JSON.  It does not seem to be a valid JSON=" + algoutils::Excerpt(text));
  algoutils::SendToLogStream(ep.op() + " Cannot parse JSON.  It does not seem to be a valid JSON");
  ep.AnswerError("Cannot read training data from " + d.consumefrom +
                 ": the read gave no JSON object.");
}

}  // namespace

// Runs the request in one pass: bind the form, check token, fields, TLS, topics and consumer, read
// the window, build the dataset, publish it, answer. A step that fails returns at once, so nothing
// is read from the topic before all the checks have passed and nothing is published unless the
// dataset was built.
void CounterStore::createtrainingdata(ResponseWriter& w, const Request& r) {
  Endpoint ep(training::TrainingRoute("/createtrainingdata"), r, w);
  if (!ep.Start()) return;
  Data d = Defaults();
  // A form that cannot be bound is reported through the endpoint and also handed to
  // MailBindingFailure, with the route's name in front of the error text.
  if (auto bound = BindTrainingData(ep.form(), kTable, d); !bound.ok()) {
    ep.Bound(bound);
    training::MailBindingFailure(ep.form(), ep.op() + " " + bound.error().text);
    return;
  }
  if (!ep.CheckToken(d.token)) return;
  // Only text fields are tested here; the numeric ones have usable values from Defaults.
  if (d.consumefrom.empty() || d.produceto.empty() || d.independentvariables.empty() ||
      d.dependentvariable.empty() || d.companyname.empty() || d.consumerid.empty() ||
      d.producerid.empty()) {
    return ep.Fail("Data entry.", kMissingFields);
  }
  if (!ep.TlsGuard(d.enabletls)) return;
  if (!ep.CheckTopics({{"consumefrom", d.consumefrom}, {"produceto", d.produceto}})) return;
  // Any result other than 1 refuses the request. The first text below names the consumer id, the
  // second is the fixed message.
  if (zentodb::checkconsumeractive(d.consumerid, d.consumefrom) != 1) {
    return ep.Fail(
        "Your consumer id is not working or you are not authorized for this topic or topic is "
        "deactivated/deleted - " + algoutils::Excerpt(d.consumerid),
        kConsumerRefused);
  }
  // Comes after the last check, so a refused request never gets this far.
  ep.SetBusy();
  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  const std::string client = ep.client();

  // The newest window read back `maxrows` records; an offset reads from there.
  const bool newest = d.offset == -1;
  std::string refused;
  // Offset and row count exclude each other. With offset -1 and maxrows 500 the read gets -1 and
  // 500; with offset 1200 and maxrows 500 it gets 1200 and 0, so maxrows has no effect.
  const std::string text = streamreader::consumetopicstreamtraining(
      newest ? -1 : d.offset, d.consumefrom, cluster, d.consumerid, static_cast<int>(d.enabletls),
      d.delay, newest ? d.totmaxrows : 0, static_cast<int>(d.partition), static_cast<int>(d.topicid), &refused);
  // Tested before the text is looked at, so that a refused read is reported with its own reason
  // and not as missing JSON.
  if (!refused.empty()) {
    const std::string answer = kafkaproducer::RefusedReadText(d.consumefrom, refused);
    return ep.Fail(answer, answer);
  }
  // The builder parses the text; one that is not an object is refused below.
  if (!LooksLikeObject(text)) return NotAnObject(ep, d, text);
  log::Verbose(ep.op() + " This is the JSON object to be parsed to Create MAIN TRAINING DATASET.");
  log::VerboseValue(algoutils::Excerpt(text));
  log::VerboseValue("Dependent variable= " + algoutils::Excerpt(d.dependentvariable));
  log::VerboseValue("Independent variables= " + algoutils::Excerpt(d.independentvariables));
  // Booked to the topic read, where the alert checks look for the consumer.
  usage::StartReadAccounting(d.consumerid, d.offset, d.consumefrom,
                             static_cast<int64_t>(text.size()), client);

  const std::string key = gentoken::GenerateRandomStringConsumer(30);
  std::string dependent = d.dependentvariable;
  std::string independents = d.independentvariables;
  // With the default -999 the names go to the builder as entered. Any other value, 0 included,
  // sends both lists through PrefixedNames with the same topic id. The results go into copies, so
  // `d` keeps the names as entered.
  if (d.topicid != -999) {
    dependent = training::PrefixedNames(d.topicid, d.dependentvariable);
    independents = training::PrefixedNames(d.topicid, d.independentvariables);
    log::Info(ep.op() + " Re-Formatted variables for Topicid=" + std::to_string(d.topicid));
    // The guard saves building the excerpts when this level is off.
    if (log::InfoEnabled()) {
      log::Plain("Dependent Variable= " + algoutils::Excerpt(dependent));
      log::Plain("Independent Variables= " + algoutils::Excerpt(independents));
    }
  }
  training::DatasetArgs args;
  // The names as rewritten above, not those in `d`.
  args.dependentvariable = dependent;
  args.independentvariables = independents;
  args.consumer = d.consumerid;
  args.producer = d.producerid;
  args.hostport = cluster;
  args.consumefrom = d.consumefrom;
  args.topicid = d.topicid;
  args.partition = d.partition;
  auto built = training::parsejsonfortraining(text, args);
  // Text that begins with a brace but is not JSON ends here and gets the same answer as text that
  // failed LooksLikeObject. Other builder errors go to the caller in their own words below.
  if (!built.ok() && built.error().code == training::TrainingErrc::kNotJson) {
    return NotAnObject(ep, d, text);
  }
  if (!built.ok()) {
    log::Error(ep.op() + " " + built.error().text + ". Training Dataset=");
    algoutils::SendToLogStream(ep.op() + " " + built.error().text);
    return ep.AnswerError(built.error().text);
  }
  // A reference into `built`, which must stay alive until the answer has been made from it.
  const std::string& document = built->document;
  log::Debug(ep.op() + " Here is the MAIN TRAINING DATASET.");
  // The dataset is logged whole, not as an excerpt, and so only at debug level.
  if (log::DebugEnabled()) log::Plain(document);
  log::Info(ep.op() + " Writing training dataset to Kafka topic - " + d.produceto);
  if (d.enabletls == 1) log::Info(ep.op() + " SSL/TLS enabled");

  // The enabletls value of the request picks the producer, and the random key made above goes out
  // with the dataset.
  const algoutils::SendOutcome sent = kafkaproducer::Startproducerfast(
      kafkaproducer::ProducerFor(static_cast<int>(d.enabletls)), d.produceto, document, key);
  if (!sent.ok()) {
    // A send can fail without an error object, in which case the missing confirmation is given as
    // the reason.
    const std::string why = sent.error ? sent.error->text : "the broker did not confirm the message";
    algoutils::ReportError(ep.op() + " : " + why);
    algoutils::ReportError(ep.op() + " Cannot write Streams to Kafka Topic=" + d.produceto +
                           ". Error=" + why);
    return ep.AnswerError("Cannot write the training dataset to Kafka topic " + d.produceto +
                          ": " + why);
  }
  log::Info(ep.op() + " Success Writing Streams to Kafka Topic=" + d.produceto +
            " at Partition=" + sent.partition + ", Offset=" + sent.offset);
  // The outcome holds partition and offset as text. One that does not read as a number is answered
  // as -1, and the request still succeeds because the dataset has been published.
  const std::string answer = training::PublishedTrainingData(
      document, d.topicid, algoutils::ReadInt(sent.partition).value_or(-1),
      algoutils::ReadInt(sent.offset).value_or(-1), algoutils::SystemClock().now());
  // Reached only after a confirmed send. The read was booked before the build, so a request that
  // fails later has its read counted but no write.
  usage::StartWriteAccounting(d.produceto, "na", -1, "na", static_cast<int64_t>(answer.size()),
                              client);
  ep.Answer(answer);
}

}  // namespace zento
