// The batch scheduler without Kafka: waits, replacement of a running loop,
// whole answers, the workers' request copies and the checks before the loop.
#include "zento/batchscheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "algoutils/logline.h"
#include "algoutils/stopflag.h"
#include "algoutils/textsplit.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace zento;
using namespace std::chrono_literals;

// What the loop's own task did, in order: "1s" and "T<ms>" for its waits,
// "W" and "W2" for its waits for workers, "R" when a later call replaced it.
class LoopTrace {
 public:
  LoopTrace() {
    algoutils::log::SetSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (line.find("Waiting for threads to finish 2") != std::string_view::npos) {
        events_.push_back("W2");
      } else if (line.find("Waiting for threads to finish") != std::string_view::npos) {
        events_.push_back("W");
      } else if (line.find("Second call is being made") != std::string_view::npos) {
        events_.push_back("R");
      }
    });
  }
  ~LoopTrace() { algoutils::log::ResetSink(); }
  // Ends the loop at the n-th wait.
  void StopAtPause(int n) {
    SetBatchPause([this, n](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (++pauses_ == n) return false;
      events_.push_back(d == 1s ? "1s" : "T" + std::to_string(d.count()));
      return true;
    });
  }
  std::string Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& e : events_) out += (out.empty() ? "" : " ") + e;
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  int pauses_ = 0;
};

class BatchSchedulerTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    for (int k = 0; k <= static_cast<int>(BatchKind::kAnomalyPredict); ++k) {
      BatchCounter(static_cast<BatchKind>(k)).store(0);
    }
  }
  void TearDown() override {
    SetBatchPause(nullptr);
    WorkdirTest::TearDown();
  }
  // Runs one loop in this thread; returns its answer.
  std::string Run(BatchLoop loop, const std::string& op = "testbatch") {
    http::Request req;
    http::ResponseWriter w;
    Endpoint ep(op, req, w);
    RunBatchLoop(ep, std::move(loop));
    return w.body();
  }
};

