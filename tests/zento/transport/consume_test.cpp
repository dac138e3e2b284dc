// "/consumefromtopic", "/consumefromstreamtopic" and "/producetotopicstream"
// against the real broker and the registry.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "kafkaproducer/clientbudget.h"
#include "kafkaproducer/clientcache.h"
#include "streamreader/reader.h"
#include "support/heap.h"
#include "zento/offsetcounts.h"
#include "zento/transport/transport_fixture.h"

namespace {
using namespace transporttest;
using algoutils::OJson;

// (partition, offset) of each record read.
using Positions = std::set<std::pair<int, int64_t>>;

class ConsumeTest : public TransportTest {
 protected:
  // Sends the values to one partition, in order.
  void ProduceTo(const std::string& topic, int partition, const std::vector<std::string>& values) {
    if (!placing_) {
      auto opened = kafkaproducer::InitKafkaEventClient({broker_}, PlainConfig(), 1);
      ASSERT_TRUE(opened.ok()) << opened.error().text;
      placing_ = opened.value();
    }
    for (const std::string& v : values) {
      auto sent = kafkaproducer::Startproducerfastbroker(placing_, topic, v, partition, 0, 0);
      ASSERT_TRUE(sent.ok()) << (sent.error ? sent.error->text : "");
    }
  }
  static OJson Parse(const std::string& body) {
    auto parsed = algoutils::ParseJson(body);
    EXPECT_TRUE(parsed.ok()) << body;
    return parsed.ok() ? *parsed : OJson();
  }
  static Positions PositionsOf(const OJson& details) {
    Positions out;
    for (const auto& r : details["TopicReads"]) {
      out.emplace(r["Partition"].get<int>(), r["Offset"].get<int64_t>());
    }
    return out;
  }
  std::string Consume(const std::string& topic, const std::string& query) {
    return Call("/consumefromtopic", "topic=" + topic + "&companyname=Acme" + query);
  }
  // A producer that places each message in the partition it is given.
  static kafkaproducer::ProducerPtr placing_;
};

kafkaproducer::ProducerPtr ConsumeTest::placing_;

TEST_F(ConsumeTest, ConsumedWindowEqualsWhatWasProduced) {
  const std::string topic = NewTopic("cons", 3);
  const std::string producerid = Register(topic);
  for (const char* value : {"1.5", "-2", "caf%C3%A9", "with%20blank", "7", "8", "9"}) {
    EXPECT_EQ(Call("/producetotopic", "topic=" + topic + "&producerid=" + producerid +
                                          "&topicid=1&externalprediction=" + value),
              "");
  }
  std::map<std::string, OJson> produced;  // by the message's key
  for (const Message& m : Read(topic)) {
    SCOPED_TRACE(m.value);
    produced[m.key] = Parse(m.value);
  }
  ASSERT_EQ(produced.size(), 7u);

  const std::string body = Consume(topic, "&rollbackoffsets=100");
  SCOPED_TRACE(body);
  OJson answer = Parse(body);
  EXPECT_EQ(answer["TotalPartitions"], 3);
  const OJson& details = answer["StreamTopicDetails"];
  EXPECT_EQ(details["StreamTopic"], topic);
  ASSERT_EQ(details["TopicReads"].size(), produced.size());
  for (const OJson& record : details["TopicReads"]) {
    auto sent = produced.find(record["kafkakey"].get<std::string>());
    ASSERT_NE(sent, produced.end()) << record;
    for (const auto& [key, value] : sent->second.items()) EXPECT_EQ(record[key], value) << key;
    produced.erase(sent);
  }
  EXPECT_EQ(zento::MAINLASTOFFSETCOUNT.load(), 7);
}

TEST_F(ConsumeTest, WindowsTopicIdsAndTopicLists) {
  const std::string topic = NewTopic("consw", 3);
  const std::string other = NewTopic("consw", 1);
  ProduceTo(topic, 0, {R"({"v":0})", R"({"v":1})", R"({"v":2})"});
  ProduceTo(topic, 2, {R"({"v":3})", R"({"v":4})"});
  ProduceTo(other, 0, {R"({"v":5})"});
  const Positions newest = {{0, 2}, {2, 1}};
  struct Case {
    std::string name, query;
    Positions read;
    int total;
  } cases[] = {
      {"window 0 reads the newest message of each partition", "", newest, 3},
      {"window 1", "&rollbackoffsets=1", {{0, 1}, {0, 2}, {2, 0}, {2, 1}}, 3},
      {"an empty topic id keeps topic mode", "&topicid=", newest, 3},
      {"a partition skips the count but reads them all", "&partition=2", newest, 3},
      {"several topic ids read nothing", "&topicid=1,2", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OJson answer = Parse(Consume(topic, c.query));
    EXPECT_EQ(answer["TotalPartitions"], c.total);
    EXPECT_EQ(answer["StreamTopicDetails"]["StreamTopic"], topic);
    EXPECT_EQ(PositionsOf(answer["StreamTopicDetails"]), c.read);
  }
  // Two topics: one object each, the partitions of both counted in the last.
  OJson both = Parse(Consume(topic + "," + other, ""));
  ASSERT_TRUE(both.is_array()) << both;
  ASSERT_EQ(both.size(), 2u);
  // The objects come in the order the reads ended.
  std::map<std::string, Positions> read;
  for (const OJson& o : both) {
    read[o["StreamTopicDetails"]["StreamTopic"]] = PositionsOf(o["StreamTopicDetails"]);
  }
  EXPECT_EQ(read, (std::map<std::string, Positions>{{topic, newest}, {other, {{0, 0}}}}));
  EXPECT_FALSE(both[0].contains("TotalPartitions"));
  EXPECT_EQ(both[1]["TotalPartitions"], 4);
}

// A window of more than a part is answered in parts, as it is read, and
// the parts make the same answer.
TEST_F(ConsumeTest, ALargeWindowIsAnsweredInPartsAsItIsRead) {
  const std::string topic = NewTopic("consl", 3);
  const std::string pad(4000, 'p');
  for (int p = 0; p < 3; ++p) {
    std::vector<std::string> values;
    for (int i = 0; i < 100; ++i) {
      values.push_back(R"({"v":)" + std::to_string(p * 1000 + i) + R"(,"pad":")" + pad + R"("})");
    }
    ProduceTo(topic, p, values);
  }
  auto res = server_->client().Get("/consumefromtopic?zentotoken=" + std::string(zentotest::kUserToken) + "&topic=" + topic +
                                   "&companyname=Acme&rollbackoffsets=200");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto coding = res->headers.find("transfer-encoding");
  ASSERT_NE(coding, res->headers.end()) << "answered whole";
  EXPECT_EQ(coding->second, "chunked");
  OJson answer = Parse(res->body);
  EXPECT_EQ(answer["TotalPartitions"], 3);
  Positions expected;
  for (int p = 0; p < 3; ++p) {
    for (int64_t o = 0; o < 100; ++o) expected.emplace(p, o);
  }
  EXPECT_EQ(PositionsOf(answer["StreamTopicDetails"]), expected);
}

// A read keeps at most so much of one partition's newest records until that
// partition's read ends: a window past it is answered with an error that
// names the partition and the limit, never held whole. A partition past it
// before any part of the answer was sent leaves the error alone; one past it
// later ends the answer short, a valid text whose last object says so.
TEST_F(ConsumeTest, AWindowPastWhatAReadKeepsIsAnsweredWithItsError) {
  const std::string topic = NewTopic("consk", 3);
  const std::string pad(4000, 'k');
  const int records[] = {150, 75, 75};  // about 600, 300 and 300 kB
  for (int p = 0; p < 3; ++p) {
    std::vector<std::string> values;
    for (int i = 0; i < records[p]; ++i) {
      values.push_back(R"({"Unixtime":)" + std::to_string(1700000000000000000LL + p * 1000 + i) + R"(,"pad":")" +
                       pad + R"("})");
    }
    ProduceTo(topic, p, values);
  }
  streamreader::SetKeptBytesMost(400 << 10);
  const std::string first = Consume(topic, "&rollbackoffsets=200");
  OJson answer = Parse(first);
  ASSERT_EQ(answer.size(), 1u) << first.substr(0, 300);
  EXPECT_TRUE(answer["ERROR"].get<std::string>().starts_with("Cannot read the window of " + topic + ": partition 0 of " +
                                                             topic + ": its newest"))
      << first;
  EXPECT_NE(answer["ERROR"].get<std::string>().find("past the 0.4 MB that a read keeps at most of one partition"),
            std::string::npos);

