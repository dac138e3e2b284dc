// "/zentovruxtraining": for each topic id, the variable sub-streams of the
// joined topic become a training dataset file, the VRUX engine trains a model
// on it, and the model's variables go to the output topic's registry entry.
// "/zentovruxtrainingbatch" runs it once per id of a list in the batch loop.
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/envfile.h"
#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"
#include "envelopes/substreamenvelope.h"
#include "kafkaproducer/admin.h"
#include "streamreader/reader.h"
#include "zento/batchscheduler.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkacreatetrainingdata.h"
#include "zento/training/datasetbuilder.h"
#include "zento/training/engineclient.h"
#include "zento/training/logistic.h"
#include "zento/training/routeshared.h"
#include "zento/training/trainingfiles.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using Data = KafkaCreateTrainingData;

// "topicid" stays last: a batch's comma list fails only that row.
constexpr TrainingParam kTable[] = {
    {"topicidbatch", &Data::topicidbatch},
    {"brokerhost", &Data::brokerhost},
    {"transformtype", &Data::transformtype},
    {"sendcoefto", &Data::sendcoefto},
    {"coeftoprocess", &Data::coeftoprocess},
    {"coefsubtopicnames", &Data::coefsubtopicnames},
    {"brokerport", &Data::brokerport},
    {"vruxhost", &Data::vruxhost},
    {"vruxport", &Data::vruxport},
    {"timeout", &Data::timeout},
    {"consumefrom", &Data::consumefrom},
    {"produceto", &Data::produceto},
    {"consumerid", &Data::consumerid},
    {"producerid", &Data::producerid},
    {"zentotoken", &Data::token},
    {"companyname", &Data::companyname},
    {"islogistic", &Data::islogistic},
    {"modelruns", &Data::modelruns},
    {"enabletls", &Data::enabletls},
    {"array", &Data::array},
    {"partition", &Data::partition},
    {"deploy", &Data::deploy},
    {"delay", &Data::delay},
    {"offset", &Data::offset},
    {"zentoconfigfile", &Data::zentoconfigfile},
    {"modelsearchtuner", &Data::modelsearchtuner},
    {"maintopic", &Data::maintopic},
    {"identifier", &Data::identifier},
    {"independentvariables", &Data::independentvariables},
    {"dependentvariable", &Data::dependentvariable},
    {"fullpathtotrainingdata", &Data::fullpathtotrainingdata},
    {"rollbackoffsets", &Data::rollbackoffsets},
    {"processlogic", &Data::logisticlogic},
    {"topicid", &Data::topicid},
};

// Values for parameters the request leaves out. The topicid of -999 makes TrainTopicId skip the
// dataset step, while a request's -1 makes TopicIds look the ids up in the main topic.
Data Defaults() {
  Data d;
  d.brokerport = -1;
  d.vruxport = -1;
  d.timeout = 1;
  d.islogistic = 0;
  d.modelruns = 100;
  d.enabletls = 0;
  d.array = 0;
  d.partition = -1;
  d.deploy = 0;
  d.delay = 0;
  d.offset = 0;
  d.modelsearchtuner = 80;
  d.rollbackoffsets = 0;
  d.topicid = -999;
  d.totmaxrows = -1;
  return d;
}

// Copies the pieces into strings of their own, so the result does not depend on `text` staying
// alive.
std::vector<std::string> Pieces(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view part : algoutils::SplitText(text, ',')) out.emplace_back(part);
  return out;
}

// The failures of the ids one request trains, answered once after the last
// id so that the body stays one JSON text: the one failure's {"ERROR":...}
// object as it is, several in a list. Past the first few a failure is only
// counted, and the list ends with {"ERROR":"... and 990 more failures"}.
class IdFailures {
 public:
  // True for the first few failures, which are logged and answered in full.
  bool Take() { return counted_.Take(); }
  void Add(std::string_view text) { objects_.push_back(ErrorObject(text)); }
  // Empty when nothing failed.
  std::string Answer() const {
    const std::string more = counted_.More("failures");
    // The count of further failures takes a place in the list too. Nothing failed gives "", one
    // failure gives its bare object, and two failures, or one object plus a count, give a list.
    if (objects_.size() + (more.empty() ? 0 : 1) < 2) return objects_.empty() ? "" : objects_.front();
    std::string out = "[";
    // `out` starts as "[", one character long, so the first object gets no comma and the later
    // ones do.
    for (const std::string& object : objects_) out += (out.size() > 1 ? "," : "") + object;
    if (!more.empty()) out += "," + ErrorObject(more);
    return out + "]";
  }
  std::string More() const { return counted_.More("failures"); }