TEST_F(BatchSchedulerTest, WaitsForWorkersAsBatchThreadsSays) {
  struct Case {
    const char* name;
    const char* batchthreads;  // nullptr: not set at all
    const char* ids;
    int stop_at_pause;
    const char* events;
  } cases[] = {
      {"unset: after every worker", nullptr, "a,b", 6, "1s W 1s W T2000 1s W 1s W"},
      {"empty", "", "a,b", 4, "1s W 1s W T2000"},
      {"zero", "0", "a,b", 4, "1s W 1s W T2000"},
      {"not a number", "two", "a", 3, "1s W T2000"},
      {"three of five: the rest run across the pause", "3", "1,2,3,4,5", 11,
       "1s 1s 1s W 1s 1s T2000 1s W 1s 1s 1s W"},
      {"more threads than ids: after every worker", "5", "1,2,3", 5, "1s W2 1s W2 1s W2 T2000"},
      {"no ids: one empty id a pass", "1", "", 4, "1s W T2000 1s W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile("zento.env", c.batchthreads ? std::string("BATCHTHREADS=") + c.batchthreads + "\n" : "");
    LoopTrace trace;
    trace.StopAtPause(c.stop_at_pause);
    std::mutex m;
    std::set<std::string> ended;
    BatchLoop loop;
    loop.kind = BatchKind::kConsume;
    loop.topicids = c.ids;
    loop.timedelay = 2;
    loop.work = [&](const std::string& id, size_t, http::ResponseWriter&) {
      std::lock_guard<std::mutex> lock(m);
      ended.insert(id);
    };
    Run(std::move(loop));
    EXPECT_EQ(trace.Events(), c.events);
    EXPECT_EQ(BATCHTHREADS(), c.batchthreads ? c.batchthreads : "");
  }
}

TEST_F(BatchSchedulerTest, WorkersGetTheIdsAsListedAndWritesStayWhole) {
  testsupport::WriteFile("zento.env", "BATCHTHREADS=8\n");
  LoopTrace trace;
  trace.StopAtPause(9);  // one pass over eight ids
  BatchLoop loop;
  loop.kind = BatchKind::kPreprocess;
  // Blanks around the list go, blanks after a comma stay.
  loop.topicids = "  0, 1,2,3,4,5,6,7 ";
  loop.work = [](const std::string& id, size_t position, http::ResponseWriter& answer) {
    answer.Write("<" + id + "|");
    // Many small writes of one worker, racing the others.
    for (int i = 0; i < 2000; ++i) answer.Write(std::to_string(position));
    answer.Write(">");
  };
  std::string answer = Run(std::move(loop));
  std::set<std::string> seen;
  for (size_t at = 0; at < answer.size();) {
    size_t bar = answer.find('|', at);
    size_t close = answer.find('>', at);
    ASSERT_NE(close, std::string::npos);
    ASSERT_EQ(answer[at], '<');
    std::string id = answer.substr(at + 1, bar - at - 1);
    std::string body = answer.substr(bar + 1, close - bar - 1);
    seen.insert(id);
    std::string digit = std::string(algoutils::TrimBlanks(id));
    EXPECT_EQ(body, std::string(2000, digit[0])) << "answer of " << id << " interleaved";
    at = close + 1;
  }
  EXPECT_EQ(seen, (std::set<std::string>{"0", " 1", "2", "3", "4", "5", "6", "7"}));
}

// A worker whose work throws (bad_alloc under an address-space limit, or
// anything else) ends with an error answer of its own; the other workers,
// the next passes and the process go on.
TEST_F(BatchSchedulerTest, AWorkerThatThrowsEndsWithAnErrorAnswer) {
  testsupport::WriteFile("zento.env", "BATCHTHREADS=2\n");
  LoopTrace trace;
  trace.StopAtPause(8);  // two passes over three ids
  testsupport::LogCapture log;  // after the trace, whose lines it takes over
  BatchLoop loop;
  loop.kind = BatchKind::kConsume;
  loop.topicids = "a,b,c";
  loop.work = [](const std::string& id, size_t, http::ResponseWriter& answer) {
    answer.Write(id + ";");
    if (id == "a") throw std::bad_alloc();
    if (id == "b") throw 42;
  };
  const std::string answer = Run(std::move(loop));
  const std::string a = R"({"ERROR":"The batch run for topic id a failed: std::bad_alloc"})";
  const std::string b = R"({"ERROR":"The batch run for topic id b failed: an exception that is not a standard one"})";
  for (const std::string& part : {a, b, std::string("c;")}) {
    size_t n = 0;
    for (size_t at = answer.find(part); at != std::string::npos; at = answer.find(part, at + 1)) ++n;
    EXPECT_EQ(n, 2u) << part << " in " << answer;
  }
  EXPECT_EQ(answer.find("a;"), std::string::npos) << "what a failed worker wrote is dropped";
  EXPECT_EQ(log.Count("testbatch batch worker for topic id a failed: std::bad_alloc"), 2u);
}

// A loop of a kind that writes its name and the pass's id; started on a
// thread of its own, it ends when replaced or when the test ends all loops.
struct RunningLoop {
  http::Request req;
  http::ResponseWriter w;
  std::atomic<int> runs{0};
  std::atomic<bool> done{false};
  std::thread thread;
  void Start(BatchKind kind, const std::string& name) {
    thread = std::thread([this, kind, name] {
      Endpoint ep(name, req, w);
      BatchLoop loop;
      loop.kind = kind;
      loop.topicids = "x";
      loop.work = [this, name](const std::string&, size_t, http::ResponseWriter& answer) {
        answer.Write(name + ";");
        ++runs;
      };
      RunBatchLoop(ep, std::move(loop));
      done = true;
    });
  }
};

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

TEST_F(BatchSchedulerTest, ALaterCallAlwaysEndsTheRunningLoop) {
  std::atomic<bool> stopping{false};
  SetBatchPause([&](std::chrono::milliseconds) {
    std::this_thread::sleep_for(1ms);
    return !stopping.load();
  });
  RunningLoop a, b, c, other;
  a.Start(BatchKind::kConsume, "A");
  other.Start(BatchKind::kTraining, "O");
  ASSERT_TRUE(WaitFor([&] { return a.runs >= 2; }));
  // Two later calls at once: whichever came last keeps running alone.
  b.Start(BatchKind::kConsume, "B");
  c.Start(BatchKind::kConsume, "C");
  a.thread.join();
  ASSERT_TRUE(WaitFor([&] { return b.done || c.done; }));
  RunningLoop& last = b.done ? c : b;
  int last_runs = last.runs;
  ASSERT_TRUE(WaitFor([&] { return last.runs > last_runs + 2; }));
  EXPECT_FALSE(last.done);
  EXPECT_FALSE(other.done);

  stopping = true;
  for (auto* l : {&a, &b, &c, &other}) {
    if (l->thread.joinable()) l->thread.join();
    // Each call's answer holds only its own workers' answers.
    std::string body = l->w.body();
    EXPECT_EQ(body.find_first_not_of(body.substr(0, 2)), std::string::npos) << body;
  }
  EXPECT_TRUE(a.w.body().starts_with("A;"));
  EXPECT_TRUE(other.w.body().starts_with("O;"));
}

// The client's connection as the batch call's writer sees it: every part
// sent, in order; after `accepted` parts the client is gone.
class ClientStream : public http::ResponseStream {
 public:
  explicit ClientStream(size_t accepted = SIZE_MAX) : accepted_(accepted) {}
  bool Send(int, const std::map<std::string, std::string>&, std::string part) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sends_++ >= accepted_) return false;
    parts_.push_back(std::move(part));
    return true;
  }
  std::vector<std::string> parts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return parts_;
  }
  size_t sends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sends_;
  }

 private:
  std::mutex mutex_;
  const size_t accepted_;
  size_t sends_ = 0;
  std::vector<std::string> parts_;
};

