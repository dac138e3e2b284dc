// "/zentoanomalypredict": the streams to test, of a topic or of the
// sub-streams of a topic id, become an anomaly dataset, stored in its file
// (topic id) or published, and the VRUX engine judges it against the peer
// groups trained before. "/zentoanomalypredictbatch" repeats it per topic id.
#include <string>

#include "algoutils/envfile.h"
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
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

constexpr const char* kEnginePath = "/zentoanomalypredictvrux";

// Not the record of "/zentoanomalytrain", though it has the same name.
struct KafkaAnomaly : AnomalyRequest {
  // The test data is read from consumeinputstream and, without a topic id, goes to
  // produceinputstreamtest. The two ids below are the consumer of that read and the producer of
  // that write.
  std::string consumeinputstream;
  std::string produceinputstreamtest;
  std::string produceridinputstreamtest;
  std::string consumeridinputstream;
  // Names the base folder in the request. The engine parameter of the same name carries the path
  // of a peer group file instead, or nothing without a topic id.
  std::string fullpathtopeergroupdata;
};

// "topicid" stays last: a batch's comma list fails only that row.
algoutils::Status Bind(const Endpoint& ep, KafkaAnomaly& d) {
  ParamBinder b = ep.Binder();
  BindAddresses(b, d);
  b.Text("flags", d.flags)
      .Int("timeout", d.timeout)
      .Text("consumefrom", d.consumefrom)
      .Text("consumeinputstream", d.consumeinputstream)
      .Text("produceinputstreamtest", d.produceinputstreamtest)
      .Text("produceridinputstreamtest", d.produceridinputstreamtest)
      .Text("consumeridinputstream", d.consumeridinputstream)
      .Text("streamstoanalyse", d.streamstoanalyse)
      .Int("offset", d.offset)
      .Int("partition", d.partition);
  BindDestination(b, d);
  b.Int("rollbackoffsets", d.rollbackoffsets)
      .Text("zentoconfigfile", d.zentoconfigfile)
      .Text("maintopic", d.maintopic)
      .Text("fullpathtopeergroupdata", d.fullpathtopeergroupdata)
      .Int("topicid", d.topicid);
  // The helpers and the chained calls report no error of their own here. The binder keeps it, so
  // one test after the last row covers them all.
  if (b.ok()) return {};
  return *b.error();
}

// Reads the consumer and producer ids from the record, so the handler must have put the topic-id
// values into it before this call.
void SetQuery(vrux::EngineCall& call, const KafkaAnomaly& d, const std::string& peergroup,
              const StoredDataset& stored, int64_t numpartition) {
  auto n = [](int64_t v) { return std::to_string(v); };
  call.params = SharedEngineParams(d);
  // Assign the shared parameters first, as this replaces the whole map. The insert below leaves
  // existing keys alone, so a name added to both places would keep the shared value.
  call.params.insert({
      {"consumefrom", d.consumefrom},
      {"produceto", d.produceto},
      {"consumerid", d.consumerid},
      {"producerid", d.producerid},
      {"inputstream", d.produceinputstreamtest},
      {"consumeridinputstream", d.consumeridinputstream},
      {"offset", stored.offset},
      {"peergrouppartition", n(d.partition)},
      {"inputstreampartition", stored.partition},
      {"numpartition", n(numpartition)},
      {"fullpathtopeergroupdata", peergroup},
      {"fullpathtotestdata", stored.path},
  });
}

}  // namespace

