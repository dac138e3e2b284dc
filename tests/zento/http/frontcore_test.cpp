#include "zento/http/frontcore.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
using zento::http::detail::Connection;
using zento::http::detail::ConnectionRegistry;
using zento::http::detail::PlaceConnection;

struct PlaceCase {
  const char* name;
  std::vector<size_t> open;  // each thread's open connections
  size_t accepting;
  size_t want;
};

// Threads fill in order up to the mark; past it the one with the fewest
// takes the connection, the accepting one when it ties for that.
TEST(PlaceConnection, FillsInOrderThenTheFewest) {
  constexpr size_t kFill = 4;
  const PlaceCase cases[] = {
      {"nothing open: the first thread", {0, 0, 0}, 2, 0},
      {"the first below the mark keeps taking", {3, 0, 0}, 1, 0},
      {"the first full: the second", {4, 0, 0}, 0, 1},
      {"a full one that lost some takes again before later ones", {4, 2, 4}, 2, 1},
      {"the first below the mark even when a later one has fewer", {4, 3, 0}, 0, 1},
      {"all full: the fewest", {6, 5, 7}, 0, 1},
      {"all full, the accepting one among the fewest", {5, 6, 5}, 2, 2},
      {"all full, the accepting one not among the fewest: the first of them", {5, 6, 5}, 1, 0},
      {"one thread", {9}, 0, 0},
      {"no thread counted: the accepting one", {}, 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlaceConnection(c.open, c.accepting, kFill), c.want) << c.name;
  }
}

struct Idle final : Connection {
  void Evict() override {}
  void Drain() override {}
  void Cut() override {}
  void EndAfterGrace() override {}
  bool Busy() const override { return false; }
  void Tick(zento::http::detail::SteadyTime) override {}
};

// The connection waiting longest is taken first, across shards; one that
// stopped waiting, closed, moved or died is not taken, and one may wait again
// after each of its requests (its entry moves between the lists).
TEST(ConnectionRegistry, TakesTheOldestWaitingOnly) {
  ConnectionRegistry registry;
  registry.Resize(2);
  std::vector<std::shared_ptr<Connection>> c;
  for (size_t i = 0; i < 5; ++i) {
    c.push_back(std::make_shared<Idle>());
    registry.Add(i % 2, c.back());
  }
  for (size_t i = 0; i < 5; ++i) registry.SetWaiting(c[i].get(), true);
  registry.SetWaiting(c[0].get(), false);  // its request arrived
  registry.Remove(c[1].get());             // closed while waiting
  registry.Move(c[2].get(), 1);            // moved: waits again on its new thread
  c[3].reset();                            // gone without leaving the registry
  EXPECT_EQ(registry.TakeOldestWaiting(), c[4]);
  EXPECT_EQ(registry.TakeOldestWaiting(), nullptr);

  // Each waits again, many times over, in a new order.
  for (int round = 0; round < 3; ++round) {
    registry.SetWaiting(c[2].get(), true);
    registry.SetWaiting(c[0].get(), true);
    registry.SetWaiting(c[4].get(), true);
    registry.SetWaiting(c[4].get(), false);
    registry.SetWaiting(c[4].get(), true);
    EXPECT_EQ(registry.TakeOldestWaiting(), c[2]) << round;
    EXPECT_EQ(registry.TakeOldestWaiting(), c[0]) << round;
    EXPECT_EQ(registry.TakeOldestWaiting(), c[4]) << round;
    EXPECT_EQ(registry.TakeOldestWaiting(), nullptr) << round;
  }
  EXPECT_EQ(registry.size(), 4u);  // c[3]'s entry stays until it is removed
}

}  // namespace