TEST_F(BatchSchedulerTest, EachAnswerLeavesWholeAsItsWorkerEnds) {
  LoopTrace trace;
  trace.StopAtPause(6);  // two passes over two ids
  auto stream = std::make_shared<ClientStream>();
  http::Request req;
  http::ResponseWriter w(stream);
  Endpoint ep("testbatch", req, w);
  std::vector<size_t> sent_before;  // parts the client had when each worker began
  BatchLoop loop;
  loop.kind = BatchKind::kConsume;
  loop.topicids = "a,b";
  loop.work = [&](const std::string& id, size_t, http::ResponseWriter& answer) {
    sent_before.push_back(stream->parts().size());
    answer.Write(id + "1;");
    answer.Write(id + "2;");
  };
  RunBatchLoop(ep, std::move(loop));
  // The head (an empty part) went out before any work; then one whole part
  // per worker, each before the next worker began.
  EXPECT_EQ(stream->parts(), (std::vector<std::string>{"", "a1;a2;", "b1;b2;", "a1;a2;", "b1;b2;"}));
  EXPECT_EQ(sent_before, (std::vector<size_t>{1, 2, 3, 4}));
  EXPECT_EQ(w.Finish(), "") << "nothing is kept once sent";
}

TEST_F(BatchSchedulerTest, AfterTheClientLeftTheLoopGoesOnAndKeepsNothing) {
  testsupport::LogCapture log;
  std::atomic<int> passes{0};
  SetBatchPause([&](std::chrono::milliseconds d) { return d == 1s || ++passes < 200; });
  auto stream = std::make_shared<ClientStream>(2);  // the head and one answer
  http::Request req;
  http::ResponseWriter w(stream);
  Endpoint ep("testbatch", req, w);
  std::atomic<int> runs{0};
  BatchLoop loop;
  loop.kind = BatchKind::kConsume;
  loop.topicids = "a";
  loop.work = [&](const std::string&, size_t, http::ResponseWriter& answer) {
    ++runs;
    answer.Write(std::string(4096, 'x'));
  };
  RunBatchLoop(ep, std::move(loop));
  EXPECT_EQ(runs, 200);
  EXPECT_EQ(stream->sends(), 3u) << "the first failed send tells the client has gone";
  EXPECT_TRUE(w.ClientGone());
  EXPECT_EQ(w.Finish(), "") << "answers after the client left are dropped, not kept";
  EXPECT_EQ(log.Count("testbatch The client has left"), 1u);
}