// Checks the request first, then builds and stores the dataset, asks for the partition count and
// calls the engine last. The engine query needs the offset, partition and path of the stored
// dataset, so it cannot be filled earlier.
void CounterStore::zentoanomalypredict(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/zentoanomalypredict"), r, w);
  if (!ep.Start()) return;
  KafkaAnomaly d;
  // Bind runs before AcceptRequest is entered, so AcceptRequest gets the filled record together
  // with the outcome of the binding.
  if (!AcceptRequest(ep, r, d, Bind(ep, d))) return;
  if (!ep.CheckTopics({{"consumefrom", d.consumefrom},
                       {"consumeinputstream", d.consumeinputstream},
                       {"produceinputstreamtest", d.produceinputstreamtest},
                       {"produceto", d.produceto},
                       {"maintopic", d.maintopic}})) {
    return;
  }
  // Decides the whole path below: with a topic id the folder is required and the peer group comes
  // from a file, without one both stream topics are required.
  const bool by_topicid = d.topicid != kNoTopicId;

  // Tests the request's own value, because the folder lookup below is also given an environment
  // variable.
  if (by_topicid && d.fullpathtopeergroupdata.empty()) {
    return ep.Fail(": fullpathtopeergroupdata is empty.  Please specify full path to anomaly data.",
                   "fullpathtopeergroupdata is empty.  Please specify full path to anomaly data.");
  }
  auto folder = datasets::TrainingDataFolder(d.fullpathtopeergroupdata,
                                             algoutils::EnvFileVariable("FULLPATHTOTRAININGDATA"),
                                             "fullpathtopeergroupdata");
  if (!folder.ok()) return ep.Fail(folder.error().text, folder.error().text);
  auto names = StreamNames(d.streamstoanalyse);
  if (!names.ok()) return ep.Fail(names.error().text, names.error().text);
  // Built this early so that its address can be checked before any data is read. Its parameters
  // follow in SetQuery.
  vrux::EngineCall call = EngineCallOf(d, kEnginePath);
  if (!EngineAddressUsable(ep, call)) return;
  if (!by_topicid && (d.consumeinputstream.empty() || d.produceinputstreamtest.empty())) {
    return ep.Fail("consumeinputstream and produceinputstreamtest are needed without a topic id",
                   "consumeinputstream and produceinputstreamtest are needed without a topic id");
  }
  if (!ep.ChecksPassed()) return;
  // Comes after the last check, so a request that fails one above returns without reaching it.
  ep.SetBusy();

  // The names are moved into the run, but the folder is copied because the peer group path is
  // built from it later.
  AnomalyRun run = RunOf(d, std::move(names).value(), *folder);
  run.readtopic = d.consumeinputstream;
  run.readconsumer = d.consumeridinputstream;
  run.readpartition = -1;  // every partition of the test stream
  run.consumer = d.consumeridinputstream;
  run.producer = d.produceridinputstreamtest;
  run.topicid_renames_producer = false;  // only the engine is told "StreamAnomalyProducer"
  run.filekind = "predict_testdata";
  run.publishto = d.produceinputstreamtest;
  run.usagetopic = d.produceto;
  const std::optional<StoredDataset> stored = BuildAndStore(ep, run);
  if (!stored) return;
  if (by_topicid) {
    // Taken from the run after BuildAndStore, not from the request, so the engine is told the
    // consumer id the run ended with.
    d.consumeridinputstream = run.consumer;
    d.producerid = "StreamAnomalyProducer";
  }

  std::string refused;
  // Counts the partitions of consumefrom, not of the test stream. A refused read is reported
  // through the string, so that must be tested before the number is used.
  const int64_t numpartition = kafkaproducer::gettopicpartition(
      d.consumefrom, static_cast<int>(d.enabletls), run.cluster, &refused);
  if (!refused.empty()) {
    const std::string text = kafkaproducer::RefusedReadText(d.consumefrom, refused);
    return ep.Fail(text, text);
  }
  // Without a topic id the peer group path is empty, and the engine has consumefrom and its
  // partition to go by.
  SetQuery(call, d, by_topicid ? AnomalyFilePath(*folder, "peergroup", d.topicid) : "", *stored,
           numpartition);
  log::Info(ep.op() + " CALLING VRUX");
  const std::optional<std::string> body = AskEngine(ep, call);
  if (!body) return;
  ep.Answer(algoutils::PassedOn(*body, kWholeEngineAnswerBytes));
  log::Info(ep.op() + " SUCCESS RECEIVED VRUX RESPONSE");
}

void CounterStore::zentoanomalypredictbatch(ResponseWriter& w, const Request& r) {
  // Each call of the single handler makes its own Endpoint and record, so the ids rewritten for
  // one topic id do not carry over to the next.
  ServeBatch(RouteOf("/zentoanomalypredictbatch"), BatchKind::kAnomalyPredict, w, r,
             [this](ResponseWriter& answer, const Request& copy) { zentoanomalypredict(answer, copy); });
}

}  // namespace zento
