// What the service's Kafka clients may hold: the threads they start, counted
// when a client is made (two, and two per broker address) for the client
// whose request makes it, and refused past its share or the room left to it
// with an error that names the budget, idle cached clients closed to make
// room; and library calls that cannot be timed out waited for at most a
// limit, the client they hold never lent again; closes and calls that no
// thread takes never make a caller wait, nor are they dropped.
#include "kafkaproducer/clientbudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "algoutils/clientshare.h"
#include "algoutils/random.h"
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

// A client of the test's own (token or address), so that what the budget
// holds for it is this test's alone.
algoutils::ClientId Client(const std::string& name, bool verified) {
  return {(verified ? "t:" : "a:") + name + "-" + algoutils::RandomIdentifier(8), verified};
}

class KafkaClientBudgetTest : public ::testing::Test {
 protected:
  // Clients an earlier test closed in the background are given back first:
  // the counts compared here are this test's own.
  void SetUp() override { ASSERT_TRUE(BackgroundClosesEnded(30s)) << "an earlier close did not end"; }
  void TearDown() override {
    SetBackgroundThreads({});
    SetClientThreadBudget({});
  }
  algoutils::Result<std::unique_ptr<KafkaHandle>> Make(int addresses) {
    return KafkaHandle::Create(RD_KAFKA_PRODUCER, Addresses(addresses), *kafkatest::PlainConfig());
  }
  algoutils::Result<std::unique_ptr<KafkaHandle>> MakeFor(const algoutils::ClientId& client, int addresses) {
    algoutils::ClientScope scope(client);
    return Make(addresses);
  }
  // Waits until the threads counted come back to `count`.
  static bool CountedBackTo(size_t count) {
    for (int i = 0; i < 200 && ClientThreadsTaken() != count; ++i) std::this_thread::sleep_for(25ms);
    return ClientThreadsTaken() == count;
  }
};

// A client's threads count in its share until the client is closed; past it
// the client's next one is refused with the budget's text, whatever the
// total still holds.
TEST_F(KafkaClientBudgetTest, ClientsAreMadeWithinTheirClientsShare) {
  SetClientThreadBudget({.total = kClientThreadBudget, .per_client = 20, .kept_for_verified = 0});
  const algoutils::ClientId user = Client("user", false);
  auto one = MakeFor(user, 1);    // 4
  auto three = MakeFor(user, 3);  // 8
  auto again = MakeFor(user, 3);  // 8: the share is spent
  ASSERT_TRUE(one.ok() && three.ok() && again.ok());
  EXPECT_EQ(ClientThreadsTakenBy(user.key), 20u);
  EXPECT_EQ(one.value()->counted_for().key, user.key);
  auto refused = MakeFor(user, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, KafkaErrc::kOverBudget);
  EXPECT_NE(refused.error().text.find("Kafka client threads"), std::string::npos) << refused.error().text;
  EXPECT_NE(refused.error().text.find("its share (20)"), std::string::npos) << refused.error().text;
  EXPECT_TRUE(MakeFor(Client("other", false), 1).ok()) << "another client's share is its own";
  // A list of 64 addresses counts 130: refused while a client of 1 fits.
  three.value().reset();
  auto wide = MakeFor(user, 64);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().code, KafkaErrc::kOverBudget) << wide.error().text;
  EXPECT_NE(wide.error().text.find("takes 130"), std::string::npos) << wide.error().text;
  EXPECT_TRUE(MakeFor(user, 1).ok());
  one.value().reset();
  again.value().reset();
  EXPECT_EQ(ClientThreadsTakenBy(user.key), 0u);
}

// Who takes what of a budget of 40 threads more than held now, 16 a client
// and 16 kept for verified tokens: requests without a token together stop
// at 24; a token holder takes the kept room; the service's own clients only
// the total.
TEST_F(KafkaClientBudgetTest, RoomIsKeptForVerifiedTokens) {
  // What the service's own clients hold now counts against the total only:
  // the room for requests without a token is what the kept room leaves.
  const size_t base = ClientThreadsTaken();
  SetClientThreadBudget({.total = base + 40, .per_client = 16, .kept_for_verified = base + 16});
  std::vector<std::unique_ptr<KafkaHandle>> held;
  auto take = [&](const algoutils::ClientId& client, int clients) -> std::string {
    for (int i = 0; i < clients; ++i) {
      auto made = MakeFor(client, 1);
      if (!made.ok()) return made.error().text;
      held.push_back(std::move(made).value());
    }
    return "";
  };
  const algoutils::ClientId a = Client("a", false), b = Client("b", false);
  const algoutils::ClientId token = Client("token", true), admin = Client("admin", true);
  EXPECT_EQ(take(a, 4), "");
  EXPECT_NE(take(a, 1).find("its share (16)"), std::string::npos);
  EXPECT_EQ(take(b, 2), "");
  EXPECT_NE(take(b, 1).find("keeps " + std::to_string(base + 16) + " of " + std::to_string(base + 40)), std::string::npos)
      << "requests without a token took the room kept for tokens";
  EXPECT_EQ(take(token, 3), "");
  EXPECT_EQ(take(admin, 1), "") << "a token holder found no room";
  EXPECT_NE(take(admin, 1).find("as many Kafka client threads as it may"), std::string::npos);
  held.pop_back();
  EXPECT_TRUE(Make(1).ok()) << "the service's own client found no room in the total";
}

