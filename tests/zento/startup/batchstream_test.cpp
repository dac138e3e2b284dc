// Batch answers as a client of the service process sees them: the head at
// once, each pass's part as it ends, a clean end when a later call replaces
// the loop or the service stops, and no memory kept for a client that left.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kafkaproducer/kafkatest.h"
#include "support/http.h"
#include "support/sanitizers.h"
#include "support/services.h"
#include "support/silentbrokers.h"
#include "servicefixture.h"

namespace {
using namespace std::chrono_literals;
using servicetest::kUserToken;
using testsupport::Dechunk;
using testsupport::StatusOf;

// One batch call on a connection of its own, read as its parts arrive.
class BatchCall {
 public:
  BatchCall(int port, const std::string& route, const std::string& query) : conn_(port) {
    EXPECT_TRUE(conn_.Send("GET " + route + "?zentotoken=" + kUserToken + "&" + query +
                           " HTTP/1.1\r\nHost: zento\r\n\r\n"));
  }
  // Reads until the text has arrived `times` times; false when it did not
  // within `limit`.
  bool Await(const std::string& text, size_t times = 1, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (Count(text) < times && std::chrono::steady_clock::now() < deadline) {
      raw_ += conn_.ReadUntil(text, 100ms);
    }
    return Count(text) >= times;
  }
  bool AwaitHead() { return Await("\r\n\r\n"); }
  // The last chunk: the answer is complete.
  bool AwaitEnd(std::chrono::milliseconds limit = 30s) { return Await("\r\n0\r\n\r\n", 1, limit); }
  const std::string& raw() const { return raw_; }
  void Leave() { conn_.Close(); }

 private:
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = raw_.find(text); at != std::string::npos; at = raw_.find(text, at + text.size())) ++n;
    return n;
  }

  testsupport::RawConnection conn_;
  std::string raw_;
};

