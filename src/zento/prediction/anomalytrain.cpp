// "/zentoanomalytrain": the streams of a topic, or the sub-streams of a topic
// id, become an anomaly dataset, stored in its file (topic id) or published;
// the VRUX engine trains peer groups from it, which are kept in the peer-group
// file of the topic id. "/zentoanomalytrainbatch" repeats it per topic id.
#include <string>

#include "algoutils/envfile.h"
#include "algoutils/excerpt.h"
#include "algoutils/jsonfile.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "datasets/datafolder.h"
#include "kafkaproducer/admin.h"
#include "zento/batchscheduler.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/prediction/anomalyrequest.h"
#include "zento/prediction/anomalyrun.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using namespace prediction;

constexpr const char* kTrainEnginePath = "/zentoanomalytrainvrux";

// The defaults stand for whatever BindTrain does not fill. `zthresh` and `influence` are kept as
// text and reach the engine as given, while the other thresholds and the lag must parse as whole
// numbers.
struct TrainAnomaly : AnomalyRequest {
  int64_t threshstring = 0;
  int64_t threshnumber = 0;
  std::string producepeergroupto;
  std::string produceridpeergroup;
  std::string consumeridproduceto;
  int64_t lag = 5;
  std::string zthresh = "3.5";
  std::string influence = "0.5";
  std::string fullpathtotrainingdata;
};

// "topicid" stays last: a batch's comma list fails only that row.
algoutils::Status BindTrain(const Endpoint& ep, TrainAnomaly& d) {
  ParamBinder b = ep.Binder();
  BindAddresses(b, d);
  b.Int("threshstring", d.threshstring)
      .Int("threshnumber", d.threshnumber)
      .Int("timeout", d.timeout)
      .Int("offset", d.offset)
      .Int("partition", d.partition)
      .Text("consumefrom", d.consumefrom)
      .Text("streamstoanalyse", d.streamstoanalyse)
      .Text("flags", d.flags)
      .Text("consumeridproduceto", d.consumeridproduceto)
      .Text("producepeergroupto", d.producepeergroupto)
      .Text("produceridpeergroup", d.produceridpeergroup)
      .Int("lag", d.lag)
      .Text("zthresh", d.zthresh)
      .Text("influence", d.influence);
  // By now the token and TLS setting are bound as well, so AcceptRequest can still check them when
  // the later "topicid" fails on a comma list.
  BindDestination(b, d);
  b.Text("maintopic", d.maintopic)
      .Int("rollbackoffsets", d.rollbackoffsets)
      .Text("zentoconfigfile", d.zentoconfigfile)
      .Text("fullpathtotrainingdata", d.fullpathtotrainingdata)
      .Int("topicid", d.topicid);
  // The binder's error is returned as it is, because AcceptRequest passes it to TopicIdBatchAfter
  // to find a batch's id.
  if (b.ok()) return {};
  return *b.error();
}

// The engine reads where this route wrote, so the names shift by one step: the route's `produceto`
// becomes the engine's "consumefrom", and `producepeergroupto` its "produceto". After a topic-id
// run "maintrainingfile" is filled and "partition" and "offset" are empty; after a published
// dataset it is the other way round.
void SetTrainQuery(vrux::EngineCall& call, const TrainAnomaly& d, const std::string& folder,
              const StoredDataset& stored, int64_t numpartition) {
  auto n = [](int64_t v) { return std::to_string(v); };
  call.params = SharedEngineParams(d);
  // A map insert keeps a key that is already there, so a name listed here must not also come from
  // SharedEngineParams or the value here is lost.
  call.params.insert({
      {"consumefrom", d.produceto},
      {"produceto", d.producepeergroupto},
      {"consumerid", d.consumeridproduceto},
      {"producerid", d.produceridpeergroup},
      {"threshstring", n(d.threshstring)},
      {"partition", stored.partition},
      {"numpartition", n(numpartition)},
      {"offset", stored.offset},
      {"threshnumber", n(d.threshnumber)},
      {"lag", n(d.lag)},
      {"zthresh", d.zthresh},
      {"influence", d.influence},
      {"maintrainingfile", stored.path},
      {"fullpathtotrainingdata", folder},
  });
}

}  // namespace

