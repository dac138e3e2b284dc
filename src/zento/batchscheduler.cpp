#include "zento/batchscheduler.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "algoutils/clientshare.h"
#include "algoutils/clock.h"
#include "algoutils/envfile.h"
#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/stopflag.h"
#include "algoutils/textsplit.h"
#include "algoutils/threads.h"
#include "algoutils/urltext.h"
#include "zento/kafkacreatetrainingdata.h"

namespace zento {
namespace {

namespace log = algoutils::log;

std::array<std::atomic<int64_t>, 8> g_counters{};

std::mutex g_mutex;  // guards the pause hook and the BATCHTHREADS text
BatchPause g_pause;
std::string g_batchthreads = "1";

// False when the loop must end: the service stops, or a later call of the
// same kind replaced it (also while it waits).
bool Pause(std::chrono::milliseconds d, const std::atomic<int64_t>& counter, int64_t mine) {
  auto replaced = [&] { return counter.load() != mine; };
  if (algoutils::StopRequested() || replaced()) return false;
  BatchPause pause;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    pause = g_pause;
  }
  if (pause) return pause(d) && !replaced();
  return algoutils::SleepUnlessStoppedOr(d, replaced);
}

// Decimal value of the text; 0 when it is not a whole number.
int64_t WorkerLimit(const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

// The wait before each worker: BATCHWAITMILLISECONDS, else 1 second.
std::chrono::milliseconds WorkerWait() {
  const int64_t ms = WorkerLimit(algoutils::EnvFileVariable("BATCHWAITMILLISECONDS"));
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::seconds(1);
}

// `timedelay` seconds as a wait; a negative one is none, and one beyond a
// century is a century (its milliseconds would not fit).
std::chrono::milliseconds PassDelay(int64_t seconds) {
  constexpr int64_t kCentury = int64_t{100} * 366 * 24 * 3600;
  return std::chrono::seconds(std::clamp<int64_t>(seconds, 0, kCentury));
}

// The batch call's response as the workers see it. Its status and headers go
// out when the loop starts; each worker's answer is sent whole and in order,
// in parts of at most 256 kB of the chunked answer, then released, so the
// loop holds no answer beyond the one being sent. Once the client has gone
// the answers are dropped; the loop goes on. Nothing reaches the response
// after Close.
class BatchAnswer {
 public:
  BatchAnswer(http::ResponseWriter& w, std::string op) : w_(&w), op_(std::move(op)) {}
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    Send();
  }
  // A run's answer, whole and in order, in parts: neither the loop's writer
  // nor its connection holds a second copy of a large one.
  void Deliver(std::string text) {
    constexpr size_t kPartBytes = size_t{256} << 10;
    std::lock_guard<std::mutex> lock(mutex_);
    if (w_ == nullptr || text.empty()) return;
    for (size_t at = 0; at < text.size() && !gone_; at += kPartBytes) {
      w_->Write(std::string_view(text).substr(at, kPartBytes));
      Send();
    }
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    w_ = nullptr;
  }

 private:
  // Waits while the connection takes the part (at most the write time-out).
  void Send() {
    if (gone_ || w_->Flush()) return;
    gone_ = true;
    log::Warn(op_ + " The client has left: the batch loop goes on and drops its answers");
  }

  std::mutex mutex_;
  http::ResponseWriter* w_;
  const std::string op_;
  bool gone_ = false;
};

// The workers of each kind that run, those of replaced loops included: a
// loop starts a worker only while its kind runs fewer than its budget, so
// replacing loops never adds workers beyond it.
struct KindWorkers {
  std::mutex mutex;
  std::condition_variable ended;
  int64_t running = 0;
};
std::array<KindWorkers, 8> g_kind_workers;

KindWorkers& WorkersOf(BatchKind kind) { return g_kind_workers.at(static_cast<size_t>(kind)); }

// The workers of one loop. Waiting for them can be cut short (a later call
// replaced the loop): they are then let go, and finish on their own, still
// counted against their kind until they end.
class Workers {
 public:
  explicit Workers(BatchKind kind) : kind_(&WorkersOf(kind)) {}
  ~Workers() { WaitAll(); }
  // Takes room for one worker of the kind, waiting while `budget` of them
  // run, until `cut` holds (asked every few milliseconds): false when cut
  // short, with nothing taken. `waiting` is called once when it must wait.
  bool TakeRoom(int64_t budget, const std::function<bool()>& cut, const std::function<void()>& waiting) {
    std::unique_lock<std::mutex> lock(kind_->mutex);
    bool said = false;
    while (kind_->running >= budget) {
      if (cut()) return false;
      if (!said) {
        said = true;
        lock.unlock();
        waiting();
        lock.lock();
        continue;
      }
      kind_->ended.wait_for(lock, std::chrono::milliseconds(10));
    }
    ++kind_->running;
    return true;
  }
  // Starts a worker in the room TakeRoom took.
  void Start(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      ++state_->running;
    }
    auto run = [state = state_, kind = kind_, task = std::move(task)] {
      // Counted out whatever the task threw: a wait for the workers must end.
      (void)algoutils::RunCatchingAll(task, "Batch worker");
      {
        std::lock_guard<std::mutex> lock(kind->mutex);
        --kind->running;
        kind->ended.notify_all();
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      --state->running;
      state->ended.notify_all();
    };
    auto started = algoutils::TryStartThread(run, "Batch worker");
    if (started.ok()) {
      threads_.push_back(std::move(started).value());
      return;
    }
    // No thread to be had: the worker runs in the loop's own task.
    log::Error("Batch worker thread could not start - " + started.error().text);
    run();
  }
  void WaitAll() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  // Waits until every worker started has ended, or until `cut` holds (asked
  // every few milliseconds); false when cut short.
  bool WaitUnless(const std::function<bool()>& cut) {
    {
      std::unique_lock<std::mutex> lock(state_->mutex);
      while (state_->running > 0) {
        if (cut()) return false;
        state_->ended.wait_for(lock, std::chrono::milliseconds(10));
      }
    }
    WaitAll();  // each has ended its work: the joins are immediate
    return true;
  }
  void Release() {
    for (auto& t : threads_) t.detach();
    threads_.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    int64_t running = 0;
  };
  KindWorkers* kind_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> threads_;
};

// The ids of a "topicid" list: blanks trimmed from both ends, split at ","
// (an empty list is one empty id).
std::vector<std::string> BatchIds(const std::string& topicids) {
  std::vector<std::string> ids;
  for (std::string_view id : algoutils::SplitText(algoutils::TrimBlanks(topicids), ',')) {
    ids.emplace_back(id);
  }
  return ids;
}

// Runs `single` with only its checks for each distinct id, as its workers
// would call it; false, with the first refusal answered in `w`, when the
// route refuses one.
bool RunsPassTheirChecks(const std::string& op, http::ResponseWriter& w, const http::Request& r,
                         const std::vector<std::string>& ids, const SingleRoute& single) {
  std::set<std::string> seen;
  std::atomic<size_t> quieted{0};
  const auto say_quieted = [&] {
    if (const std::string lines = algoutils::QuietedLines(quieted); !lines.empty()) log::InfoAlways(op + " " + lines);
  };
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    http::ResponseWriter own;
    bool passed = false;
    {
      // A long list logs the checks of its first few ids only.
      const log::QuietLines quiet(quieted, algoutils::QuietItem(seen.size() - 1));
      ChecksOnly checks;
      single(own, BatchWorkerRequest(r, id));
      passed = checks.passed();
    }
    if (!passed) {
      say_quieted();
      log::Error(op + " The run for topic id \"" + algoutils::Excerpt(id) +
                 "\" is refused: the batch loop does not start");
      w.SetStatus(own.status());
      w.Write(own.Finish());
      return false;
    }
  }
  say_quieted();
  return true;
}

