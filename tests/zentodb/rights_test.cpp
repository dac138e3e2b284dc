// Rights checks and the topic-activity cache.
#include <atomic>
#include <thread>

#include "algoutils/clientshare.h"
#include "algoutils/clock.h"
#include "registry_fixture.h"
#include "zentodb/rights.h"

namespace zentodbtest {
namespace {

class RightsTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    ClearCache();
  }
  void TearDown() override {
    ClearCache();
    RegistryTest::TearDown();
  }
  // The cache is process-wide; every test starts from an empty one.
  void ClearCache() {
    for (const char* t : {"t", "new", "u"}) zentodb::cleartopicactive(t);
  }
  int Check(const std::string& topic, const std::string& pid) {
    return zentodb::checktopicactive(topic, pid, "127.0.0.1:9092", 0);
  }
};

TEST_F(RightsTest, CachedDecisionSparesTheStore) {
  std::string pid = NewTopic("t");
  testsupport::LogCapture logs;
  EXPECT_EQ(Check("t", pid), 1);
  EXPECT_EQ(Check("t", pid), 1);
  EXPECT_EQ(logs.Count("[Opendb zentodb]"), 1u);
}

TEST_F(RightsTest, AnotherProducerIdAsksAgain) {
  std::string pid = NewTopic("t");
  testsupport::LogCapture logs;
  EXPECT_EQ(Check("t", pid), 1);
  EXPECT_EQ(Check("t", "ProducerId-wrong"), 0);
  EXPECT_EQ(Check("t", "ProducerId-wrong"), 0);  // the refusal is cached too
  EXPECT_EQ(Check("t", pid), 1);
  EXPECT_EQ(logs.Count("[Opendb zentodb]"), 3u);
}

TEST_F(RightsTest, TopicChangesDropTheDecision) {
  std::string pid = NewTopic("t");
  struct Step {
    int op;
    int expected;
  };
  // Each operation that changes Isactive or deletes the record is followed by
  // a check that sees the change.
  const std::vector<Step> steps = {{11, 0}, {14, 1}, {331, 0}, {36, 1}, {999, 1}};
  EXPECT_EQ(Check("t", pid), 1);
  for (const auto& s : steps) {
    Call("TopicId-t", s.op);
    EXPECT_EQ(Check("t", pid), s.expected) << s.op;
  }
  // After deletion the check registered the topic again, for the producer
  // that wrote.
  EXPECT_EQ(Field("TopicId-t", "Producerid"), pid);
}

TEST_F(RightsTest, ReinstatingARecordNamedAsConsumerAlsoClears) {
  std::string pid = NewTopic("t");
  EXPECT_EQ(Check("t", pid), 1);
  Call("", 6, Reinstate("TopicId-t", 0));
  EXPECT_EQ(Check("t", pid), 0);
}

TEST_F(RightsTest, UnknownTopicIsRegisteredWithDefaults) {
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "broker1:9093,broker2:9093";
  });
  EXPECT_EQ(Check("new", "ProducerId-mine"), 1);
  EXPECT_EQ(Field("TopicId-new", "Companyname"), "Not Specified");
  EXPECT_EQ(Field("TopicId-new", "Description"), "Not Specified");
  // Without a contact e-mail the record is counted among the active topics
  // but left out of the listed details.
  EXPECT_EQ(Field("TopicId-new", "Contactemail"), "");
  EXPECT_EQ(Call("", 9).find(R"("AlgoTopic":"new")"), std::string::npos) << Call("", 9);
  EXPECT_EQ(Call("", 81), "1,0.0");
  EXPECT_EQ(Field("TopicId-new", "Partitions"), "1");
  EXPECT_EQ(Field("TopicId-new", "Replicationfactor"), "3");
  EXPECT_EQ(Field("TopicId-new", "Brokerhost"), "broker1");
  EXPECT_EQ(Field("TopicId-new", "Brokerport"), "9093");  // the first server's
  // The producer that wrote first keeps its right after a restart.
  EXPECT_EQ(Field("TopicId-new", "Producerid"), "ProducerId-mine");
  EXPECT_EQ(Check("new", "ProducerId-mine"), 1);  // from the cache
  zentodb::cleartopicactive("new");               // as after a restart
  EXPECT_EQ(Check("new", "ProducerId-mine"), 1);
  EXPECT_EQ(Check("new", "ProducerId-other"), 0);
}