// Does the request checks first, then marks the endpoint busy, stores the dataset, asks the engine
// and, with a topic id, keeps the peer groups in a file before answering. Each failing step has
// already answered or answers on the spot, so it must be followed by a return.
void CounterStore::zentoanomalytrain(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/zentoanomalytrain"), r, w);
  if (!ep.Start()) return;
  TrainAnomaly d;
  // BindTrain runs while the arguments are evaluated, so `d` is filled before its token is
  // checked. Once this passes, d.topicid holds the run's final topic id.
  if (!AcceptRequest(ep, r, d, BindTrain(ep, d))) return;
  if (!ep.CheckTopics({{"consumefrom", d.consumefrom},
                       {"produceto", d.produceto},
                       {"producepeergroupto", d.producepeergroupto},
                       {"maintopic", d.maintopic}})) {
    return;
  }

  auto folder = datasets::TrainingDataFolder(d.fullpathtotrainingdata,
                                             algoutils::EnvFileVariable("FULLPATHTOTRAININGDATA"));
  if (!folder.ok()) return ep.Fail(folder.error().text, folder.error().text);
  auto names = StreamNames(d.streamstoanalyse);
  if (!names.ok()) return ep.Fail(names.error().text, names.error().text);
  // The parameters are still missing here; SetTrainQuery adds them once the dataset's place is
  // known.
  vrux::EngineCall call = EngineCallOf(d, kTrainEnginePath);
  if (!EngineAddressUsable(ep, call)) return;
  // With a topic id the streams come from `maintopic` and the dataset goes to a file, so both
  // topics may then be empty.
  if (d.topicid == kNoTopicId && (d.consumefrom.empty() || d.produceto.empty())) {
    return ep.Fail("consumefrom and produceto are needed without a topic id",
                   "consumefrom and produceto are needed without a topic id");
  }
  if (!ep.ChecksPassed()) return;
  ep.SetBusy();

  AnomalyRun run = RunOf(d, std::move(names).value(), *folder);
  run.readtopic = d.consumefrom;
  // Reader and dataset head start with the same consumer id but in separate fields, since
  // BuildAndStore may replace run.consumer.
  run.readconsumer = d.consumerid;
  run.readpartition = d.partition;
  run.consumer = d.consumerid;
  run.producer = d.producerid;
  run.filekind = "trainingdata";
  run.publishto = d.produceto;
  // Set with a topic id too, so the bytes of a dataset file are booked to this topic unless it is
  // empty.
  run.usagetopic = d.produceto;
  run.extended_write_count = true;
  const std::optional<StoredDataset> stored = BuildAndStore(ep, run);
  if (!stored) return;

  std::string refused;
  // A refusal here ends the run after the dataset has been stored; the file or message stays.
  const int64_t numpartition = kafkaproducer::gettopicpartition(
      d.produceto, static_cast<int>(d.enabletls), run.cluster, &refused);
  if (!refused.empty()) {
    const std::string text = kafkaproducer::RefusedReadText(d.produceto, refused);
    return ep.Fail(text, text);
  }
  SetTrainQuery(call, d, *folder, *stored, numpartition);
  log::Info(ep.op() + " CALLING VRUX");
  const std::optional<std::string> body = AskEngine(ep, call);
  if (!body) return;

  // The file is written before the answer, so a failed write is answered as an error in place of
  // the engine's body. The file gets the whole body, even when it is over the 1048576 bytes up to
  // which the answer passes it on whole.
  if (d.topicid != kNoTopicId) {
    const std::string path = AnomalyFilePath(*folder, "peergroup", d.topicid);
    auto written = algoutils::WriteJsontodisk(*folder, path, *body);
    if (!written.ok()) {
      return ep.Fail(": Cannot create anomaly peer group data file here:" + path +
                         ", Error=" + written.error().text,
                     "Cannot create anomaly peer group data file " + path + ": " +
                         written.error().text);
    }
    log::Info(ep.op() + " Success generating peer group=" + algoutils::Excerpt(*body) +
              " - Peer Group Written to:" + *written);
  }
  ep.Answer(algoutils::PassedOn(*body, kWholeEngineAnswerBytes));
  log::Info(ep.op() + " SUCCESS RECEIVED VRUX RESPONSE");
}

// Each run goes through the whole single route with its own request copy. The lambda holds `this`,
// so the CounterStore must outlive the runs made with it.
void CounterStore::zentoanomalytrainbatch(ResponseWriter& w, const Request& r) {
  ServeBatch(RouteOf("/zentoanomalytrainbatch"), BatchKind::kAnomalyTrain, w, r,
             [this](ResponseWriter& answer, const Request& copy) { zentoanomalytrain(answer, copy); });
}

}  // namespace zento