// One worker's work. Whatever it throws (bad_alloc under an address-space
// limit) ends this worker with an error answer, as the HTTP front answers a
// handler that threw; the loop and the service go on.
void RunWorker(const std::string& op, const BatchLoop::Work& work, const std::string& id,
               size_t position, http::ResponseWriter& own) {
  // Each run's lines are summarised on their own, not as the loop's.
  const log::RequestLines lines(op + " run of topic id " + algoutils::Excerpt(id));
  std::string failure;
  try {
    work(id, position, own);
    return;
  } catch (const std::exception& e) {
    log::ErrorNoThrow({op, " batch worker for topic id ", id, " failed: ", e.what()});
    failure = e.what();
  } catch (...) {
    log::ErrorNoThrow({op, " batch worker for topic id ", id, " failed"});
    failure = "an exception that is not a standard one";
  }
  try {
    (void)own.Finish();  // drops what the worker wrote
    own.Write(ErrorObject("The batch run for topic id " + algoutils::Excerpt(id) +
                          " failed: " + failure));
  } catch (...) {
    // No memory for the answer either: this worker's answer is lost.
  }
}

}  // namespace

std::atomic<int64_t>& BatchCounter(BatchKind kind) {
  return g_counters.at(static_cast<size_t>(kind));
}

int64_t BatchWorkersRunning(BatchKind kind) {
  KindWorkers& k = WorkersOf(kind);
  std::lock_guard<std::mutex> lock(k.mutex);
  return k.running;
}

