#pragma once
// What the anomaly training and prediction routes share: the checks of the
// request's names, folder and engine address, the read of the streams, the
// anomaly dataset stored in its file (topic id) or published (no topic id),
// and the engine call. Each step that ends the run answers an {"ERROR":...}
// object and logs why, and returns false or nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/logline.h"
#include "algoutils/result.h"
#include "vrux/engine.h"
#include "zento/batchscheduler.h"
#include "zento/endpoint.h"

namespace zento::prediction {

inline constexpr int64_t kNoTopicId = -999;

// The trimmed names of `streamstoanalyse`; refused when it names nothing or a
// name is blank.
algoutils::Result<std::vector<std::string>> StreamNames(std::string_view streamstoanalyse);

// The names joined by ",", each prefixed "topicid" + N + "_" with a topic id.
std::string VariableList(const std::vector<std::string>& names, int64_t topicid);

// `flags` without a leading "flags=" (any case) when more follows it.
std::string WithoutFlagsPrefix(const std::string& flags);

// folder + "/anomaly_" + kind + "_topicid" + N + "_.json"
std::string AnomalyFilePath(std::string_view folder, std::string_view kind, int64_t topicid);

// The topic id of a run: the batch worker's (0 when it is not a whole
// number), else the request's.
int64_t RunTopicId(const std::string& topicidbatch, int64_t topicid);

// The checks both routes start with, on their own request records: a
// binding that failed on a batch's "topicid" list goes on with the address's
// "topicidbatch"; then the token, the TLS guard and the run's topic id.
template <class Record>
bool AcceptRequest(Endpoint& ep, const http::Request& r, Record& d, const algoutils::Status& bound) {
  if (!bound.ok()) {
    d.topicidbatch = TopicIdBatchAfter(bound.error(), r);
    if (d.topicidbatch.empty()) return ep.Bound(bound);
  }
  algoutils::log::Info(ep.op() + " Checking Token");
  if (!ep.CheckToken(d.token) || !ep.TlsGuard(d.enabletls)) return false;
  d.topicid = RunTopicId(d.topicidbatch, d.topicid);
  return true;
}

// The engine operation at the request's address, with its time-out.
template <class Record>
vrux::EngineCall EngineCallOf(const Record& d, const char* path) {
  vrux::EngineCall call;
  call.host = d.vruxhost;
  call.port = d.vruxport;
  call.path = path;
  call.timeout_seconds = d.timeout;
  return call;
}

struct AnomalyRun {
  int64_t topicid = kNoTopicId;
  std::string cluster;
  int64_t enabletls = 0;
  int64_t delay = 0;
  int64_t offset = -1;
  // Without a topic id: the topic read, its consumer and partition (-1: every
  // partition).
  std::string readtopic;
  std::string readconsumer;
  int64_t readpartition = -1;
  // With a topic id: the joined topic of the sub-streams, its rollback
  // window and the partition of the snapshot key.
  std::string maintopic;
  int64_t rollbackoffsets = 0;
  int64_t partition = -1;
  std::vector<std::string> names;
  // The dataset's head members. A topic-id run reads as
  // "StreamAnomalyConsumer"; training also builds as "StreamAnomalyProducer",
  // while a prediction's test data keeps the producer it was given.
  std::string consumer;
  std::string producer;
  bool topicid_renames_producer = true;
  std::string folder;      // where the dataset file goes (topic id)
  std::string filekind;    // "trainingdata" or "predict_testdata"
  std::string publishto;   // topic of the dataset message (no topic id)
  std::string usagetopic;  // topic the written bytes are booked to
  bool extended_write_count = false;  // book the message with its send details
};

struct StoredDataset {
  std::string document;
  std::string path;       // the dataset file (topic id)
  std::string partition;  // of the dataset message (no topic id)
  std::string offset;
};

// Reads the streams, builds the dataset, books the read, and stores the
// dataset; nothing when the run ended (answered).
std::optional<StoredDataset> BuildAndStore(Endpoint& ep, AnomalyRun& run);

// Calls the engine; the body of a 2xx answer read whole, else nothing (the
// failure answered).
std::optional<std::string> AskEngine(Endpoint& ep, const vrux::EngineCall& call);

// The engine's answer, which the anomaly routes pass on: whole up to this
// many bytes (its bytes that are not UTF-8 replaced), else an excerpt that says
// its full length.
inline constexpr size_t kWholeEngineAnswerBytes = size_t{1} << 20;

// Refuses an engine address that cannot be called, before anything is read.
bool EngineAddressUsable(Endpoint& ep, const vrux::EngineCall& call);

}  // namespace zento::prediction
