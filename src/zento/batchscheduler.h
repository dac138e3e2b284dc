#pragma once
// The batch scheduler: every batch route repeats some work for each topic id
// of a comma list, pass after pass, until a later call of the same kind
// replaces it. Each kind has one process-wide counter, the generation of its
// newest call: a call raises it and runs while the counter is still its own,
// so a later call always ends the running loop, whatever the interleaving.
//
// A pass, for each id in order: wait 1 second (BATCHWAITMILLISECONDS when
// set), start a worker for the id; after every BATCHTHREADS workers (and
// after every worker when the list is shorter than that) wait for all started
// workers; then end when a later call has raised the counter. After the last
// id, wait `timedelay` seconds. When a later call replaces the loop, or the
// service stops, the loop ends at its next wait, and a wait under way ends at
// once: the replaced call's answer ends then, not after its pause. A later
// call does not wait for the replaced loop's running workers either: they
// finish on their own, and their answers are dropped. Until they end they
// count against their kind: a loop starts a worker only while fewer than
// BATCHTHREADS (at least one) of its kind run, so calls that replace each
// other never run more workers than that.
//
// The batch call's answer streams: its status and headers leave when the
// loop starts, and each worker's answer, written into an answer of its own,
// leaves whole as one part of the chunked answer as soon as the worker ends,
// then is released. After the client has gone the loop runs on and drops its
// answers, so its memory does not grow with its passes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "zento/endpoint.h"
#include "zento/http/request.h"
#include "zento/http/response.h"
#include "zento/kafkacreatetrainingdata.h"
#include "zento/routetable.h"

namespace zento {

enum class BatchKind : uint8_t {
  kPreprocess,      // "/preprocessbatch"
  kStreamQuery,     // "/streamquerybatch"
  kConsume,         // "/consumefromtopicbatch"
  kTraining,        // "/zentovruxtrainingbatch"
  kPredict,         // "/zentovruxpredictbatch"
  kOptimize,        // "/zentovruxoptimizebatch"
  kAnomalyTrain,    // "/zentoanomalytrainbatch"
  kAnomalyPredict,  // "/zentoanomalypredictbatch"
};

// The kind's counter (INPREPROCESS, INPREPROCESSQUERY, INPREPROCESSCONSUME,
// INPREPROCESSTRAINING, ...), 0 at start.
std::atomic<int64_t>& BatchCounter(BatchKind kind);

// The workers of the kind running now, those of replaced loops included.
int64_t BatchWorkersRunning(BatchKind kind);

// What one batch call runs.
struct BatchLoop {
  BatchKind kind = BatchKind::kConsume;
  std::string topicids;   // the "topicid" list as bound
  int64_t timedelay = 0;  // seconds between passes
  // Runs at the start of every pass, before the first worker (optional).
  std::function<void()> begin_pass;
  // The work of one id (its position in the list) on a worker task; what it
  // writes into `answer` is sent to the batch call's client when it returns.
  using Work = std::function<void(const std::string& id, size_t position, http::ResponseWriter& answer)>;
  Work work;
};

// Runs the loop in the calling task until a later call of the same kind
// replaces it or the service stops. The caller has checked the request.
void RunBatchLoop(Endpoint& ep, BatchLoop loop);

// A call of the kind that runs no loop of its own still ends the running one,
// at once.
void ReplaceBatchLoop(BatchKind kind);

// The request a worker hands to its single route: the batch request with
// "topicidbatch" set to the id and "topicid" removed from the address query;
// a form body stays as it was.
http::Request BatchWorkerRequest(const http::Request& batch, const std::string& id);

// The first "topicidbatch" of the address query itself: a single
// route called by a batch worker goes on with it when its binding fails (the
// batch's comma list in "topicid").
std::string AddressTopicIdBatch(const http::Request& r);
// The same, only when the value that did not convert is "topicid" (the last
// row of every single route, so every other row is bound); empty when another
// value did not convert, which a batch run refuses like a call of its own.
std::string TopicIdBatchAfter(const algoutils::Error& bound, const http::Request& r);

// A batch route that calls a single route per id: parses and binds "topicid"
// and "timedelay" (and the route's `more_rows`, which must convert too),
// checks the token, then calls `single` for each distinct id of the list
// with only its checks (ChecksOnly): a run that its route would refuse is
// refused once, with the route's answer, and no loop starts. Neither a
// refusal touches the counter. Then it runs the loop whose workers call
// `single` with BatchWorkerRequest.
// `bind_failed` (optional) also hears of a refused binding, with the log line.
using SingleRoute = std::function<void(http::ResponseWriter&, const http::Request&)>;
using BindFailed = std::function<void(const http::FormValues&, const std::string& line)>;
void ServeBatch(const RouteInfo& route, BatchKind kind, http::ResponseWriter& w,
                const http::Request& r, SingleRoute single, BindFailed bind_failed = nullptr,
                std::span<const TrainingParam> more_rows = {});

// The waits of the loops (1 second before each worker, the pause between
// passes) go through this; it returns false when the loops must end because
// the service stops. Tests replace it; nullptr restores the plain wait, which
// ends early when the service stops.
using BatchPause = std::function<bool(std::chrono::milliseconds)>;
void SetBatchPause(BatchPause pause);

// The process-wide BATCHTHREADS text as the latest batch call read it.
std::string BATCHTHREADS();

}  // namespace zento
