// The cache of Kafka clients: reuse by key, one user per client, the bound on
// open clients, idle clients closed after their time, and clients that failed
// never lent again.
#include "kafkaproducer/clientcache.h"

#include <gtest/gtest.h>

#include <optional>

#include "kafkaproducer/admin.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkatest.h"

namespace kafkaproducer {
namespace {

using Clock = std::chrono::steady_clock;

// Clients are made without connecting; nothing polls them, so none of these
// unreachable brokers is ever reported.
const std::vector<std::string> kCluster{"127.0.0.1:1"};

class ClientCacheTest : public ::testing::Test {
 protected:
  ClientCache::Limits Limits(size_t capacity) {
    ClientCache::Limits l;
    l.capacity = capacity;
    l.idle_time = std::chrono::seconds(60);
    l.sweep_every = std::chrono::seconds(0);
    return l;
  }
  ClientCache::Now FakeNow() {
    return [this] { return now_; };
  }
  ClientLease Lease(ClientCache& cache, const ClientConfigPtr& config,
                    const std::vector<std::string>& brokers = kCluster) {
    auto lease = cache.Acquire(ClientKind::kProducer, brokers, *config);
    EXPECT_TRUE(lease.ok()) << (lease.ok() ? "" : lease.error().text);
    return std::move(lease).value();
  }
  ClientConfigPtr Config(const std::string& user = "") {
    auto c = std::make_shared<ClientConfig>();
    c->Set("security.protocol", user.empty() ? "plaintext" : "sasl_plaintext");
    if (!user.empty()) {
      c->Set("sasl.mechanisms", "SCRAM-SHA-256");
      c->Set("sasl.username", user);
      c->Set("sasl.password", "pw-" + user);
    }
    return c;
  }

  Clock::time_point now_ = Clock::now();
};

TEST_F(ClientCacheTest, SameClusterAndSettingsReuseOneClient) {
  ClientCache cache(Limits(4), FakeNow());
  rd_kafka_t* first = nullptr;
  {
    ClientLease a = Lease(cache, Config());
    EXPECT_FALSE(a.reused());
    first = a->get();
  }
  ClientLease again = Lease(cache, Config());
  EXPECT_TRUE(again.reused());
  EXPECT_EQ(again->get(), first);
  // Another login, another cluster or another kind of client is another client.
  ClientLease other_user = Lease(cache, Config("ann"));
  ClientLease other_cluster = Lease(cache, Config(), {"127.0.0.1:2"});
  auto reader = cache.Acquire(ClientKind::kConsumer, kCluster, *Config());
  ASSERT_TRUE(reader.ok());
  for (rd_kafka_t* rk : {other_user->get(), other_cluster->get(), reader->handle().get()}) {
    EXPECT_NE(rk, first);
  }
  EXPECT_EQ(cache.open(), 4u);
}

TEST_F(ClientCacheTest, AClientServesOneLeaseAtATime) {
  ClientCache cache(Limits(4), FakeNow());
  ClientLease a = Lease(cache, Config());
  ClientLease b = Lease(cache, Config());
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ(cache.open(), 2u);
  EXPECT_EQ(cache.idle(), 0u);
}

TEST_F(ClientCacheTest, CapacityBoundsTheOpenClients) {
  ClientCache cache(Limits(2), FakeNow());
  std::optional<ClientLease> a(Lease(cache, Config("a")));
  std::optional<ClientLease> b(Lease(cache, Config("b")));
  {
    // Full with both lent out: the third is given but not kept.
    ClientLease c = Lease(cache, Config("c"));
    EXPECT_EQ(cache.open(), 2u);
  }
  EXPECT_EQ(cache.open(), 2u);
  EXPECT_EQ(cache.idle(), 0u);
  a.reset();
  b.reset();
  EXPECT_EQ(cache.idle(), 2u);
  // Full of idle clients: the one idle longest (a) makes room.
  ClientLease d = Lease(cache, Config("d"));
  EXPECT_EQ(cache.open(), 2u);
  EXPECT_EQ(cache.idle(), 1u);
  EXPECT_TRUE(Lease(cache, Config("b")).reused());
  EXPECT_FALSE(Lease(cache, Config("a")).reused());
}

TEST_F(ClientCacheTest, IdleClientsCloseAfterTheirTime) {
  ClientCache cache(Limits(4), FakeNow());
  { ClientLease a = Lease(cache, Config("a")); }
  now_ += std::chrono::seconds(30);
  { ClientLease b = Lease(cache, Config("b")); }
  now_ += std::chrono::seconds(31);  // a idle 61 s, b 31 s
  cache.CloseIdle();
  EXPECT_EQ(cache.open(), 1u);
  EXPECT_TRUE(Lease(cache, Config("b")).reused());
  EXPECT_FALSE(Lease(cache, Config("a")).reused());
}

TEST_F(ClientCacheTest, DiscardedClientsAreNotKept) {
  ClientCache cache(Limits(4), FakeNow());
  {
    ClientLease a = Lease(cache, Config());
    a.Discard();
  }
  EXPECT_EQ(cache.open(), 0u);
  EXPECT_FALSE(Lease(cache, Config()).reused());
}

TEST_F(ClientCacheTest, AdministrationReusesTheClientOfTheLastRequest) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ClientCache cache(Limits(4));
  {
    auto first = ClusterAdmin::Open({broker}, *kafkatest::PlainConfig(), std::chrono::seconds(30), cache);
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_FALSE((*first)->reused());
    EXPECT_TRUE((*first)->ListTopics().ok());
  }
  auto second = ClusterAdmin::Open({broker}, *kafkatest::PlainConfig(), std::chrono::seconds(30), cache);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_TRUE((*second)->reused());
  EXPECT_TRUE((*second)->ListTopics().ok());

  // A cluster that cannot be reached leaves no client behind.
  auto down = ClusterAdmin::Open({"127.0.0.1:1"}, *kafkatest::PlainConfig(), std::chrono::seconds(5), cache);
  EXPECT_FALSE(down.ok());
  EXPECT_EQ(cache.open(), 1u);
}

}  // namespace
}  // namespace kafkaproducer