void SetBatchPause(BatchPause pause) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pause = std::move(pause);
}

std::string BATCHTHREADS() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_batchthreads;
}

void RunBatchLoop(Endpoint& ep, BatchLoop loop) {
  std::atomic<int64_t>& counter = BatchCounter(loop.kind);
  const int64_t mine = counter.fetch_add(1) + 1;
  // A loop this call replaces may be waiting: it ends now, not after its wait.
  algoutils::WakeSleepers();

  const std::string threads = algoutils::EnvFileVariable("BATCHTHREADS");
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_batchthreads = threads;
  }
  const int64_t limit = WorkerLimit(threads);
  const std::vector<std::string> ids = BatchIds(loop.topicids);
  const bool short_list = static_cast<int64_t>(ids.size()) < limit;
  const std::string& op = ep.op();

  const std::chrono::milliseconds worker_wait = WorkerWait();
  auto answer = std::make_shared<BatchAnswer>(ep.writer(), op);
  answer->Open();
  Workers workers(loop.kind);
  // Workers of the kind that run at once, a replaced loop's included.
  const int64_t budget = std::max<int64_t>(limit, 1);
  const auto waiting = [&] {
    log::Info(op + " Workers of a replaced loop still run (" + std::to_string(budget) +
              " of this kind at most): waiting for one to end");
  };
  int64_t started = 0;
  auto end = [&](bool wait) {
    if (wait) {
      workers.WaitAll();
    } else {
      workers.Release();
    }
    answer->Close();
  };
  // The service stops (or a test ends the loop at a wait): the workers
  // started finish, and their answers still go out.
  auto stopped = [&] {
    if (algoutils::StopRequested()) log::Info(op + " The service is stopping: the batch loop ends");
    end(true);
  };
  // A later call of the same kind: the loop ends at once, at a wait and
  // while its workers run too (they finish on their own; what they answer
  // then is dropped).
  auto replaced = [&] {
    log::Info(op + " Second call is being made to preprocess batch..Breaking out of this loop");
    end(false);
  };
  auto replaced_now = [&] { return counter.load() != mine; };
  // Why a wait ended the loop.
  auto ended = [&] { return counter.load() != mine ? replaced() : stopped(); };
  auto work = std::make_shared<decltype(loop.work)>(std::move(loop.work));

  while (true) {
    if (loop.begin_pass) loop.begin_pass();
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!Pause(worker_wait, counter, mine)) return ended();
      // The worker works for the loop's client (its log lines count as that
      // client's). Made before its room is taken: nothing that can throw
      // stands between taking the room and the worker that gives it back.
      auto task = algoutils::ForCurrentClient([work, answer, id = ids[i], i, op] {
        http::ResponseWriter own;
        RunWorker(op, *work, id, i, own);
        answer->Deliver(own.Finish());
      });
      if (!workers.TakeRoom(budget, [&] { return replaced_now() || algoutils::StopRequested(); }, waiting)) {
        return ended();
      }
      workers.Start(std::move(task));
      if (++started >= limit) {
        log::Info(op + " Waiting for threads to finish");
        if (!workers.WaitUnless(replaced_now)) return replaced();
        started = 0;
      }
      if (short_list) {
        log::Info(op + " Waiting for threads to finish 2");
        if (!workers.WaitUnless(replaced_now)) return replaced();
        started = 0;
      }
      if (replaced_now()) return replaced();
    }
    if (!Pause(PassDelay(loop.timedelay), counter, mine)) return ended();
  }
}