// A loop over the one id "a" on a task of its own, answering to `stream`.
std::future<void> RunAsync(BatchKind kind, std::shared_ptr<ClientStream> stream, int64_t timedelay,
                           std::function<void(const std::string&, size_t, http::ResponseWriter&)> work) {
  return std::async(std::launch::async, [=] {
    http::Request req;
    http::ResponseWriter w(stream);
    Endpoint ep("testbatch", req, w);
    BatchLoop loop;
    loop.kind = kind;
    loop.topicids = "a";
    loop.timedelay = timedelay;
    loop.work = work;
    RunBatchLoop(ep, std::move(loop));
  });
}

// A stop, or a later call of the same kind, ends a loop that is waiting at
// once: its answer ends then, not after the wait.
TEST_F(BatchSchedulerTest, AStopOrALaterCallEndsTheLoopInsideItsWait) {
  struct Case {
    const char* name;
    const char* wait_ms;  // BATCHWAITMILLISECONDS
    int64_t timedelay;
    int runs;  // workers run before the loop is found waiting
    enum { kStop, kLaterLoop, kLaterCallWithoutLoop } by;
  } cases[] = {
      {"stop inside the pause between passes", "1", 3600, 1, Case::kStop},
      {"stop inside the wait before a worker", "3600000", 0, 0, Case::kStop},
      {"later call inside the pause between passes", "1", 3600, 1, Case::kLaterLoop},
      {"later call inside the wait before a worker", "3600000", 0, 0, Case::kLaterLoop},
      {"later call that runs no loop, inside the pause", "1", 3600, 1, Case::kLaterCallWithoutLoop},
  };
  SetBatchPause(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    algoutils::ClearStopRequest();
    testsupport::WriteFile("zento.env", std::string("BATCHWAITMILLISECONDS=") + c.wait_ms + "\n");
    auto run = [&c](std::shared_ptr<ClientStream> stream, std::atomic<int>* runs) {
      return RunAsync(BatchKind::kTraining, std::move(stream), c.timedelay,
                      [runs](const std::string&, size_t, http::ResponseWriter& answer) {
                        ++*runs;
                        answer.Write("ran;");
                      });
    };
    auto stream = std::make_shared<ClientStream>();
    std::atomic<int> runs{0};
    auto loop_done = run(stream, &runs);
    ASSERT_TRUE(WaitFor([&] { return stream->parts().size() == static_cast<size_t>(1 + c.runs); }));
    std::this_thread::sleep_for(20ms);  // well inside the wait
    std::atomic<int> later_runs{0};
    std::future<void> later;
    if (c.by == Case::kLaterLoop) {
      later = run(std::make_shared<ClientStream>(), &later_runs);
    } else if (c.by == Case::kLaterCallWithoutLoop) {
      ReplaceBatchLoop(BatchKind::kTraining);
    } else {
      algoutils::RequestStop();
    }
    ASSERT_EQ(loop_done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(runs, c.runs);
    if (c.by == Case::kLaterLoop) {
      EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout) << "the later call's loop goes on";
      algoutils::RequestStop();
      ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
    }
  }
  algoutils::ClearStopRequest();
}

