// Records in the order of their times, whatever some of them lack.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/timeorder.h"

namespace {
using algoutils::SortByTime;
using algoutils::TimeOrder;
using Times = std::vector<std::optional<int64_t>>;
using Order = std::optional<std::vector<size_t>>;
constexpr std::nullopt_t kNone = std::nullopt;

TEST(TimeOrder, PositionsInTimeOrder) {
  struct Case {
    const char* name;
    Times times;
    Order order;  // nothing: the read order stands
  };
  const Case cases[] = {
      {"empty", {}, kNone},
      {"one", {{5}}, kNone},
      {"in order", {{1}, {2}, {2}, {3}}, kNone},
      {"reversed", {{3}, {2}, {1}}, std::vector<size_t>{2, 1, 0}},
      {"ties keep read order", {{20}, {10}, {20}, {10}}, std::vector<size_t>{1, 3, 0, 2}},
      // Two partitions read one after the other.
      {"two partitions", {{4}, {5}, {6}, {1}, {2}, {3}}, std::vector<size_t>{3, 4, 5, 0, 1, 2}},
      // One record without a time no longer leaves the others in read order;
      // those without one come first, in read order.
      {"some without", {{30}, kNone, {10}, kNone, {20}}, std::vector<size_t>{1, 3, 2, 4, 0}},
      {"without ones first already", {kNone, kNone, {5}, {7}}, kNone},
      {"without one last", {{5}, {7}, kNone}, std::vector<size_t>{2, 0, 1}},
      {"all without", {kNone, kNone, kNone}, kNone},
      // Without a time counts as time 0: after times before 1970, tied with
      // time 0 in read order.
      {"time zero and before", {{0}, kNone, {-5}}, std::vector<size_t>{2, 0, 1}},
      {"extremes", {{INT64_MAX}, kNone, {INT64_MIN}}, std::vector<size_t>{2, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeOrder(c.times), c.order) << c.name;
}

struct Item {
  std::string name;
  std::optional<int64_t> time;
};

std::vector<std::string> Names(const std::vector<Item>& items) {
  std::vector<std::string> names;
  for (const Item& item : items) names.push_back(item.name);
  return names;
}

TEST(TimeOrder, SortByTimeMovesTheItems) {
  const auto time_of = [](const Item& item) { return item.time; };
  // Three topic ids' envelopes as three partitions gave them, some without a time.
  std::vector<Item> items{{"t1-c", 30}, {"t1-a", 10}, {"t2-x", kNone}, {"t2-b", 20},
                          {"t3-b", 20}, {"t3-y", kNone}, {"t3-d", 40}};
  SortByTime(items, time_of);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"t2-x", "t3-y", "t1-a", "t2-b", "t3-b", "t1-c", "t3-d"}));

  // A range within a list: what lies outside it stays.
  std::vector<Item> part{{"before", 99}, {"b", 2}, {"a", 1}, {"after", 0}};
  SortByTime(part.begin() + 1, part.begin() + 3, time_of);
  EXPECT_EQ(Names(part), (std::vector<std::string>{"before", "a", "b", "after"}));
}

TEST(TimeOrder, UnixtimeTexts) {
  EXPECT_EQ(algoutils::UnixtimeOf("1136214245123456789"), 1136214245123456789);  // exact
  EXPECT_EQ(algoutils::UnixtimeOf("1.5e3"), 1500);
  EXPECT_EQ(algoutils::UnixtimeOf("soon"), kNone);
  EXPECT_EQ(algoutils::UnixtimeOf(""), kNone);
}

}  // namespace