// The body with the read times of consumed records blanked out: they are
// the only thing that differs from one read of a topic to the next.
std::string WithoutReadTimes(const std::string& body) {
  static const std::regex kGenerated(R"("Generated":"[^"]*")");
  return std::regex_replace(body, kGenerated, R"("Generated":"")");
}

// True when the body is the part one or more times over, each copy whole.
bool WholeParts(const std::string& body, const std::string& part) {
  if (part.empty()) return body.empty();
  if (body.empty() || body.size() % part.size() != 0) return false;
  for (size_t at = 0; at < body.size(); at += part.size()) {
    if (body.compare(at, part.size(), part) != 0) return false;
  }
  return true;
}

// A training run that passes its checks and fails at once, each pass the
// same: the main topic holds no sub-streams of topic id 1.
std::string TrainingQuery(const std::string& main) {
  return "topicid=1&produceto=out&companyname=Acme&dependentvariable=d&independentvariables=a&maintopic=" + main;
}
constexpr const char* kTrainingPart =
    R"({"ERROR":"Cannot build the training dataset of topic id 1: ERROR:Dependent variable not found, or independent variables are missing"})";

class BatchStreamTest : public servicetest::ServiceTest {
 protected:
  // A topic of three messages.
  std::string FilledTopic(const std::string& broker) {
    const std::string topic = kafkatest::UniqueTopic("batch-stream");
    kafkatest::CreateTopic(broker, topic, 1);
    servicetest::ProduceDirect(broker, topic, {R"({"reading":1})", R"({"reading":2})", R"({"reading":3})"});
    return topic;
  }
  // What "/consumefromtopic" answers for the query, as a batch pass does.
  std::string ConsumeAnswer(const std::string& query) {
    testsupport::HttpClient client("127.0.0.1", port_);
    auto res = client.Get("/consumefromtopic?zentotoken=" + std::string(kUserToken) + "&" + query);
    EXPECT_TRUE(res && res->status == 200);
    return res ? res->body : "";
  }
};

TEST_F(BatchStreamTest, EveryKindSendsEachPassAsItEndsAndEndsCleanlyWhenReplaced) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = FilledTopic(broker);
  ASSERT_TRUE(StartService(broker, "BATCHWAITMILLISECONDS=20\n"));
  const std::string consume = "topic=" + topic + "&companyname=Acme&rollbackoffsets=3&topicid=-999";
  // Runs that pass their checks and fail at once, each pass the same: the
  // topic holds no sub-streams of topic id 1, and the engine is never reached.
  const std::string engine = "&vruxhost=http://127.0.0.1&vruxport=1";
  const std::string model = "topicid=1&consumefrom=" + topic + "&produceto=out&companyname=Acme" + engine;
  const std::string anomaly = "topicid=1&streamstoanalyse=a&maintopic=" + topic + engine;
  const std::string no_records = R"({"ERROR":"No records of topicid1_a in the window read"})";
  struct Case {
    const char* route;
    std::string query;  // beside the token and timedelay=0
    std::string part;   // what each pass answers ("": nothing)
  } cases[] = {
      {"/consumefromtopicbatch", consume, ConsumeAnswer(consume)},
      // A cluster that refuses the connection: each pass answers so at once.
      {"/streamquerybatch",
       "topicid=1&topicname=nothere&brokerhost=127.0.0.1&brokerport=1&streamstojoin=a&preprocessconditions=a%3E1",
       R"({"ERROR":"Cannot read the window of nothere: the Kafka cluster does not answer"})"},
      {"/zentovruxtrainingbatch", TrainingQuery(topic), kTrainingPart},
      {"/zentovruxpredictbatch", model, R"({"ERROR":"No data "})"},
      {"/zentovruxoptimizebatch", model, R"({"Topic":")" + topic + R"(","ERROR":"Topic is empty"})"},
      {"/zentoanomalytrainbatch", anomaly, no_records},
      {"/zentoanomalypredictbatch", anomaly + "&fullpathtopeergroupdata=peergroups", no_records},
      // Its passes publish and answer nothing: the head alone comes at once.
      {"/preprocessbatch", "topicid=3&topicname=" + topic + "&streamstojoin=temp&preprocesslogic=max", ""},
  };
  ASSERT_TRUE(cases[0].part.starts_with(R"({"StreamTopicDetails")")) << cases[0].part;
  std::vector<std::unique_ptr<BatchCall>> replacements;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const std::string query = c.query + "&timedelay=0";
    BatchCall first(port_, c.route, query);
    // The first part comes while the loop runs on, before any second call.
    ASSERT_TRUE(first.AwaitHead()) << first.raw();
    EXPECT_EQ(StatusOf(first.raw()), 200);
    EXPECT_NE(first.raw().find("Transfer-Encoding: chunked\r\n"), std::string::npos) << first.raw();
    if (!c.part.empty()) {
      ASSERT_TRUE(first.Await(c.part.substr(0, c.part.find("TopicReads")))) << first.raw();
    }

    replacements.push_back(std::make_unique<BatchCall>(port_, c.route, query));
    ASSERT_TRUE(first.AwaitEnd()) << first.raw();
    // Joined, the parts are what the loop's passes answered, each whole.
    EXPECT_TRUE(WholeParts(WithoutReadTimes(Dechunk(first.raw())), WithoutReadTimes(c.part)))
        << Dechunk(first.raw());
    ASSERT_TRUE(replacements.back()->AwaitHead());
  }
}