  // Partition 0 fits, partition 1 does not: its error ends what was sent.
  streamreader::SetKeptBytesMost(700 << 10);
  ProduceTo(topic, 1, std::vector<std::string>(120, R"({"Unixtime":1800000000000000000,"pad":")" + pad + R"("})"));
  const std::string later = Consume(topic, "&rollbackoffsets=300");
  answer = Parse(later);
  const std::string error = answer.contains("ERROR") ? answer["ERROR"].get<std::string>() : "";
  EXPECT_NE(error.find("partition 1 of " + topic + ": its newest"), std::string::npos) << later.substr(0, 300);
  if (answer.contains("StreamTopicDetails")) {
    EXPECT_TRUE(error.starts_with("the answer ends short: ")) << error;
    EXPECT_EQ(answer["TotalPartitions"], 3);
  }
  streamreader::SetKeptBytesMost(0);
}

// A verbose read (debug level "2") logs an excerpt of the answer it sent in
// parts, with its full length: when it logs it, it holds no copy of it. (The
// clients keep some of what a read fetched after it, so what the service
// holds is judged against a read before, and against a large answer.)
TEST_F(ConsumeTest, AVerboseWindowReadKeepsNoCopyOfItsAnswer) {
  const std::string topic = NewTopic("consv", 3);
  const std::string pad(8000, 'p');
  for (int p = 0; p < 3; ++p) {
    std::vector<std::string> values;
    for (int i = 0; i < 800; ++i) {
      values.push_back(R"({"Topic":")" + topic + R"(","Unixtime":)" + std::to_string(1700000000000000000LL + p * 1000 + i) +
                       R"(,"pad":")" + pad + R"("})");
    }
    ProduceTo(topic, p, values);
  }
  const std::string query = "/consumefromtopic?zentotoken=" + std::string(zentotest::kUserToken) + "&topic=" + topic +
                            "&companyname=Acme&rollbackoffsets=1000";
  auto whole = server_->client().Get(query);  // also opens the read clients
  ASSERT_TRUE(whole);
  const size_t answer = whole->body.size();
  ASSERT_GT(answer, size_t{18} << 20);
  whole.reset();
  auto read = [&] {
    testsupport::RawConnection c(server_->port());
    ASSERT_TRUE(c.Send("GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(c.Closed(std::chrono::seconds(60)));  // the answer read and dropped
  };
  read();

  std::string line;
  size_t at_line = 0;
  algoutils::log::SetSink([&](std::string_view text) {
    if (text.find("consumefromtopic ZENTODEBUG=2") == std::string_view::npos) return;
    at_line = testsupport::HeapBytesInUse();
    line.assign(text);
  });
  algoutils::log::SetDebugLevel("2");
  const size_t before = testsupport::HeapBytesInUse();
  read();
  algoutils::log::SetDebugLevel("0");
  algoutils::log::ResetSink();
  ASSERT_FALSE(line.empty());
  EXPECT_NE(line.find("(" + std::to_string(answer) + " bytes)"), std::string::npos) << line;
  EXPECT_LT(at_line - std::min(at_line, before), answer / 3);
}

TEST_F(ConsumeTest, BadInputs) {
  const std::string wrong(zento::kWrongTokenAnswer);
  const std::string tls = zento::TlsGuardAnswer();
  const std::string consumeMissing = R"({"ERROR":"Topic, company name must be specified."})";
  const std::string streamMissing =
      R"({"ERROR":"Topic, company name, protocol,and delay must be specified."})";
  const std::string unknownJoin = "join-none-" + algoutils::RandomIdentifier(8);
  struct Case {
    std::string name, route, query;
    const char* token;
    int status;
    std::string answer;  // "" when only the status is checked
  } cases[] = {
      {"consume: wrong token", "/consumefromtopic", "topic=t&companyname=A", "nope", 200, wrong},
      {"consume: no topic", "/consumefromtopic", "companyname=A", kUser, 200, consumeMissing},
      {"consume: no company", "/consumefromtopic", "topic=t", kUser, 200, consumeMissing},
      {"consume: TLS without certificates", "/consumefromtopic", "topic=t&companyname=A&enabletls=1",
       kUser, 200, tls},
      {"consume: partition not a number", "/consumefromtopic", "topic=t&companyname=A&partition=x",
       kUser, 400, ""},
      {"consume: cluster unreachable", "/consumefromtopic",
       "topic=t&companyname=A&brokerhost=127.0.0.1&brokerport=1", kUser, 200,
       R"({"ERROR":"Cannot not get partitions."})"},
      // A partition given skips the question: the read's failure is no
      // window without records ({"TotalPartitions":-1}).
      {"consume: cluster unreachable, a partition given", "/consumefromtopic",
       "topic=t,u&companyname=A&brokerhost=127.0.0.1&brokerport=1&partition=0", kUser, 200,
       R"({"ERROR":"Cannot read t,u: the Kafka cluster does not answer"})"},
      {"stream: wrong token", "/consumefromstreamtopic", "topic=t&companyname=A", "", 200, wrong},
      {"stream: no company", "/consumefromstreamtopic", "topic=t", kAdmin, 200, streamMissing},
      {"stream: TLS without certificates", "/consumefromstreamtopic",
       "topic=t&companyname=A&enabletls=1", kUser, 200, tls},
      {"stream: topicid not a number", "/consumefromstreamtopic", "topic=t&companyname=A&topicid=5x",
       kUser, 400, ""},
      {"stream: negative partition", "/consumefromstreamtopic", "topic=t&companyname=A&partition=-5",
       kUser, 200,
       R"({"ERROR":"partition must be -1 or a partition number and topicid a whole number."})"},
      {"stream: cluster unreachable", "/consumefromstreamtopic",
       "topic=t&companyname=A&brokerhost=127.0.0.1&brokerport=1&consumerid=c", kUser, 200,
       R"({"ERROR":"Cannot not get partitions."})"},
      {"join: wrong token", "/producetotopicstream", "topicname=j", "nope", 200, wrong},
      {"join: TLS without certificates", "/producetotopicstream", "topicname=j&enabletls=1", kUser,
       200, tls},
      {"join: unknown join topic", "/producetotopicstream", "topicname=" + unknownJoin, kUser, 200,
       R"({"ERROR":"Joined topics is empty!"})"},
      {"join: no join topic", "/producetotopicstream", "", kUser, 200,
       R"({"ERROR":"Joined topics is empty!"})"},
      {"join: maxrows not a number", "/producetotopicstream", "topicname=j&maxrows=1e3", kUser, 400,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    last_status_ = 0;
    std::string body = Call(c.route, c.query, c.token);
    EXPECT_EQ(last_status_, c.status) << body;
    if (!c.answer.empty()) {
      EXPECT_EQ(body, c.answer);
    }
  }
}

// A read refused for the Kafka client budget says so in its answer, not
// that the partitions could not be had.
TEST_F(ConsumeTest, AReadPastTheClientBudgetIsAnsweredWithTheBudget) {
  // A client an earlier test left idle would be lent without the budget.
  kafkaproducer::SetSharedClientLimits({});
  kafkaproducer::SetClientThreadBudget({.total = 1});  // below any client's threads
  const std::string consume = Call("/consumefromtopic", "topic=t&companyname=A", kUser);
  const std::string stream = Call("/consumefromstreamtopic", "topic=t&companyname=A&consumerid=c", kUser);
  kafkaproducer::SetClientThreadBudget({});
  for (const std::string& body : {consume, stream}) {
    EXPECT_NE(body.find(R"({"ERROR":"Cannot read t: The service holds as many Kafka client threads as it may (1))"),
              std::string::npos)
        << body;
  }
}

TEST_F(ConsumeTest, BatchRunsTheConsumeRoutePerTopicId) {
  const std::string topic = NewTopic("consb", 1);
  ProduceTo(topic, 0, {R"({"v":1})", R"({"v":2})"});
  // Two passes over one id, then the loop is told to end.
  int pauses = 0;
  zento::SetBatchPause([&](std::chrono::milliseconds) { return ++pauses < 5; });
  std::string body = Call("/consumefromtopicbatch", "topic=" + topic + "&companyname=Acme&topicid=-999&timedelay=0");
  const std::string one = R"({"StreamTopicDetails":{"StreamTopic":")" + topic + "\"";
  ASSERT_TRUE(body.starts_with(one)) << body;
  const size_t second = body.find(one, 1);
  ASSERT_NE(second, std::string::npos) << body;
  for (const std::string& part : {body.substr(0, second), body.substr(second)}) {
    OJson answer = Parse(part);
    EXPECT_EQ(PositionsOf(answer["StreamTopicDetails"]), (Positions{{0, 1}}));
    EXPECT_EQ(answer["TotalPartitions"], 1);
  }
}

class JoinStreamTest : public ConsumeTest {
 protected:
  std::string CreateJoin(const std::string& join, const std::string& topics) {
    return Call("/createjointopicstreams",
                "enabletls=0&numpartitions=1&replicationfactor=1&topicname=" + join +
                    "&topicstojoin=" + topics +
                    "&companyname=Acme&contactname=Ann&contactemail=a%40b.c&description=d&location=l",
                kAdmin);
  }
  // The bytes counted for the join topic in its write usage file.
  int64_t WrittenBytes(const std::string& join) {
    EXPECT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(30)));
    namespace fs = std::filesystem;
    if (!fs::exists("zentologs")) return -1;
    for (const auto& entry : fs::directory_iterator("zentologs")) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(join + "-") || !name.ends_with("-write.txt")) continue;
      std::ifstream in(entry.path());
      std::string line;
      std::getline(in, line);
      auto fields = algoutils::SplitToStrings(line, ',');
      return fields.size() > 4 ? std::stoll(fields[4]) : -1;
    }
    return -1;
  }
};

