#include "kafkaconsumer/recordstore.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kafkaconsumer {

void Unmapper::operator()(char* pages) const {
  if (mapped) {
    (void)::munmap(pages, size);
  } else {
    std::free(pages);
  }
}

namespace {

void* MapAnonymous(size_t size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

std::atomic<PageMapper> g_mapper{&MapAnonymous};

}  // namespace

void SetPageMapper(PageMapper mapper) { g_mapper = mapper != nullptr ? mapper : &MapAnonymous; }

MappedPages RecordStore::Map(size_t size) {
  if (void* pages = g_mapper.load()(size)) return MappedPages(static_cast<char*>(pages), Unmapper{size, true});
  // No mapping to be had (the process's count of them is used up): the
  // allocator's memory holds the records as well, only it may stay with the
  // process once they are dropped.
  void* heap = std::malloc(std::max<size_t>(size, 1));
  if (heap == nullptr) throw std::bad_alloc();
  return MappedPages(static_cast<char*>(heap), Unmapper{size, false});
}

RecordStore::Chunk& RecordStore::Open(size_t size) {
  if (!chunks_.empty()) {
    Chunk& back = chunks_.back();
    if (back.kept == 0 && back.used > 0) {
      // Everything written there was dropped: it is written again from the start.
      gaps_ -= back.used;
      back.used = 0;
      back.records.clear();
    }
    if (back.capacity - back.used >= size) return back;
    if (back.kept == 0) {
      Release(back);
      chunks_.pop_back();
    } else {
      // Sealed: its unused end counts as a gap until the gaps are closed.
      gaps_ += back.capacity - back.used;
      back.used = back.capacity;
    }
  }
  Chunk chunk;
  if (spare_) {
    chunk.capacity = spare_.get_deleter().size;
    chunk.data = std::move(spare_);
  } else {
    // A store that keeps much has larger chunks: a few dozen at most, not
    // one mapping for every 64 KiB.
    chunk.capacity = std::max(kChunk, std::bit_ceil(live_ / kMostChunks));
    chunk.data = Map(chunk.capacity);
    bytes_ += chunk.capacity;
  }
  if (chunks_.empty()) first_ = 0;
  chunks_.push_back(std::move(chunk));
  return chunks_.back();
}

void RecordStore::Release(Chunk& chunk) {
  gaps_ -= chunk.used;
  if (!chunk.data) {
    // Given back before.
  } else if (!spare_) {
    spare_ = std::move(chunk.data);
  } else {
    bytes_ -= chunk.capacity;
    chunk.data.reset();
  }
  chunk.capacity = 0;
  chunk.used = 0;
  std::vector<Placed>().swap(chunk.records);
}

RecordStore::Ref RecordStore::AddLarge(std::string_view text) {
  size_t index = large_.size();
  if (!free_large_.empty()) {
    index = free_large_.back();
    free_large_.pop_back();
  } else {
    large_.emplace_back();
  }
  large_[index] = Map(text.size());
  std::memcpy(large_[index].get(), text.data(), text.size());
  bytes_ += text.size();
  live_ += text.size();
  return Ref{kLarge, index, text.size(), 0};
}

RecordStore::Ref RecordStore::Add(std::string_view text, size_t owner, const Moved& moved) {
  if (text.size() > kChunk / 4) return AddLarge(text);
  if (gaps_ >= kLeastGaps && gaps_ >= live_ / 2) Compact(moved);
  Chunk& chunk = Open(text.size());
  const Ref ref{first_ + chunks_.size() - 1, chunk.used, text.size(), chunk.records.size()};
  if (!text.empty()) std::memcpy(chunk.data.get() + chunk.used, text.data(), text.size());
  chunk.records.push_back(Placed{owner, chunk.used, text.size()});
  chunk.used += text.size();
  ++chunk.kept;
  live_ += text.size();
  return ref;
}

std::string_view RecordStore::Text(const Ref& ref) const {
  if (ref.chunk == kLarge) return {large_[ref.at].get(), ref.size};
  return {ChunkOf(ref.chunk).data.get() + ref.at, ref.size};
}

void RecordStore::Drop(const Ref& ref) {
  live_ -= ref.size;
  if (ref.chunk == kLarge) {
    large_[ref.at].reset();
    free_large_.push_back(ref.at);
    bytes_ -= ref.size;
    return;
  }
  Chunk& chunk = ChunkOf(ref.chunk);
  chunk.records[ref.placed].owner = kDropped;
  --chunk.kept;
  gaps_ += ref.size;
  // The chunk written now stays open; any other goes back once it holds none.
  if (chunk.kept == 0 && &chunk != &chunks_.back()) Release(chunk);
  while (chunks_.size() > 1 && chunks_.front().kept == 0) {
    Release(chunks_.front());
    chunks_.pop_front();
    ++first_;
  }
}

void RecordStore::Clear() {
  chunks_.clear();
  spare_.reset();
  large_.clear();
  free_large_.clear();
  first_ = 0;
  bytes_ = 0;
  live_ = 0;
  gaps_ = 0;
}

void RecordStore::Compact(const Moved& moved) {
  // Every kept record moves to the front, in the order written: into the
  // first chunk with room at the write point, which never passes the record
  // itself, so nothing is overwritten before it has moved.
  if (chunks_.empty()) return;
  std::vector<std::vector<Placed>> written(chunks_.size());
  for (size_t i = 0; i < chunks_.size(); ++i) {
    written[i].swap(chunks_[i].records);
    chunks_[i].kept = 0;
  }
  size_t w = 0;
  size_t p = 0;
  for (size_t r = 0; r < written.size(); ++r) {
    for (const Placed& record : written[r]) {
      if (record.owner == kDropped) continue;
      while (chunks_[w].capacity - p < record.size) {
        chunks_[w].used = p;
        ++w;
        p = 0;
      }
      if (record.size > 0 && (w != r || p != record.at)) {
        std::memmove(chunks_[w].data.get() + p, chunks_[r].data.get() + record.at, record.size);
      }
      chunks_[w].records.push_back(Placed{record.owner, p, record.size});
      ++chunks_[w].kept;
      p += record.size;
    }
  }
  chunks_[w].used = p;
  // The chunks left without records go; those before the last are sealed.
  std::deque<Chunk> kept;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    if (chunks_[i].kept > 0 || i == w) {
      kept.push_back(std::move(chunks_[i]));
    } else {
      chunks_[i].used = 0;
      Release(chunks_[i]);
    }
  }
  chunks_.swap(kept);
  first_ = 0;
  gaps_ = 0;
  for (size_t i = 0; i + 1 < chunks_.size(); ++i) {
    gaps_ += chunks_[i].capacity - chunks_[i].used;
    chunks_[i].used = chunks_[i].capacity;
  }
  for (size_t i = 0; i < chunks_.size(); ++i) {
    const std::vector<Placed>& records = chunks_[i].records;
    for (size_t k = 0; k < records.size(); ++k) moved(records[k].owner, Ref{i, records[k].at, records[k].size, k});
  }
}

}  // namespace kafkaconsumer