// What one request may register on the spot is bounded: so many names the
// registry did not know, each with a producer id a person writes (a longer
// one is neither registered nor cached); names already registered, and
// other requests, are not counted. The names are gathered while they are
// checked and written when the request registers them.
TEST_F(RightsTest, ARequestRegistersABoundedNumberOfNames) {
  std::string pid = NewTopic("t");
  zentodb::Registrations registrations;
  std::string refusal;
  for (int64_t i = 0; i < zentodb::kRegisteredPerRequest; ++i) {
    ASSERT_EQ(zentodb::checktopicactive("reg" + std::to_string(i), "ProducerId-r", "127.0.0.1:9092", 0, registrations,
                                        refusal),
              1);
  }
  EXPECT_EQ(zentodb::checktopicactive("t", pid, "127.0.0.1:9092", 0, registrations, refusal), 1);
  EXPECT_EQ(zentodb::checktopicactive("past", "ProducerId-r", "127.0.0.1:9092", 0, registrations, refusal), 0);
  EXPECT_EQ(refusal, "a request registers at most 100 topics the registry does not know");
  EXPECT_FALSE(Record("TopicId-reg0").has_value()) << "written before the request registers";
  EXPECT_TRUE(registrations.Register().empty());
  EXPECT_TRUE(Record("TopicId-reg0").has_value());
  EXPECT_TRUE(Record("TopicId-reg99").has_value());
  EXPECT_FALSE(Record("TopicId-past").has_value());
  zentodb::Registrations next;
  const std::string long_id(zentodb::kKeptProducerIdBytes + 1, 'p');
  EXPECT_EQ(zentodb::checktopicactive("past", long_id, "127.0.0.1:9092", 0, next, refusal), 0);
  EXPECT_NE(refusal.find("of at most 1,024 bytes; this one has 1,025"), std::string::npos) << refusal;
  EXPECT_EQ(Check("past", long_id), 0);  // whoever asks
  EXPECT_FALSE(Record("TopicId-past").has_value());
  EXPECT_EQ(zentodb::checktopicactive("past", "ProducerId-r", "127.0.0.1:9092", 0, next, refusal), 1);
  EXPECT_TRUE(refusal.empty());
  EXPECT_TRUE(next.Register().empty());
  EXPECT_TRUE(Record("TopicId-past").has_value());
}

// The names of one request are registered in one registry write, whatever
// their number; a name met twice is gathered once, and refused to a second
// producer id. A name that another request registered meanwhile stays that
// producer's.
TEST_F(RightsTest, TheNamesOfARequestAreRegisteredInOneWrite) {
  zentodb::Registrations registrations;
  std::string refusal;
  auto check = [&](const std::string& topic, const std::string& producer) {
    return zentodb::checktopicactive(topic, producer, "127.0.0.1:9092", 0, registrations, refusal);
  };
  for (int i = 0; i < 50; ++i) ASSERT_EQ(check("one-" + std::to_string(i), "ProducerId-a"), 1);
  EXPECT_EQ(check("one-0", "ProducerId-a"), 1);
  EXPECT_EQ(check("one-0", "ProducerId-b"), 0);
  EXPECT_TRUE(refusal.empty()) << "refused as the registry refuses a producer";
  EXPECT_EQ(check("meanwhile", "ProducerId-a"), 1);
  EXPECT_EQ(registrations.gathered(), 51u);
  // Another request registers one of the names first.
  ASSERT_EQ(zentodb::setuptopic("meanwhile", "", 0, "ProducerId-other").ok(), true);
  testsupport::LogCapture logs;
  EXPECT_EQ(registrations.Register(), std::vector<std::string>{"meanwhile"});
  EXPECT_EQ(logs.Count("[Opendb zentodb]"), 1u) << "one opening of the registry for 51 names";
  EXPECT_EQ(logs.Count("addtopicinbolt 51 topic(s)"), 1u);
  EXPECT_EQ(Field("TopicId-one-49", "Producerid"), "ProducerId-a");
  EXPECT_EQ(Field("TopicId-meanwhile", "Producerid"), "ProducerId-other");
  EXPECT_EQ(Check("one-7", "ProducerId-a"), 1);
  EXPECT_EQ(logs.Count("[Opendb zentodb]"), 1u) << "the decision is cached";
  EXPECT_EQ(Check("meanwhile", "ProducerId-a"), 0);
}

// Each client registers at most so many names an hour, all clients together
// at most so many; the refusal says which, and when more may come.
TEST_F(RightsTest, EachClientRegistersABoundedNumberOfNamesAnHour) {
  auto& budget = zentodb::RegisteredNames();
  const auto limits = budget.limits();
  budget.SetLimits({5, 2, 0});
  std::string refusal;
  auto register_as = [&](const std::string& client, const std::string& topic) {
    algoutils::ClientScope scope({client, true});
    zentodb::Registrations registrations;
    const int may = zentodb::checktopicactive(topic, "ProducerId-c", "127.0.0.1:9092", 0, registrations, refusal);
    (void)registrations.Register();
    return may;
  };
  EXPECT_EQ(register_as("t:a", "a1"), 1);
  EXPECT_EQ(register_as("t:a", "a2"), 1);
  EXPECT_EQ(register_as("t:a", "a3"), 0);
  EXPECT_TRUE(refusal.starts_with("this client has had its share of the service's names registered on the spot, 2 an hour; more in "))
      << refusal;
  EXPECT_FALSE(Record("TopicId-a3").has_value());
  EXPECT_EQ(register_as("t:a", "a1"), 1) << "a name registered is no new name";
  EXPECT_EQ(register_as("t:b", "b1"), 1);
  EXPECT_EQ(register_as("a:10.0.0.1", "c1"), 1);
  EXPECT_EQ(register_as("a:10.0.0.2", "d1"), 1);
  EXPECT_EQ(register_as("a:10.0.0.3", "e1"), 0);
  EXPECT_TRUE(refusal.starts_with("the service's names registered on the spot are all taken, 5 an hour")) << refusal;
  // An hour later there is room again.
  auto& clock = algoutils::SystemClock();
  const auto real = clock.now;
  clock.now = [real] { return real() + std::chrono::minutes(61); };
  EXPECT_EQ(register_as("t:a", "a3"), 1);
  clock.now = real;
  budget.SetLimits(limits);
}