// A call that no pass could ever serve (a required parameter missing, a
// value that does not convert) is refused once, with its single route's
// answer, and starts no loop: the answer ends at once instead of repeating
// the refusal every pass for as long as the service runs.
TEST_F(BatchStreamTest, ACallNoPassCouldServeIsRefusedOnceAndStartsNoLoop) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "BATCHWAITMILLISECONDS=1\n"));
  const std::string needs = R"({"ERROR":"Consumefrom, produceto, companyname,inputdata,consumerid,producerid,vrux host and vrux port."})";
  const std::string engine = "&vruxhost=http://127.0.0.1&vruxport=1";
  struct Case {
    const char* route;
    std::string query;  // beside the token and timedelay=0
    int status;
    std::string answer;
  } cases[] = {
      {"/zentovruxtrainingbatch", "topicid=1,2", 200, R"({"ERROR":"Produceto, companyname."})"},
      // A value that does not convert is refused as in a call of its own,
      // not run with the values bound before it.
      {"/zentovruxtrainingbatch", "topicid=1,2&timeout=soon&produceto=out&companyname=Acme", 400,
       "cannot read timeout: parsing \"soon\": invalid syntax\n"},
      {"/zentovruxpredictbatch", "topicid=1,2", 200, needs},
      {"/zentovruxoptimizebatch", "topicid=1", 200, needs},
      {"/zentoanomalytrainbatch", "topicid=1,2" + engine, 200,
       R"({"ERROR":"streamstoanalyse must name the streams to analyse, separated by commas"})"},
      // Without a topic id the run reads a topic, which must be named.
      {"/zentoanomalytrainbatch", "streamstoanalyse=a" + engine, 200,
       R"({"ERROR":"consumefrom and produceto are needed without a topic id"})"},
      {"/zentoanomalypredictbatch", "topicid=1&streamstoanalyse=a" + engine, 200,
       R"({"ERROR":"fullpathtopeergroupdata is empty.  Please specify full path to anomaly data."})"},
      {"/consumefromtopicbatch", "topicid=1,2&companyname=Acme", 200,
       R"({"ERROR":"Topic, company name must be specified."})"},
      {"/consumefromtopicbatch", "topicid=1&topic=t&companyname=Acme&rollbackoffsets=many", 400,
       "cannot read rollbackoffsets: parsing \"many\": invalid syntax\n"},
      {"/streamquerybatch", "topicid=1&topicname=t&streamstojoin=a,b&wherecondition=a%3E1", 200,
       R"({"ERROR":"Length of Stream topics to join must equal whereconditions - if no where conditions are needed use n/a"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + "?" + c.query);
    testsupport::RawConnection conn(port_);
    ASSERT_TRUE(conn.Send("GET " + std::string(c.route) + "?zentotoken=" + kUserToken + "&timedelay=0&" +
                          c.query + " HTTP/1.1\r\nHost: zento\r\nConnection: close\r\n\r\n"));
    // A loop's answer would never end: what came within the time is judged.
    const std::string raw = conn.ReadAll(10s);
    EXPECT_EQ(StatusOf(raw), c.status);
    EXPECT_EQ(raw.find("Transfer-Encoding: chunked"), std::string::npos) << "a loop started: " << raw;
    const size_t head = raw.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << raw;
    EXPECT_EQ(raw.substr(head + 4), c.answer);
  }
}

// AddressSanitizer keeps freed memory in quarantine, so only the plain build
// can judge what stays resident.
#if ZENTO_ADDRESS_SANITIZER
constexpr bool kBatchMemoryReturns = false;
#else
constexpr bool kBatchMemoryReturns = true;
#endif

