// What the service's Kafka clients may hold: the threads they start, counted
// when a client is made (two, and two per broker address) and refused past
// the budget with an error that names it, idle cached clients closed to make
// room; and library calls that cannot be timed out waited for at most a
// limit, the client they hold never lent again.
#include "kafkaproducer/clientbudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkaerror.h"
#include "kafkaproducer/kafkatest.h"

namespace kafkaproducer {
namespace {

using namespace std::chrono_literals;

// Clients are made without connecting; nothing polls them.
std::vector<std::string> Addresses(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("127.0.0.1:" + std::to_string(1 + i));
  return out;
}

class KafkaClientBudgetTest : public ::testing::Test {
 protected:
  void TearDown() override { SetClientThreadBudget(0); }
  algoutils::Result<std::unique_ptr<KafkaHandle>> Make(int addresses) {
    return KafkaHandle::Create(RD_KAFKA_PRODUCER, Addresses(addresses), *kafkatest::PlainConfig());
  }
  // Waits until the threads counted come back to `count`.
  static bool CountedBackTo(size_t count) {
    for (int i = 0; i < 200 && ClientThreadsTaken() != count; ++i) std::this_thread::sleep_for(25ms);
    return ClientThreadsTaken() == count;
  }
};

TEST_F(KafkaClientBudgetTest, ClientsAreMadeWithinTheThreadBudget) {
  const size_t before = ClientThreadsTaken();
  SetClientThreadBudget(before + 20);
  auto one = Make(1);    // 4
  auto three = Make(3);  // 8
  auto again = Make(3);  // 8: the budget is spent
  ASSERT_TRUE(one.ok() && three.ok() && again.ok());
  EXPECT_EQ(ClientThreadsTaken(), before + 20);
  auto refused = Make(1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, KafkaErrc::kOverBudget);
  EXPECT_NE(refused.error().text.find("at most " + std::to_string(before + 20) + " threads"), std::string::npos)
      << refused.error().text;
  // A list of 64 addresses counts 130: refused while a client of 1 fits.
  three.value().reset();
  auto wide = Make(64);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().code, KafkaErrc::kOverBudget) << wide.error().text;
  EXPECT_TRUE(Make(1).ok());
  one.value().reset();
  again.value().reset();
  EXPECT_EQ(ClientThreadsTaken(), before);
}

// A cache short of the budget closes its idle clients to make a new one;
// clients lent out are not taken from their users: then the new one is
// refused.
TEST_F(KafkaClientBudgetTest, TheCacheClosesIdleClientsToStayWithinTheBudget) {
  ClientCache::Limits limits;
  limits.sweep_every = 0s;
  ClientCache cache(limits);
  const size_t before = ClientThreadsTaken();
  SetClientThreadBudget(before + 8);
  auto lease = [&](const std::string& user) {
    auto c = std::make_shared<ClientConfig>();
    c->Set("security.protocol", "plaintext");
    c->Set("client.id", user);
    return cache.Acquire(ClientKind::kProducer, Addresses(1), *c);
  };
  { auto a = lease("a"), b = lease("b"); ASSERT_TRUE(a.ok() && b.ok()); }
  EXPECT_EQ(cache.idle(), 2u);
  {
    auto c = lease("c");
    ASSERT_TRUE(c.ok()) << c.error().text;
    EXPECT_EQ(cache.idle(), 0u);
    auto d = lease("d");
    ASSERT_TRUE(d.ok()) << d.error().text;
    auto e = lease("e");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().code, KafkaErrc::kOverBudget);
  }
  ASSERT_TRUE(lease("e").ok());
}

// A library call that does not end is waited for at most its limit; the
// client is then stuck: a lease gives it back to no one, and it closes once
// the call has ended, whoever closes it.
TEST_F(KafkaClientBudgetTest, ALibraryCallIsWaitedForAtMostItsLimit) {
  ClientCache::Limits limits;
  limits.sweep_every = 0s;
  ClientCache cache(limits);
  const size_t before = ClientThreadsTaken();
  auto lease = cache.Acquire(ClientKind::kProducer, Addresses(1), *kafkatest::PlainConfig());
  ASSERT_TRUE(lease.ok()) << lease.error().text;
  EXPECT_TRUE(lease->handle().CallWithin(1s, [] {}));
  EXPECT_FALSE(lease->handle().stuck());

  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lease->handle().CallWithin(200ms, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return release; });
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(lease->handle().stuck());
  lease = algoutils::Error{};  // the lease ends: the client is not kept
  EXPECT_EQ(cache.open(), 0u);
  EXPECT_EQ(cache.idle(), 0u);
  std::this_thread::sleep_for(100ms);
  EXPECT_GT(ClientThreadsTaken(), before) << "closed while the call still ran";
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(CountedBackTo(before));
}

}  // namespace
}  // namespace kafkaproducer