void ReplaceBatchLoop(BatchKind kind) {
  BatchCounter(kind).fetch_add(1);
  algoutils::WakeSleepers();  // a loop waiting ends now, not after its wait
}

http::Request BatchWorkerRequest(const http::Request& batch, const std::string& id) {
  http::Request copy = batch;
  std::string query;
  for (std::string_view part : algoutils::SplitText(batch.raw_query, '&')) {
    if (part.empty()) continue;
    auto name = algoutils::UnescapeQueryComponent(part.substr(0, part.find('=')));
    if (name.ok() && (*name == "topicid" || *name == "topicidbatch")) continue;
    query.append(part).push_back('&');
  }
  copy.raw_query = query + "topicidbatch=" + algoutils::EscapeQueryComponent(id);
  return copy;
}

std::string TopicIdBatchAfter(const algoutils::Error& bound, const http::Request& r) {
  return FailedOn(bound, "topicid") ? AddressTopicIdBatch(r) : std::string();
}

std::string AddressTopicIdBatch(const http::Request& r) {
  auto pairs = http::ParseQueryText(r.raw_query);
  if (!pairs.ok()) return {};
  for (const auto& [name, value] : *pairs) {
    if (name == "topicidbatch") return value;
  }
  return {};
}

void ServeBatch(const RouteInfo& route, BatchKind kind, http::ResponseWriter& w,
                const http::Request& r, SingleRoute single, BindFailed bind_failed,
                std::span<const TrainingParam> more_rows) {
  Endpoint ep(route, r, w);
  if (!ep.Start()) return;
  // The batch routes bind only these rows of the shared record (and the
  // token, checked before the counter is touched).
  static constexpr TrainingParam kRows[] = {
      {"topicid", &KafkaCreateTrainingData::topicids},
      {"timedelay", &KafkaCreateTrainingData::timedelay},
      {"zentotoken", &KafkaCreateTrainingData::token},
  };
  KafkaCreateTrainingData data;
  algoutils::Status bound = BindTrainingData(ep.form(), kRows, data);
  if (bound.ok()) bound = BindTrainingData(ep.form(), more_rows, data);
  if (!bound.ok()) {
    ep.Bound(bound);
    if (bind_failed) bind_failed(ep.form(), ep.op() + " " + bound.error().text);
    return;
  }
  if (!ep.CheckToken(data.token)) return;
  if (!RunsPassTheirChecks(ep.op(), w, r, BatchIds(data.topicids), single)) return;
  BatchLoop loop;
  loop.kind = kind;
  loop.topicids = data.topicids;
  loop.timedelay = data.timedelay;
  // Each worker's copy of the request lives as long as its run.
  auto batch = std::make_shared<const http::Request>(r);
  loop.work = [batch, single = std::move(single)](const std::string& id, size_t,
                                                  http::ResponseWriter& answer) {
    http::Request copy = BatchWorkerRequest(*batch, id);
    single(answer, copy);
  };
  RunBatchLoop(ep, std::move(loop));
}

}  // namespace zento
