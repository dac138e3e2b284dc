#include "kafkaconsumer/recordstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kafkaconsumer {
namespace {

// Records added and dropped as a reader keeps them: each one's text read
// back through the reference it holds, kept up to date by the moves.
struct Keeper {
  RecordStore store;
  std::map<size_t, std::pair<RecordStore::Ref, std::string>> kept;  // by owner
  size_t moves = 0;
  size_t next = 0;
  size_t live = 0;
  RecordStore::Moved moved = [this](size_t owner, const RecordStore::Ref& now) {
    ++moves;
    kept.at(owner).first = now;
  };

  void Add(const std::string& text) {
    const size_t owner = next++;
    kept[owner] = {RecordStore::Ref{}, text};
    kept[owner].first = store.Add(text, owner, moved);
    live += text.size();
  }
  void Drop(size_t owner) {
    store.Drop(kept.at(owner).first);
    live -= kept.at(owner).second.size();
    kept.erase(owner);
  }
  size_t Live() const { return live; }
  // Every kept record reads back as it was added.
  ::testing::AssertionResult Intact() const {
    for (const auto& [owner, entry] : kept) {
      if (store.Text(entry.first) != entry.second) {
        return ::testing::AssertionFailure() << "record " << owner << " reads back otherwise";
      }
    }
    size_t bytes = 0;
    for (const auto& [owner, entry] : kept) bytes += entry.second.size();
    if (store.live() != bytes) return ::testing::AssertionFailure() << "live bytes " << store.live();
    return ::testing::AssertionSuccess();
  }
};

std::string Text(size_t n, size_t size) {
  std::string t = std::to_string(n) + ":";
  t.resize(std::max(size, t.size()), static_cast<char>('a' + n % 26));
  return t.substr(0, size);
}

// Dropped in the order written (a window sliding over rising times): no
// record ever moves, the store holds the kept records and at most three
// chunks (the oldest one partly dropped, the one written and a spare), and
// dropping them all gives every chunk back but the one written and the spare.
TEST(RecordStoreTest, DroppedInOrderNothingMovesAndChunksGoBack) {
  Keeper k;
  constexpr size_t kKept = 2000;
  for (size_t i = 0; i < 8001; ++i) {
    if (k.kept.size() == kKept) k.Drop(k.kept.begin()->first);
    k.Add(Text(i, 300 + i % 150));
    ASSERT_LE(k.store.bytes(), k.Live() + 3 * RecordStore::kChunk) << "after " << i + 1;
  }
  EXPECT_TRUE(k.Intact());
  EXPECT_EQ(k.moves, 0u);
  while (!k.kept.empty()) {
    k.Drop(k.kept.begin()->first);
    ASSERT_LE(k.store.bytes(), k.Live() + 3 * RecordStore::kChunk);
  }
  EXPECT_LE(k.store.bytes(), 2 * RecordStore::kChunk);
  k.store.Clear();
  EXPECT_EQ(k.store.bytes(), 0u);
}

// A store that keeps much holds it in a few dozen chunks (mappings), not one
// for every 64 KiB, while its records go on being dropped and added.
TEST(RecordStoreTest, ManyKeptRecordsInAFewChunks) {
  Keeper k;
  constexpr size_t kKept = 16000;  // of 1,000 bytes: about 16 MB kept
  size_t most = 0;
  for (size_t i = 0; i < 2 * kKept; ++i) {
    if (k.kept.size() == kKept) k.Drop(k.kept.begin()->first);
    k.Add(Text(i, 1000));
    most = std::max(most, k.store.chunks());
  }
  EXPECT_TRUE(k.Intact());
  EXPECT_GT(k.Live(), 15u << 20);
  EXPECT_LE(most, 64u);
}

// Dropped out of order, with small, empty and large records (held on their
// own) mixed: every kept record reads back intact after the gaps are closed
// in place, and the store stays within half again what is kept, the record
// dropped and the end sealed since the last closing (each at most a quarter
// chunk), the chunk written and a spare.
TEST(RecordStoreTest, DroppedOutOfOrderGapsCloseInPlace) {
  const std::vector<size_t> sizes = {0, 1, 120, 300, RecordStore::kChunk / 4 + 1, RecordStore::kChunk + 7};
  for (const size_t kept_at_most : {size_t{3}, size_t{40}, size_t{700}}) {
    Keeper k;
    std::mt19937 random(static_cast<unsigned>(kept_at_most));
    for (size_t i = 0; i < 6000; ++i) {
      // Mostly small records, a few large ones.
      const size_t size = random() % 10 == 0 ? sizes[random() % sizes.size()] : 50 + random() % 400;
      if (k.kept.size() == kept_at_most) {
        auto victim = k.kept.begin();
        std::advance(victim, random() % k.kept.size());
        k.Drop(victim->first);
      }
      k.Add(Text(i, size));
      const size_t live = k.Live();
      ASSERT_LE(k.store.bytes(),
                live + std::max(live / 2, RecordStore::kLeastGaps) + RecordStore::kChunk / 2 + 2 * RecordStore::kChunk)
          << "keeping " << kept_at_most << ", after " << i + 1;
      if (i % 97 == 0) {
        ASSERT_TRUE(k.Intact()) << "keeping " << kept_at_most << ", after " << i + 1;
      }
    }
    EXPECT_TRUE(k.Intact()) << kept_at_most;
    EXPECT_GT(k.moves, 0u) << kept_at_most;
  }
}

}  // namespace
}  // namespace kafkaconsumer
