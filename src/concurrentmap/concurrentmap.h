#pragma once
// A map from text to values split into SHARD_COUNT shards, each behind its own
// read-write lock, so that readers and writers of different keys rarely meet.
// The shard of a key is its 32-bit FNV-1 hash modulo SHARD_COUNT.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace concurrentmap {

inline constexpr int SHARD_COUNT = 100;

// 32-bit FNV-1: multiply by the prime, then XOR the byte (not FNV-1a).
uint32_t Fnv32(std::string_view key);

// Index of the key's shard.
inline size_t ShardIndex(std::string_view key) { return Fnv32(key) % SHARD_COUNT; }

// Transparent hashing lets lookups take a string_view without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
struct ConcurrentMapShared {
  std::unordered_map<std::string, V, TextHash, std::equal_to<>> items;
  mutable std::shared_mutex lock;
};

template <class V>
class ConcurrentMap {
 public:
  // A map of SHARD_COUNT empty shards.
  static ConcurrentMap New() { return ConcurrentMap(); }

  void Set(std::string_view key, V value) {
    auto& shard = Shard(key);
    std::unique_lock lock(shard.lock);
    shard.items.insert_or_assign(std::string(key), std::move(value));
  }

  // Set, in a map that holds at most `most` keys: a new key in a shard that
  // holds its share (most / SHARD_COUNT, at least one) takes the place of
  // one of its keys, so a map filled by outside input forgets instead of
  // growing.
  void SetCapped(std::string_view key, V value, size_t most) {
    const size_t share = std::max<size_t>(most / SHARD_COUNT, 1);
    auto& shard = Shard(key);
    std::unique_lock lock(shard.lock);
    auto it = shard.items.find(key);
    if (it != shard.items.end()) {
      it->second = std::move(value);
      return;
    }
    if (shard.items.size() >= share) shard.items.erase(shard.items.begin());
    shard.items.emplace(std::string(key), std::move(value));
  }

  std::optional<V> Get(std::string_view key) const {
    const auto& shard = Shard(key);
    std::shared_lock lock(shard.lock);
    auto it = shard.items.find(key);
    if (it == shard.items.end()) return std::nullopt;
    return it->second;
  }

  // Calls fn(const V&) under the shard's read lock when the key is present and
  // returns what it returns; spares the copy that Get makes.
  template <class F>
  auto Visit(std::string_view key, F&& fn) const -> std::optional<decltype(fn(std::declval<const V&>()))> {
    const auto& shard = Shard(key);
    std::shared_lock lock(shard.lock);
    auto it = shard.items.find(key);
    if (it == shard.items.end()) return std::nullopt;
    return fn(it->second);
  }

  void Remove(std::string_view key) {
    auto& shard = Shard(key);
    std::unique_lock lock(shard.lock);
    auto it = shard.items.find(key);
    if (it != shard.items.end()) shard.items.erase(it);
  }

  size_t Count() const {
    size_t n = 0;
    for (const auto& shard : shards_) {
      std::shared_lock lock(shard->lock);
      n += shard->items.size();
    }
    return n;
  }

 private:
  ConcurrentMap() {
    for (auto& s : shards_) s = std::make_unique<ConcurrentMapShared<V>>();
  }
  ConcurrentMapShared<V>& Shard(std::string_view key) { return *shards_[ShardIndex(key)]; }
  const ConcurrentMapShared<V>& Shard(std::string_view key) const { return *shards_[ShardIndex(key)]; }

  std::array<std::unique_ptr<ConcurrentMapShared<V>>, SHARD_COUNT> shards_;
};

}  // namespace concurrentmap