 private:
  algoutils::ItemSummary counted_;
  std::vector<std::string> objects_;
};

// One request's state, shared by its workers one after the other.
struct Training {
  // A reference to the handler's endpoint, so this state must not outlive the request's handler.
  Endpoint& ep;
  // A working copy that WriteDataset changes for each id and TrainTopicId copies into the engine
  // call.
  Data d;
  std::string cluster;
  std::string folder;
  std::vector<std::string> totalindependents;
  std::string datasetpath;  // the last dataset file written
  IdFailures failures;
};

// The ERROR line (and log-stream record) of an id's failure, and its answer.
void Fail(Training& t, std::string_view log_text, std::string_view answer_text) {
  // Take also counts, so it must be called exactly once per failure. Once it returns false the
  // failure appears only in the final count, neither logged nor answered by itself.
  if (!t.failures.Take()) return;
  algoutils::ReportError(t.ep.op() + " " + std::string(log_text));
  t.failures.Add(answer_text);
}

// The dataset of topic id N with its builder's identifier, written to its
// file; false when the id ends here (reported already).
bool WriteDataset(Training& t, int64_t n, std::string& identifier) {
  // A reference on purpose: totmaxrows, consumerid and producerid, set below, must reach the
  // engine call that TrainTopicId builds from the same d.
  Data& d = t.d;
  const std::string& op = t.ep.op();
  const std::string id = std::to_string(n);
  // A copy, because the dependent is added to the streams to join, while formatforlogistic later
  // needs the list of independents alone.
  std::vector<std::string> streams = t.totalindependents;
  streams.push_back(d.dependentvariable);

  streamreader::StreamReadRequest read;
  read.offset = -1;
  read.mpval = {d.maintopic};
  read.kafkacluster = t.cluster;
  read.enabletls = static_cast<int>(d.enabletls);
  read.delay = d.delay;
  read.maxrows = d.rollbackoffsets;
  read.FROMPREDICTIONOPT = 6;
  read.topicid = static_cast<int>(n);
  // The join takes the bare names and gets the topic id separately; the prefixed names are needed
  // only when the dataset is built from the envelope.
  read.streamstojoin = streams;
  const std::string envelope = envelopes::SubStreamTrainingEnvelope(
      n, d.partition, streamreader::consumetopicstream(read).envelope,
      algoutils::SystemClock().now());

  // For topic id 5 and the dependent "y" this is "topicid5_y", the same form PrefixedNames gives
  // the independents.
  const std::string dependent = "topicid" + id + "_" + d.dependentvariable;
  const std::string independents = training::PrefixedNames(n, d.independentvariables);
  d.totmaxrows = 0;
  d.consumerid = "StreamConsumer";
  d.producerid = "StreamProducer";
  if (log::DebugEnabled()) {
    log::Info(op + ": Here is the MAIN JSON to build training dataset=" + algoutils::Excerpt(envelope));
  }
  log::Info(op + " Re-Formatted variables for Topicid=" + id);
  if (log::InfoEnabled()) {
    log::Plain("Dependent Variable= " + algoutils::Excerpt(dependent));
    log::Plain("Independent Variables= " + algoutils::Excerpt(independents));
  }

  training::DatasetArgs args;
  // A logistic dependent is not read from the stream but computed from the rules. The builder
  // therefore gets the placeholder, which formatforlogistic replaces with the classification name
  // and the labels.
  args.dependentvariable = d.islogistic == 1 ? training::kPlaceholder : dependent;
  args.independentvariables = independents;
  args.consumer = d.consumerid;
  args.producer = d.producerid;
  args.hostport = t.cluster;
  args.consumefrom = d.consumefrom;
  args.topicid = n;
  args.partition = d.partition;
  args.islogistic = d.islogistic;
  args.transformtype = d.transformtype;
  auto built = d.array != 0 ? training::parsejsonfortrainingarray(envelope, args)
                            : training::parsejsonfortraining(envelope, args);
  if (!built.ok()) {
    Fail(t, built.error().text + (d.islogistic == 1 ? ". Logistic Training Dataset=" : ". Training Dataset="),
              "Cannot build the training dataset of topic id " + id + ": " + built.error().text);
    return false;
  }
  std::string document = std::move(built->document);
  identifier = built->identifier;
  if (d.islogistic == 1) {
    // Takes the independents without their prefix, along with n, while the document holds the
    // prefixed names. On success the labelled document replaces the built one.
    auto labelled = training::formatforlogistic(document, d.logisticlogic, n,
                                                algoutils::settings().ZENTODEBUG, t.totalindependents);
    if (!labelled.ok()) {
      Fail(t, labelled.error().text + " Topicid=" + id,
                "Cannot label the training dataset of topic id " + id + ": " + labelled.error().text);
      return false;
    }
    // Without both classes there is nothing a logistic model could learn.
    if (labelled->status == 0 || labelled->document.empty()) {
      const std::string text =
          "The logistic dependent variable does NOT contain distinct values for QZT. Topicid=" + id +
          ".  You should consider changing/modifying the Process logic used to classify the "
          "dependent variable: " + algoutils::Excerpt(d.logisticlogic);
      Fail(t, text, text);
      return false;
    }
    document = std::move(labelled->document);
  }
  if (log::DebugEnabled()) {
    log::Info(op + ": Here is the Topicid=" + id + " TRAINING DATASET=" + algoutils::Excerpt(document));
  }

  auto written = training::WriteTrainingDataset(t.folder, n, document);
  if (!written.ok()) {
    Fail(t, ": Cannot create training data file here:" + training::TrainingDatasetPath(t.folder, n) +
                  ", Error=" + written.error().text,
              "Cannot write the training dataset of topic id " + id + ": " + written.error().text);
    return false;
  }
  // Set only after a successful write; TrainTopicId passes this path to the engine right after,
  // before another id can overwrite it.
  t.datasetpath = *written;
  return true;
}

