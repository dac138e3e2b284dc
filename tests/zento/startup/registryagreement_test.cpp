// Many parallel calls on the same few topic names (create, delete, switch
// off and on, modify, subscribe, produce, create a group), round after
// round: after every round the broker's topics and the registry's topic
// records name the same topics.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/random.h"
#include "kafkaproducer/admin.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/services.h"
#include "zentodb/store.h"

namespace {
using namespace std::chrono_literals;
using servicetest::kAdminToken;

constexpr int kNames = 5;
constexpr int kCallsPerRound = 50;
constexpr int kRounds = 10;
constexpr const char* kCompany = "AgreeCo";
// Records that "/createtopics" made carry the cluster's replication factor,
// 1 here. A produce registers a topic the registry does not know with default
// details (replication factor 3) and no topic on the broker: such a record may
// stand alone. A modification may give it the company of a creation, never
// the replication factor. ("/zentostats" leaves such a record out of its
// details, for want of a contact e-mail, so the store itself is read.)
constexpr const char* kCreatedReplication = "1";

enum class MixedCall { kCreate, kDelete, kDeactivate, kActivate, kModify, kSubscribe, kProduce, kCreateGroup };
// Creation and deletion race each other: twice as often as the rest.
constexpr MixedCall kMix[] = {MixedCall::kCreate,     MixedCall::kCreate,   MixedCall::kDelete,  MixedCall::kDelete,
                         MixedCall::kDeactivate, MixedCall::kActivate, MixedCall::kModify,  MixedCall::kSubscribe,
                         MixedCall::kProduce,    MixedCall::kCreateGroup};

// The target of one call on `name`; `tag` makes groups and e-mails unique.
std::string Target(MixedCall call, const std::string& name, const std::string& tag) {
  const std::string token = std::string("zentotoken=") + kAdminToken;
  const std::string details = "&companyname=" + std::string(kCompany) + "&contactname=Ann&contactemail=" + tag +
                              "@x.test&location=here&description=d";
  switch (call) {
    case MixedCall::kCreate:
      return "/createtopics?" + token + "&topic=" + name + "&numpartitions=1&replicationfactor=1" + details;
    case MixedCall::kDelete: return "/deletetopics?" + token + "&topic=" + name;
    case MixedCall::kDeactivate: return "/deactivatetopic?" + token + "&topic=" + name;
    case MixedCall::kActivate: return "/activatetopic?" + token + "&topic=" + name;
    case MixedCall::kModify: return "/modifytopicdetails?" + token + "&topic=" + name + "&enabletls=0&partition=2" + details;
    case MixedCall::kSubscribe: return "/subscribeconsumer?" + token + "&topic=" + name + details;
    case MixedCall::kProduce:
      return "/producetotopic?" + token + "&topic=" + name + "&producerid=ProducerId-none&externalprediction=1.5";
    case MixedCall::kCreateGroup: return "/createconsumergroup?" + token + "&topic=" + name + "&groupname=g" + tag + details;
  }
  return "";
}

// The names the broker holds, of those asked about.
std::set<std::string> OnBroker(const std::string& broker, const std::vector<std::string>& names) {
  std::set<std::string> held;
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *testsupport::PlainConfig());
  EXPECT_TRUE(admin.ok()) << admin.error().text;
  if (!admin.ok()) return held;
  auto described = (*admin)->DescribeTopics(names);
  EXPECT_TRUE(described.ok()) << described.error().text;
  if (!described.ok()) return held;
  for (const auto& d : *described) {
    if (!d.error && d.partitions > 0) held.insert(d.name);
  }
  return held;
}

// The registry's topic records of those names: name -> replication factor.
// Read from the store file in the service's working folder, between calls.
std::map<std::string, std::string> Registered(const std::vector<std::string>& names) {
  std::map<std::string, std::string> records;
  auto store = zentodb::Store::Open("zento.db", zentodb::Store::Mode::kReadOnly);
  EXPECT_TRUE(store.ok()) << store.error().text;
  if (!store.ok()) return records;
  auto read = store->Read([&](const zentodb::ReadView& view) -> algoutils::Status {
    for (const std::string& name : names) {
      auto bucket = view.Get("TopicId-" + name);
      if (!bucket.ok()) return bucket.error();
      if (!*bucket) continue;
      auto factor = (*bucket)->find("Replicationfactor");
      records[name] = factor == (*bucket)->end() ? "" : factor->second;
    }
    return {};
  });
  EXPECT_TRUE(read.ok()) << read.error().text;
  return records;
}

void ExpectAgreement(const std::string& broker, const std::vector<std::string>& names) {
  const std::set<std::string> held = OnBroker(broker, names);
  const std::map<std::string, std::string> records = Registered(names);
  for (const std::string& name : names) {
    auto record = records.find(name);
    if (held.count(name) != 0) {
      EXPECT_NE(record, records.end()) << name << " is on the broker but not among the registry's topics";
    } else if (record != records.end()) {
      EXPECT_NE(record->second, kCreatedReplication) << name << " is registered by its creation but not on the broker";
    }
  }
}

class RegistryAgreementTest : public servicetest::ServiceTest {};

TEST_F(RegistryAgreementTest, BrokerAndRegistryAgreeAfterParallelMixedCalls) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  const std::string prefix = "agree-" + algoutils::RandomIdentifier(8) + "-";
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) names.push_back(prefix + std::to_string(i));

  const unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  auto call = [this](const std::string& target) {
    testsupport::HttpClient http("127.0.0.1", port_);
    http.set_timeout(60s);
    auto answer = http.Get(target);
    EXPECT_TRUE(answer && answer->status == 200) << target;
  };
  // A group's creation joins the group on the cluster and waits up to 15 s
  // for a topic that is gone; it changes no topic and no topic record, so a
  // round does not wait for it: it goes on into the next rounds and ends
  // before the last check.
  std::vector<std::thread> groups;
  const auto began = std::chrono::steady_clock::now();
  int rounds = 0;
  for (; rounds < kRounds && !HasFailure(); ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds) + ", seed " + std::to_string(seed));
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallsPerRound; ++c) {
      const MixedCall kind = kMix[random() % std::size(kMix)];
      const std::string target = Target(kind, names[random() % kNames], "r" + std::to_string(rounds) + "c" + std::to_string(c));
      (kind == MixedCall::kCreateGroup ? groups : callers).emplace_back(call, target);
    }
    for (auto& t : callers) t.join();
    ExpectAgreement(broker, names);
  }
  for (auto& t : groups) t.join();
  ExpectAgreement(broker, names);
  std::printf("%d rounds of %d calls on %d names in %.1f s\n", rounds, kCallsPerRound, kNames,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

}  // namespace