// Counts a marker in the service's growing output, reading each byte once.
// The loops below log some 2 MB a second; the output is read in whole
// blocks, which keeps up with that even in the sanitizer build.
class OutputCounter {
 public:
  explicit OutputCounter(std::string marker) : marker_(std::move(marker)) {}
  size_t Count() {
    std::ifstream in("zento.out", std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (size <= static_cast<std::streamoff>(read_)) return count_;
    std::string text = tail_;
    const size_t kept = text.size();
    text.resize(kept + static_cast<size_t>(size - static_cast<std::streamoff>(read_)));
    in.seekg(static_cast<std::streamoff>(read_));
    in.read(text.data() + kept, static_cast<std::streamsize>(text.size() - kept));
    text.resize(kept + static_cast<size_t>(in.gcount()));
    read_ += text.size() - kept;
    for (size_t at = text.find(marker_); at != std::string::npos; at = text.find(marker_, at + marker_.size())) {
      ++count_;
    }
    // A marker may straddle two reads: keep the tail that could begin one.
    tail_ = text.substr(text.size() - std::min(text.size(), marker_.size() - 1));
    return count_;
  }
  bool AwaitCount(size_t n, std::chrono::steady_clock::time_point deadline) {
    while (Count() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return count_ >= n;
  }

 private:
  const std::string marker_;
  size_t read_ = 0;
  size_t count_ = 0;
  std::string tail_;
};

// Clients that leave, or stop reading, cost nothing: their loops run on and
// drop their answers. Each pass of the stalled loop answers 64 kB of records
// (and logs the one record that is no JSON), so 200 answers kept would be
// 13 MB; the other loop's passes each log their failure.
TEST_F(BatchStreamTest, LoopsWhoseClientsLeftOrStoppedReadingDoNotGrow) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("batch-large");
  kafkatest::CreateTopic(broker, topic, 1);
  std::vector<std::string> records(16, R"({"v":")" + std::string(4000, 'r') + R"("})");
  records.push_back("no json");
  servicetest::ProduceDirect(broker, topic, records);
  // The passes are counted by their log lines: the client's log budget is
  // set past what they write.
  ASSERT_TRUE(StartService(broker, "BATCHWAITMILLISECONDS=2\nHTTPWRITETIMEOUTSECONDS=1\n"
                                   "LOGCLIENTBYTESPERMINUTE=1000000000\nLOGBYTESPERMINUTE=1000000000\n"));
  auto start_loop = [&](const std::string& route, const std::string& params) {
    auto conn = std::make_unique<testsupport::RawConnection>(port_);
    const std::string form = "zentotoken=" + std::string(kUserToken) + "&timedelay=0&" + params;
    EXPECT_TRUE(conn->Send("POST " + route + " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form));
    return conn;
  };
  auto leaving = start_loop("/zentoanomalytrainbatch", "topicid=1&streamstoanalyse=a&maintopic=" + FilledTopic(broker) +
                                                          "&vruxhost=http://127.0.0.1&vruxport=1");
  ASSERT_NE(leaving->ReadUntil("No records", 30s).find("No records"), std::string::npos);
  leaving->Close();
  // Never reads: the service's writes stall once the socket buffers are
  // full, until the write time-out ends the connection.
  auto stalled = start_loop("/consumefromtopicbatch",
                            "topicid=-999&companyname=Acme&rollbackoffsets=17&topic=" + topic);

  // Every wait of the test shares one deadline.
  const auto deadline = std::chrono::steady_clock::now() + 45s;
  OutputCounter left("The client has left");
  ASSERT_TRUE(left.AwaitCount(2, deadline));
  OutputCounter left_passes("ERROR [zentoanomalytrain  No records of topicid1_a");
  OutputCounter stalled_passes("SKIPPING INVALID JSON in topic: " + topic);
  // Each loop this many passes on from where it stands.
  auto await_both = [&](size_t left_from, size_t stalled_from, size_t n) {
    return left_passes.AwaitCount(left_from + n, deadline) && stalled_passes.AwaitCount(stalled_from + n, deadline);
  };
  ASSERT_TRUE(await_both(0, 0, 100));
  const size_t left_start = left_passes.Count(), stalled_start = stalled_passes.Count();
  const long rss_start = service_.RssKb();
  // The memory is judged over 200 passes; where it is not judged, a few
  // passes show that the loops run on and say only once that their clients left.
  const size_t passes = kBatchMemoryReturns ? 200 : 20;
  ASSERT_TRUE(await_both(left_start, stalled_start, passes));
  const long rss_end = service_.RssKb();
  if (kBatchMemoryReturns) {
    EXPECT_LT(rss_end - rss_start, 4 * 1024) << "kB after " << stalled_start << " passes: " << rss_start
                                             << ", " << passes << " passes later: " << rss_end;
  }
  EXPECT_EQ(left.Count(), 2u) << "each loop logs once that its client left";
}

TEST_F(BatchStreamTest, SigtermEndsRunningLoopsAndCompletesTheirAnswers) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = FilledTopic(broker);
  ASSERT_TRUE(StartService(broker, "BATCHWAITMILLISECONDS=50\nSHUTDOWNGRACESECONDS=60\n"));
  const std::string part = kTrainingPart;
  // One loop rests in its hour-long pause between passes, the other works
  // through a long list of ids.
  BatchCall pausing(port_, "/zentovruxtrainingbatch", TrainingQuery(topic) + "&timedelay=3600");
  std::string ids = "1";
  for (int i = 2; i <= 500; ++i) ids += "," + std::to_string(i);
  BatchCall working(port_, "/zentoanomalytrainbatch",
                    "topicid=" + ids + "&timedelay=0&streamstoanalyse=a&maintopic=" + topic +
                        "&vruxhost=http://127.0.0.1&vruxport=1");
  static const std::regex kWorkingParts(R"((\{"ERROR":"No records of topicid\d+_a in the window read"\})+)");
  ASSERT_TRUE(pausing.Await(part));
  ASSERT_TRUE(working.Await("No records", 2));

  auto signalled = std::chrono::steady_clock::now();
  service_.Signal(SIGTERM);
  EXPECT_TRUE(pausing.AwaitEnd(20s)) << pausing.raw();
  EXPECT_TRUE(working.AwaitEnd(20s)) << working.raw();
  EXPECT_EQ(service_.Wait(30s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s) << "the loops did not hold the grace";
  EXPECT_EQ(Dechunk(pausing.raw()), part);
  EXPECT_TRUE(std::regex_match(Dechunk(working.raw()), kWorkingParts)) << Dechunk(working.raw());
  const std::string output = service_.Output();
  EXPECT_NE(output.find("2 running request(s) finished, 0 cut off"), std::string::npos)
      << output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
}

// Calls that replace each other's loops never run more workers of their
// kind than BATCHTHREADS: the workers of a replaced loop, each waiting on a
// broker that never answers, count until they end, and the loop that
// replaced them starts its own only then.
TEST_F(BatchStreamTest, ReplacingCallsRunNoMoreWorkersThanTheirKindsBudget) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  testsupport::SilentBrokers silent(1);
  ASSERT_EQ(silent.addresses().size(), 1u);
  const std::string& address = silent.addresses()[0];
  ASSERT_TRUE(StartService(broker, "BATCHTHREADS=4\nBATCHWAITMILLISECONDS=1\nZENTODEBUG=1\n"));
  const std::string query = "topicid=1,2,3,4&timedelay=0&topicname=nothere&brokerhost=127.0.0.1&brokerport=" +
                            address.substr(address.find(':') + 1) +
                            "&streamstojoin=a&preprocessconditions=a%3E1";
  // A loop logs one of these once it has started its four workers, or
  // found its kind's room taken.
  OutputCounter started("Waiting for threads to finish"), held("Workers of a replaced loop still run");
  // Threads beside the workers: the one loop that runs, the requests under
  // way and the pools that start with the first requests (fan-outs, closers).
  constexpr long kBeside = 30;
  const long idle = service_.ThreadsOutsideKafkaClients();
  long most = 0;
  auto count_workers = [&] { most = std::max(most, service_.ThreadsOutsideKafkaClients() - idle); };
  constexpr size_t kCalls = 50;
  std::vector<std::unique_ptr<BatchCall>> calls;
  for (size_t i = 1; i <= kCalls; ++i) {
    calls.push_back(std::make_unique<BatchCall>(port_, "/streamquerybatch", query));
    ASSERT_TRUE(calls.back()->AwaitHead()) << "call " << i;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (started.Count() + held.Count() < i && std::chrono::steady_clock::now() < deadline) {
      count_workers();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(started.Count() + held.Count(), i) << "call " << i;
    count_workers();
  }
  for (size_t i = 0; i + 1 < kCalls; ++i) {
    ASSERT_TRUE(calls[i]->AwaitEnd()) << "the answer of replaced call " << i + 1 << " did not end";
  }
  count_workers();
  EXPECT_LE(most, 4 + kBeside) << "threads beside the idle service's " << idle;
  // Once the first loop's workers have given up on the broker, the last
  // loop starts its own.
  EXPECT_TRUE(calls.back()->Await("the Kafka cluster does not answer", 1, 60s)) << calls.back()->raw();
  count_workers();
  EXPECT_LE(most, 4 + kBeside) << "threads beside the idle service's " << idle;
  std::cout << "threads beside the idle service's " << idle << ": at most " << most << "\n";
}

}  // namespace