// A later call ends the loop while its worker still runs: the replaced
// call's answer ends then, and what the worker answers afterwards is dropped.
TEST_F(BatchSchedulerTest, ALaterCallEndsTheLoopWhileItsWorkerRuns) {
  SetBatchPause(nullptr);
  algoutils::ClearStopRequest();
  testsupport::WriteFile("zento.env", "BATCHWAITMILLISECONDS=1\n");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> working{false};
  auto stream = std::make_shared<ClientStream>();
  auto first = RunAsync(BatchKind::kPredict, stream, 0,
                        [&working, released](const std::string&, size_t, http::ResponseWriter& answer) {
                          working = true;
                          released.wait();
                          answer.Write("late;");
                        });
  ASSERT_TRUE(WaitFor([&] { return working.load(); }));
  ReplaceBatchLoop(BatchKind::kPredict);
  const bool ended = first.wait_for(5s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(ended) << "the replaced loop waited for its worker";
  first.get();
  // The worker ends after its loop, its answer handed on before it counts out.
  ASSERT_TRUE(WaitFor([] { return BatchWorkersRunning(BatchKind::kPredict) == 0; }));
  EXPECT_EQ(stream->parts(), std::vector<std::string>{""}) << "only the head went out";
}

// The workers of a replaced loop count against their kind until they end:
// the loop that replaced it starts none while BATCHTHREADS of them still
// run, and goes on once one has ended. Another kind is not held up.
TEST_F(BatchSchedulerTest, AReplacedLoopsWorkersHoldTheirKindsRoomUntilTheyEnd) {
  SetBatchPause(nullptr);
  algoutils::ClearStopRequest();
  testsupport::WriteFile("zento.env", "BATCHWAITMILLISECONDS=1\nBATCHTHREADS=2\n");
  testsupport::LogCapture log;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> working{0};
  auto first = std::make_shared<ClientStream>();
  // Two ids, two workers at once, each held until released.
  auto first_done = std::async(std::launch::async, [&] {
    http::Request req;
    http::ResponseWriter w(first);
    Endpoint ep("testbatch", req, w);
    BatchLoop loop;
    loop.kind = BatchKind::kOptimize;
    loop.topicids = "a,b";
    loop.work = [&working, released](const std::string&, size_t, http::ResponseWriter&) {
      ++working;
      released.wait();
    };
    RunBatchLoop(ep, std::move(loop));
  });
  ASSERT_TRUE(WaitFor([&] { return working == 2; }));
  std::atomic<int> later_runs{0};
  auto count_runs = [](std::atomic<int>* runs) {
    return [runs](const std::string&, size_t, http::ResponseWriter& answer) {
      ++*runs;
      answer.Write("ran;");
    };
  };
  auto later = RunAsync(BatchKind::kOptimize, std::make_shared<ClientStream>(), 3600, count_runs(&later_runs));
  ASSERT_EQ(first_done.wait_for(5s), std::future_status::ready) << "the replaced loop ended at once";
  ASSERT_TRUE(WaitFor([&] { return log.Count("testbatch Workers of a replaced loop still run (2 of this kind at most)") == 1; }));
  EXPECT_EQ(later_runs, 0) << "a worker started beside the replaced loop's two";
  EXPECT_EQ(BatchWorkersRunning(BatchKind::kOptimize), 2);

  std::atomic<int> other_runs{0};
  auto other = RunAsync(BatchKind::kAnomalyTrain, std::make_shared<ClientStream>(), 3600, count_runs(&other_runs));
  EXPECT_TRUE(WaitFor([&] { return other_runs == 1; })) << "another kind waited";

  release.set_value();
  EXPECT_TRUE(WaitFor([&] { return later_runs == 1; })) << "the later loop never went on";
  algoutils::RequestStop();
  EXPECT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready);
  algoutils::ClearStopRequest();
  EXPECT_TRUE(WaitFor([] { return BatchWorkersRunning(BatchKind::kOptimize) == 0; }));
}