// Trains one id: dataset file, partition lookup, engine call, then the check that the model was
// stored. A failure is recorded in t.failures and ends this id only, so the handler's loop goes on
// with the next.
void TrainTopicId(Training& t, int64_t n) {
  Data& d = t.d;
  const std::string& op = t.ep.op();
  std::string identifier;
  // With -999 no dataset is written, so the identifier stays empty and the engine call gets
  // whatever path t.datasetpath holds, which is empty when no id came before.
  if (n != -999 && !WriteDataset(t, n, identifier)) return;

  std::string refused;
  const int64_t numpartition =
      kafkaproducer::gettopicpartition(d.consumefrom, static_cast<int>(d.enabletls), t.cluster, &refused);
  // The partition count alone does not tell of a refusal; the reason comes back through `refused`.
  // It is checked before the engine is called, so no model is trained for a topic that could not
  // be read.
  if (!refused.empty()) {
    const std::string text = kafkaproducer::RefusedReadText(d.consumefrom, refused);
    return Fail(t, text, text);
  }
  // A copy, so that the resolved folder goes to the engine while the shared d keeps what the
  // request sent.
  Data sent = d;
  sent.fullpathtotrainingdata = t.folder;
  const vrux::EngineCall call = training::ZentotrainingCall(
      sent, n, identifier, t.datasetpath, numpartition, algoutils::settings().MINFORECASTACCURACY);
  // Storing the model is opt-in: any setting other than "1" leaves it off.
  const bool store = algoutils::settings().WRITETOZENTODB == "1";
  const training::TrainingOutcome outcome = training::TrainWithEngine(call, d.produceto, store);
  if (!outcome.answer.ok()) {
    // Fail is not used because the texts differ: the log line carries the engine's error, while
    // the log stream gets a short notice without it. Take is therefore called here, to keep the
    // count right.
    if (!t.failures.Take()) return;
    log::Error(op + " sending request " + outcome.answer.error().text);
    algoutils::SendToLogStream(op + " sending request to VRUX.");
    t.failures.Add(outcome.answer.error().text);
    return;
  }
  log::Verbose(op + " SUCCESS RECEIVED VRUX RESPONSE");
  log::VerboseValue(*outcome.answer);
  // The engine has answered by now, but a model that could not be stored still counts as a failure
  // of this id, so the caller hears of it.
  if (!outcome.stored.ok()) {
    const std::string text = "Cannot store the model of topic " + d.produceto + ": " + outcome.stored.error().text;
    Fail(t, text, text);
  }
}

// The ids to train: the batch worker's one id, the ids found in the main
// topic (-1), or the request's own.
std::vector<int64_t> TopicIds(const Training& t) {
  // The order matters: a batch worker's id wins over topicid, which still holds its default when
  // the list in that field could not be bound.
  const Data& d = t.d;
  if (!d.topicidbatch.empty()) return {algoutils::ReadInt(d.topicidbatch).value_or(0)};
  if (d.topicid != -1) return {d.topicid};
  streamreader::StreamReadRequest read;
  read.offset = d.offset;
  read.mpval = {d.maintopic};
  read.kafkacluster = t.cluster;
  read.enabletls = static_cast<int>(d.enabletls);
  read.delay = d.delay;
  read.maxrows = d.rollbackoffsets;
  read.FROMPREDICTIONOPT = 4;
  read.topicid = -999;
  // Reads the main topic itself, with no streams to join, unlike the read in WriteDataset.
  read.comingfrompreprocess = "preprocessproducetotopicstream";
  const std::string envelope = streamreader::consumetopicstream(read).envelope;
  auto ids = algoutils::parsetopicids(algoutils::PreprocessDocument(envelope));
  // Ids that cannot be parsed give an empty list, which the handler answers as an error instead of
  // training nothing in silence.
  return ids.ok() ? *ids : std::vector<int64_t>{};
}