// A cache short of the budget closes the idle clients whose closing makes
// room: for a client at its share its own, never another's; for a full
// total any. Clients lent out are not taken from their users: then the new
// one is refused.
TEST_F(KafkaClientBudgetTest, TheCacheClosesIdleClientsThatMakeRoom) {
  ClientCache::Limits limits;
  limits.sweep_every = 0s;
  ClientCache cache(limits);
  const size_t base = ClientThreadsTaken();
  SetClientThreadBudget({.total = base + 16, .per_client = 8, .kept_for_verified = 0});
  const algoutils::ClientId x = Client("x", false), y = Client("y", false), z = Client("z", false);
  auto lease = [&](const algoutils::ClientId& client, const std::string& name) {
    algoutils::ClientScope scope(client);
    auto c = std::make_shared<ClientConfig>();
    c->Set("security.protocol", "plaintext");
    c->Set("client.id", name);
    return cache.Acquire(ClientKind::kProducer, Addresses(1), *c);
  };
  { auto a = lease(x, "a"), b = lease(x, "b"); ASSERT_TRUE(a.ok() && b.ok()); }
  { auto c = lease(y, "c"); ASSERT_TRUE(c.ok()); }
  EXPECT_EQ(cache.idle(), 3u);
  {
    auto d = lease(x, "d");  // x's share holds its idle a and b: they go
    ASSERT_TRUE(d.ok()) << d.error().text;
    EXPECT_EQ(ClientThreadsTakenBy(x.key), 4u);
    EXPECT_EQ(ClientThreadsTakenBy(y.key), 4u) << "y's idle client was closed for x's share";
    auto e = lease(y, "e");
    auto f = lease(z, "f");
    ASSERT_TRUE(e.ok() && f.ok());
    EXPECT_EQ(ClientThreadsTaken(), base + 16);
    auto g = lease(z, "g");  // the total is full: y's idle c goes
    ASSERT_TRUE(g.ok()) << g.error().text;
    EXPECT_EQ(cache.idle(), 0u);
    auto h = lease(x, "h");  // full, and nothing idle to close
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().code, KafkaErrc::kOverBudget);
  }
  ASSERT_TRUE(lease(x, "h").ok());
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
  EXPECT_FALSE(BackgroundClosesEnded(100ms)) << "closed while the call still ran";
  EXPECT_GT(ClientThreadsTaken(), before);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(CountedBackTo(before));
}

// A blocked library call that the test lets go of, at the latest when it
// ends.
class BlockedCall {
 public:
  ~BlockedCall() { Release(); }
  std::function<void()> Call() {
    return [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return released_; });
    };
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

// With no closer thread to be had, closing a client whose call is stuck
// returns at once; the client stays counted until a closer takes it, after
// its call has ended.
TEST_F(KafkaClientBudgetTest, ACloseThatFindsNoThreadNeverWaitsOnTheCaller) {
  const size_t before = ClientThreadsTaken();
  auto made = Make(1);
  ASSERT_TRUE(made.ok()) << made.error().text;
  std::unique_ptr<KafkaHandle> handle = std::move(made).value();
  BlockedCall blocked;
  EXPECT_FALSE(handle->CallWithin(50ms, blocked.Call()));
  SetBackgroundThreads({.closers = 0});
  auto closing = std::async(std::launch::async, [&] { CloseInBackground(std::move(handle)); });
  const bool returned = closing.wait_for(2s) == std::future_status::ready;
  blocked.Release();  // lets a close that waited end, so the test ends
  EXPECT_TRUE(returned) << "the close waited for the stuck call on the caller's thread";
  closing.wait();
  EXPECT_FALSE(BackgroundClosesEnded(100ms));
  EXPECT_GT(ClientThreadsTaken(), before);
  SetBackgroundThreads({});  // the waiting client goes to a closer
  EXPECT_TRUE(BackgroundClosesEnded(10s));
  EXPECT_EQ(ClientThreadsTaken(), before);
}

// A call no thread takes is not dropped with what it holds: it runs when
// the client closes, while the client is still open.
TEST_F(KafkaClientBudgetTest, ACallThatFindsNoThreadRunsAtTheClose) {
  auto made = Make(1);
  ASSERT_TRUE(made.ok()) << made.error().text;
  std::unique_ptr<KafkaHandle> handle = std::move(made).value();
  SetBackgroundThreads({.calls = 0});
  auto held = std::make_shared<int>(0);
  std::string name_at_close;
  bool ran = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(handle->CallWithin(5s, [&, held, rk = handle->get()] {
    ran = true;
    name_at_close = rd_kafka_name(rk);
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "waited for a call no thread took";
  EXPECT_TRUE(handle->stuck());
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 2) << "what the call holds was freed without it";
  const std::string name = rd_kafka_name(handle->get());
  handle.reset();
  EXPECT_TRUE(ran);
  EXPECT_EQ(name_at_close, name);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace kafkaproducer
