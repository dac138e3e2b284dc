#pragma once
// The texts of the records a read keeps, in chunks of their own. Records are
// appended and dropped one by one; a chunk whose records are all dropped is
// given back at once (or kept as the one spare for the next chunk), so that a
// read whose records are dropped in the order they came (the oldest first, as
// with rising times) holds its kept records and at most three chunks (the
// oldest, partly dropped, the one written and the spare), and never moves a
// byte. Records dropped out of order leave gaps, closed in place once
// they reach half of what is kept. A large record is held on its own and
// given back as soon as it is dropped. Chunks and large records are mapped
// from the system, not the allocator, so that what is given back leaves the
// process instead of staying with an allocator arena; when the system maps
// no more (a process has a limited number of mappings), they come from the
// allocator instead.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace kafkaconsumer {

// Memory mapped on its own (or, when the system refused the mapping, from
// the allocator), given back when dropped.
struct Unmapper {
  size_t size = 0;
  bool mapped = true;
  void operator()(char* pages) const;
};
using MappedPages = std::unique_ptr<char, Unmapper>;

// How a store maps its pages: the system's anonymous mappings, or, for a
// test, a stand-in; nullptr means the mapping was refused. Setting nullptr
// restores the system's.
using PageMapper = void* (*)(size_t size);
void SetPageMapper(PageMapper mapper);

class RecordStore {
 public:
  // Where a record is: its chunk (an id that only compaction renumbers, or
  // kLarge), its place there (a large record's index), and its index among
  // the chunk's records.
  struct Ref {
    size_t chunk = 0;
    size_t at = 0;
    size_t size = 0;
    size_t placed = 0;
  };
  // Told of each record compaction moves: the owner given when it was added.
  using Moved = std::function<void(size_t owner, const Ref& now)>;

  // Bytes of the smallest chunk; a record over a quarter of it is held on
  // its own, so that the end a chunk cannot use stays small.
  static constexpr size_t kChunk = size_t{64} << 10;
  // A new chunk holds at least this share of what is kept (rounded up to a
  // power of two), so that a large store is a few dozen mappings.
  static constexpr size_t kMostChunks = 16;
  static constexpr size_t kLarge = static_cast<size_t>(-1);
  // Gaps of a few records are left: closing them costs more than they hold.
  static constexpr size_t kLeastGaps = size_t{16} << 10;

  RecordStore() = default;
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Appends `text`, closing the gaps first when they have grown to half of
  // what is kept (`moved` hears of every record that moves).
  Ref Add(std::string_view text, size_t owner, const Moved& moved);
  std::string_view Text(const Ref& ref) const;
  // The record is no longer kept; its chunk goes back once it holds none.
  void Drop(const Ref& ref);
  // Gives everything back.
  void Clear();

  // Bytes held: every chunk's capacity, the spare's and the large records
  // included.
  size_t bytes() const { return bytes_; }
  // Bytes of the records kept.
  size_t live() const { return live_; }
  // Chunks held, the spare's not counted.
  size_t chunks() const { return chunks_.size(); }

 private:
  static MappedPages Map(size_t size);

  struct Placed {
    size_t owner;  // kDropped once dropped
    size_t at;
    size_t size;
  };
  struct Chunk {
    MappedPages data;
    size_t capacity = 0;
    size_t used = 0;  // written, or sealed: nothing more is written there
    size_t kept = 0;  // records still kept
    std::vector<Placed> records;  // in the order written
  };
  static constexpr size_t kDropped = static_cast<size_t>(-1);

  Chunk& ChunkOf(size_t id) { return chunks_[id - first_]; }
  const Chunk& ChunkOf(size_t id) const { return chunks_[id - first_]; }
  Ref AddLarge(std::string_view text);
  // A chunk at the back with room for `size` bytes (at most a quarter chunk).
  Chunk& Open(size_t size);
  void Release(Chunk& chunk);
  void Compact(const Moved& moved);

  std::deque<Chunk> chunks_;
  size_t first_ = 0;                // the id of chunks_.front()
  MappedPages spare_;               // one chunk, unused
  std::vector<MappedPages> large_;  // empty where given back
  std::vector<size_t> free_large_;  // indexes in large_ to use again
  size_t bytes_ = 0;
  size_t live_ = 0;
  size_t gaps_ = 0;  // written (or sealed) bytes of the chunks not kept
};

}  // namespace kafkaconsumer