TEST(BatchWorkerRequest, SetsTheIdAndDropsTopicid) {
  struct Case {
    const char* query;
    const char* id;
    const char* want;
  } cases[] = {
      {"topicid=3,4&timedelay=5&zentotoken=t", "4", "timedelay=5&zentotoken=t&topicidbatch=4"},
      {"topic%69d=3&topicidbatch=9&a=b", " 7", "a=b&topicidbatch=+7"},
      {"", "", "topicidbatch="},
      {"topicids=1", "1&x=2", "topicids=1&topicidbatch=1%26x%3D2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    http::Request batch;
    batch.raw_query = c.query;
    batch.body = "topicid=3,4";
    http::Request copy = BatchWorkerRequest(batch, c.id);
    EXPECT_EQ(copy.raw_query, c.want);
    EXPECT_EQ(copy.body, "topicid=3,4");
  }
}

// A call is refused before its loop starts, the counter untouched, for what
// no pass could ever have: a wrong token, a value that does not convert, or
// a run that its single route refuses (checked with the worker's request of
// each distinct id, as ChecksOnly). Such a refusal is answered once, and no
// run does any work.
TEST_F(BatchSchedulerTest, RefusedCallsLeaveTheCounterAlone) {
  testsupport::WriteFile("admin.tok", "admin-token-batch");
  testsupport::WriteFile("user.tok", "user-token-batch");
  SetBatchPause([](std::chrono::milliseconds) { return false; });
  const RouteInfo& route = RouteOf("/consumefromtopicbatch");
  // The single route: needs a company, and a numeric topic id unless it is 9.
  std::atomic<int> worked{0};
  auto single = [&worked](http::ResponseWriter& a, const http::Request& req) {
    Endpoint ep("single", req, a);
    if (!ep.Start()) return;
    const std::string* company = ep.form().First("companyname");
    if (company == nullptr) return ep.AnswerError("companyname is needed");
    if (AddressTopicIdBatch(req) == "x") return ep.AnswerError("topic id x is refused");
    if (!ep.ChecksPassed()) return;
    ++worked;
    a.Write("ran");
  };
  const std::string user = "&zentotoken=user-token-batch";
  struct Case {
    std::string query;
    int status;
    const char* body;
    int64_t counter_after;
  } cases[] = {
      {"topicid=1&timedelay=1&companyname=A", 200, "{\"ERROR\":\"Looks like you have the wrong token", 0},
      {"topicid=1&timedelay=1&companyname=A&zentotoken=nope", 200, "{\"ERROR\":\"Looks like you have the wrong token", 0},
      {"topicid=1&timedelay=soon&companyname=A" + user, 400, "", 0},
      {"topicid=1,2&timedelay=1" + user, 200, R"({"ERROR":"companyname is needed"})", 0},
      {"timedelay=1" + user, 200, R"({"ERROR":"companyname is needed"})", 0},
      {"topicid=1,2,1,x,3&timedelay=1&companyname=A" + user, 200, R"({"ERROR":"topic id x is refused"})", 0},
      {"topicid=1,2,1&timedelay=1&companyname=A" + user, 200, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    BatchCounter(BatchKind::kConsume).store(0);
    worked = 0;
    http::Request req;
    req.method = "GET";
    req.raw_query = c.query;
    http::ResponseWriter w;
    ServeBatch(route, BatchKind::kConsume, w, req, single);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_TRUE(w.body().starts_with(c.body)) << w.body();
    EXPECT_EQ(w.body().find("}{"), std::string::npos) << "answered once: " << w.body();
    // The loop that starts ends at its first wait, before any run.
    EXPECT_EQ(worked, 0) << "no run works";
    EXPECT_EQ(BatchCounter(BatchKind::kConsume).load(), c.counter_after);
  }
}

}  // namespace