TEST_F(JoinStreamTest, SnapshotsOfTheJoinedTopicsAreProducedAndReadBack) {
  const std::string a = NewTopic("joina", 2);
  const std::string b = NewTopic("joinb", 1);
  const std::string join = "join-" + algoutils::RandomIdentifier(8);
  // The joined read keeps the messages that name their topic.
  auto message = [](const std::string& topic, int v, const std::string& more = "") {
    return R"({"Topic":")" + topic + R"(","v":)" + std::to_string(v) + more + "}";
  };
  ProduceTo(a, 0, {message(a, 1, R"(,"note":"say \"hi\" \\ there")"), message(b, 9)});
  ProduceTo(a, 1, {message(a, 2)});
  ProduceTo(b, 0, {message(b, 3), message(b, 4)});
  ASSERT_TRUE(Parse(CreateJoin(join, a + "," + b)).contains("ProducerId"));

  const std::string produce = "/producetotopicstream";
  EXPECT_EQ(Call(produce, "topicname=%20" + join + "%20&maxrows=10"), R"({"Partition":0})");
  ProduceTo(b, 0, {message(b, 5)});
  EXPECT_EQ(Call(produce, "topicname=" + join + "&maxrows=10"), R"({"Partition":0})");

  std::vector<Message> snapshots = Read(join);
  ASSERT_EQ(snapshots.size(), 2u);
  std::vector<std::multiset<int>> seen;  // per snapshot: the values of a, then of b
  for (const Message& m : snapshots) {
    SCOPED_TRACE(m.value);
    EXPECT_TRUE(m.key.starts_with("KJW-") && m.key.size() == 34) << m.key;
    OJson snapshot = Parse(m.value);
    ASSERT_TRUE(snapshot.is_array() && snapshot.size() == 2) << m.value;
    std::map<std::string, std::multiset<int>> values;
    for (const OJson& o : snapshot) {
      for (const OJson& r : o["StreamTopicDetails"]["TopicReads"]) {
        values[o["StreamTopicDetails"]["StreamTopic"]].insert(r["v"].get<int>());
        if (r.contains("note")) {
          EXPECT_EQ(r["note"], "say \"hi\"  there");
        }
      }
    }
    EXPECT_EQ(values[a], (std::multiset<int>{1, 2}));
    seen.push_back(values[b]);
  }
  EXPECT_EQ(seen[0], (std::multiset<int>{3, 4}));
  EXPECT_EQ(seen[1], (std::multiset<int>{3, 4, 5}));

  // The stream read answers the newest snapshot of the join topic's partition.
  OJson read = Parse(Call("/consumefromstreamtopic", "topic=" + join + "&companyname=Acme&consumerid=c9"));
  EXPECT_EQ(read["Consumerid"], "c9");
  EXPECT_EQ(read["LastOffset"], 0);
  ASSERT_EQ(read["TopicReads"].size(), 1u) << read;
  EXPECT_EQ(read["TopicReads"]["Dataset_0_1"], Parse(snapshots[1].value));

  // Each snapshot counts with its receipt, which is longer than the snapshot.
  EXPECT_GT(WrittenBytes(join),
            static_cast<int64_t>(snapshots[0].value.size() + snapshots[1].value.size()));

  // Without a producer the send fails and is answered as an error.
  UseProducer(nullptr);
  OJson failed = Parse(Call(produce, "topicname=" + join));
  EXPECT_TRUE(failed.contains("ERROR")) << failed;
  EXPECT_EQ(Read(join).size(), 2u);
}

TEST_F(JoinStreamTest, SubStreamModeJoinsTheSubStreamsOfOneTopic) {
  const std::string main = NewTopic("joinmain", 2);
  const std::string join = "join-" + algoutils::RandomIdentifier(8);
  ProduceTo(main, 0, {R"({"Topic":"topicid5_temp","v":1})", R"({"Topic":"topicid5_hum","v":2})"});
  ProduceTo(main, 1, {R"({"Topic":"topicid6_temp","v":3})", R"({"Topic":"topicid5_temp","v":4})"});
  // The joined-topics list of the record is not what this mode reads.
  ASSERT_TRUE(Parse(CreateJoin(join, "x,y")).contains("ProducerId"));
  EXPECT_EQ(Call("/producetotopicstream", "topicname=" + join + "&topicid=5&mainstreamtopic=" + main +
                                              "&streamstojoin=%20Temp,hum%20&maxrows=10"),
            R"({"Partition":0})");
  std::vector<Message> snapshots = Read(join);
  ASSERT_EQ(snapshots.size(), 1u);
  std::map<std::string, std::multiset<int>> values;
  for (const OJson& o : Parse(snapshots[0].value)) {
    for (const OJson& r : o["StreamTopicDetails"]["TopicReads"]) {
      values[o["StreamTopicDetails"]["StreamTopic"]].insert(r["v"].get<int>());
    }
  }
  EXPECT_EQ(values, (std::map<std::string, std::multiset<int>>{{"topicid5_temp", {1, 4}},
                                                               {"topicid5_hum", {2}}}))
      << snapshots[0].value;
}

// A read that finds no records is a read: its snapshot, one object without
// records per joined topic, is published. (A read that fails publishes
// nothing: see the service's own tests.)
TEST_F(JoinStreamTest, AReadWithoutRecordsStillGivesASnapshot) {
  const std::string a = NewTopic("joinnone-a", 1);
  const std::string b = NewTopic("joinnone-b", 2);
  const std::string join = "join-" + algoutils::RandomIdentifier(8);
  ASSERT_TRUE(Parse(CreateJoin(join, a + "," + b)).contains("ProducerId"));
  EXPECT_EQ(Call("/producetotopicstream", "topicname=" + join), R"({"Partition":0})");
  std::vector<Message> snapshots = Read(join);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].value,
            R"([{"StreamTopicDetails":{"StreamTopic":")" + a + R"(","LastOffset":0,"TopicReads":[]}},)"
            R"({"StreamTopicDetails":{"StreamTopic":")" + b + R"(","LastOffset":0,"TopicReads":[]}}])");
}

}  // namespace
