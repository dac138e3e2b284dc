// The registry under "kill -9": many clients subscribe consumers at once, the
// service is killed mid-write and started again, several rounds. The store
// opens every time and holds every subscription that was answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "algoutils/random.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/services.h"
#include "zentodb/bucket.h"
#include "zentodb/registeredtopic.h"
#include "zentodb/store.h"

namespace {
using namespace std::chrono_literals;

class RegistryKillTest : public servicetest::ServiceTest {};

// The contact e-mails of every consumer record in the store; fails the test
// when the store does not open or a record does not read.
std::set<std::string> SubscribedEmails() {
  std::set<std::string> emails;
  auto store = zentodb::Store::Open("zento.db", zentodb::Store::Mode::kReadOnly);
  EXPECT_TRUE(store.ok()) << store.error().text;
  if (!store.ok()) return emails;
  algoutils::Status read = store->Read([&](const zentodb::ReadView& v) {
    return v.Walk("ConsumerId-", [&](std::string_view, const zentodb::BucketView& b) {
      emails.insert(zentodb::Value(b, "Contactemail"));
      return algoutils::Status::Ok();
    });
  });
  EXPECT_TRUE(read.ok()) << read.error().text;
  return emails;
}

TEST_F(RegistryKillTest, AnsweredWritesSurviveKillNine) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = "killed-" + algoutils::RandomIdentifier(8);
  ASSERT_FALSE(zentodbtest::RegisterTopic(topic).empty());

  std::mt19937 random(std::random_device{}());
  std::set<std::string> answered;  // over all rounds
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove("zento.txt");  // the last round's port
    ASSERT_TRUE(StartService(broker, ""));
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&, c] {
        testsupport::HttpClient http("127.0.0.1", port_);
        http.set_timeout(10s);
        for (int n = 0; !stop; ++n) {
          const std::string email =
              "r" + std::to_string(round) + "c" + std::to_string(c) + "n" + std::to_string(n) + "@x.test";
          ++sent;
          auto res = http.Get(std::string("/subscribeconsumer?zentotoken=") + servicetest::kAdminToken +
                              "&companyname=Acme&contactname=Ann&location=here&description=d&topic=" +
                              topic + "&contactemail=" + email);
          if (res && res->status == 200 && res->body.find("\"Consumerid\"") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex);
            answered.insert(email);
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 2000));
    service_.Signal(SIGKILL);
    stop = true;
    EXPECT_EQ(service_.Wait(10s), -1);  // ended by the signal
    for (auto& t : clients) t.join();

    const std::set<std::string> stored = SubscribedEmails();
    size_t missing = 0;
    for (const std::string& email : answered) missing += stored.count(email) == 0;
    std::printf("round %d: %zu subscriptions sent, %zu answered in all rounds, %zu stored, %zu missing\n",
                round, sent.load(), answered.size(), stored.size(), missing);
    EXPECT_EQ(missing, 0u);
    EXPECT_GT(answered.size(), 0u);
  }
  // The store still takes writes from the service.
  std::filesystem::remove("zento.txt");
  ASSERT_TRUE(StartService(broker, ""));
  testsupport::HttpClient http("127.0.0.1", port_);
  auto res = http.Get(std::string("/subscribeconsumer?zentotoken=") + servicetest::kAdminToken +
                      "&companyname=Acme&contactname=Ann&location=here&description=d&topic=" + topic +
                      "&contactemail=last@x.test");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("\"Consumerid\""), std::string::npos) << res->body;
}

}  // namespace
