#include "zento/http/frontcore.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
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

}  // namespace