// The cache keeps a digest of each producer id, not the id: a producer id
// of any length the request's bound allows takes a few bytes there, and
// still tells producers apart.
TEST_F(RightsTest, TheCacheKeepsADigestOfTheProducerId) {
  const std::string pid = NewTopic("t");
  const std::string long_id(200000, 'q');
  EXPECT_EQ(Check("t", long_id), 0);
  EXPECT_LE(zentodb::produceridmapcmap()
                .Visit("t", [](const zentodb::TopicDecision& d) { return d.producer.size(); })
                .value_or(long_id.size()),
            32u);
  testsupport::LogCapture logs;
  EXPECT_EQ(Check("t", long_id), 0);
  EXPECT_EQ(logs.Count("[Opendb zentodb]"), 0u);  // from the cache
  EXPECT_EQ(Check("t", pid), 1);
}

TEST_F(RightsTest, ConcurrentMissesRegisterOnce) {
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { passed += Check("u", "ProducerId-same"); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 8);
  EXPECT_EQ(Call("", 81), "1,0.0");
  // With another producer id the registry now answers from the first one's.
  EXPECT_EQ(Check("u", "ProducerId-other"), 0);
}

TEST_F(RightsTest, StoreUnavailableRefusesAndCachesNothing) {
  std::string pid = NewTopic("t");
  std::filesystem::rename("zento.db", "zento.db.good");
  testsupport::WriteFile("zento.db", std::string(9000, 'x'));
  EXPECT_EQ(Check("t", pid), 0);
  EXPECT_EQ(zentodb::checkconsumeractive("c", "t"), 0);
  EXPECT_EQ(zentodb::checkgroupactive("GroupId-g"), 0);
  std::filesystem::rename("zento.db.good", "zento.db");
  EXPECT_EQ(Check("t", pid), 1);
}

TEST_F(RightsTest, ConsumerAndGroupChecks) {
  NewTopic("t");
  NewTopic("other");
  std::string cid = Subscribe("e", "t");
  EXPECT_EQ(zentodb::checkconsumeractive(cid, "t"), 1);
  EXPECT_EQ(zentodb::checkconsumeractive(cid, "other"), 0);
  EXPECT_EQ(zentodb::checkconsumeractive("ConsumerId-none", "t"), 0);
  Call(cid, 33);
  EXPECT_EQ(zentodb::checkconsumeractive(cid, "t"), 0);

  zentodb::GroupRegistration g;
  g.Groupid = "GroupId-g";
  g.Groupname = "g";
  Call("GroupId-g", 19, g.ToJson());
  EXPECT_EQ(zentodb::checkgroupactive("GroupId-g"), 1);
  EXPECT_EQ(zentodb::checkgroupactive("g"), 0);  // a name, not a group id
  Call("GroupId-g", 11);
  EXPECT_EQ(zentodb::checkgroupactive("GroupId-g"), 0);
}

TEST(BootstrapHostPort, Forms) {
  struct Case {
    std::string servers;
    std::string host;
    int64_t port;
  };
  const std::vector<Case> cases = {
      {"h:9092", "h", 9092}, {"h:9092,g:9093", "h", 9092}, {"h", "h", 0},
      {"", "", 0},           {"h:x", "h", 0},              {"h:9092:1", "h", 9092},
      {"h,g:9093", "h", 0},  {"SASL_SSL://h:9092", "h", 9092}, {"[::1]:9092,h:1", "[::1]", 9092},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zentodb::BootstrapHostPort(c.servers), std::make_pair(c.host, c.port)) << c.servers;
  }
}

TEST(Rfc3339, Forms) {
  using namespace std::chrono;
  auto t = system_clock::time_point(seconds(1741097109)) + nanoseconds(123400000);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(zentodb::Rfc3339(t), "2025-03-04T14:05:09.1234Z");
  EXPECT_EQ(zentodb::Rfc3339(system_clock::time_point(seconds(0))), "1970-01-01T00:00:00Z");
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(zentodb::Rfc3339(t), "2025-03-04T15:05:09.1234+01:00");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace zentodbtest