// For the log line: ids 5, 7 and 9 give "[5 7 9]", and an empty list gives "[]".
std::string Listed(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += (i > 0 ? " " : "") + std::to_string(ids[i]);
  return out + "]";
}

}  // namespace

// Serves one training request: bind, check the token and required names, settle the folder, check
// TLS and topics, then train the ids in turn. Each check that fails ends the request before a
// topic is read for training. Failures during training are gathered and answered together at the
// end.
void CounterStore::zentovruxtraining(ResponseWriter& w, const Request& r) {
  Endpoint ep(training::TrainingRoute("/zentovruxtraining"), r, w);
  if (!ep.Start()) return;
  Data d = Defaults();
  if (auto bound = BindTrainingData(ep.form(), kTable, d); !bound.ok()) {
    // A failed binding is not always an error: the batch route's comma list cannot be bound to the
    // numeric topicid. A non-empty result is the single id this worker has to train.
    std::string batchid = TopicIdBatchAfter(bound.error(), r);
    if (batchid.empty()) {
      ep.Bound(bound);
      training::MailBindingFailure(ep.form(), ep.op() + " Error=" + bound.error().text);
      return;
    }
    // The topicid row is the last in kTable, so the other parameters are bound by now, and
    // TopicIds finds the id here.
    d.topicidbatch = std::move(batchid);
  }
  if (!ep.CheckToken(d.token)) return;
  if (d.produceto.empty() || d.companyname.empty()) return ep.AnswerError("Produceto, companyname.");
  auto folder = datasets::TrainingDataFolder(d.fullpathtotrainingdata,
                                             algoutils::EnvFileVariable("FULLPATHTOTRAININGDATA"));
  // Settled before SetBusy and the topic checks, so a refused folder ends the request early.
  if (!folder.ok()) return ep.Fail(folder.error().text, folder.error().text);
  ep.SetBusy();
  if (!ep.TlsGuard(d.enabletls)) return;
  // ChecksPassed is asked only when CheckTopics succeeded; either one failing ends the request.
  if (!ep.CheckTopics({{"consumefrom", d.consumefrom}, {"produceto", d.produceto}, {"maintopic", d.maintopic}}) ||
      !ep.ChecksPassed()) {
    return;
  }

  // The initializers follow the member order of Training, so a new member must be added at the
  // matching place. `failures` is left to its default, which is empty.
  Training t{ep, d, ClusterAddress(d.brokerhost, d.brokerport), *folder,
             Pieces(algoutils::TrimBlanks(d.independentvariables)), ""};
  const std::vector<int64_t> ids = TopicIds(t);
  if (ids.empty()) {
    if (log::InfoEnabled()) log::Warn(ep.op() + " - TIDS (Topic Ids) not found: ");
    // Nothing trained is no success.
    return ep.AnswerError("No topic ids found in " + d.maintopic + ": nothing was trained");
  } else {
    log::Info(ep.op() + " - Here are the TIDS (Topic Ids) found:" + Listed(ids));
  }
  // One id after the other: the workers share the request's state.
  for (int64_t id : ids) TrainTopicId(t, id);
  // Failures past the first few were not logged when they happened; this one line gives their
  // number.
  if (const std::string more = t.failures.More(); !more.empty()) {
    algoutils::ReportError(ep.op() + " " + more + " (not written one by one)");
  }
  // The answer is written once, after the last id, and only when something failed.
  if (const std::string answer = t.failures.Answer(); !answer.empty()) ep.Answer(answer);
}

// Each batch run goes through the same handler as a single request, so checks and failure answers
// are the same. The callback holds `this`, so the store must live for as long as the callback can
// be called.
void CounterStore::zentovruxtrainingbatch(ResponseWriter& w, const Request& r) {
  ServeBatch(training::TrainingRoute("/zentovruxtrainingbatch"), BatchKind::kTraining, w, r,
             [this](ResponseWriter& answer, const Request& copy) { zentovruxtraining(answer, copy); },
             training::MailBindingFailure);
}

}  // namespace zento
