#pragma once
// What one request writes once per item of a list (the error of a topic that
// is refused, of a send that failed, a debug line per word): the first few
// are written in full, in the answer and the log, and the rest only counted,
// so that a request of many items writes a bounded answer and log:
// "... and 99,990 more".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace algoutils {

inline constexpr size_t kItemsShown = 10;

class ItemSummary {
 public:
  explicit ItemSummary(size_t shown = kItemsShown) : shown_(shown) {}

  // Counts one; true while it is one of the first `shown`, which the caller
  // writes in full. Safe from several threads.
  bool Take() { return count_.fetch_add(1, std::memory_order_relaxed) < shown_; }
  size_t count() const { return count_.load(std::memory_order_relaxed); }
  // The ones taken beyond the first `shown`.
  size_t hidden() const {
    const size_t n = count();
    return n > shown_ ? n - shown_ : 0;
  }
  // "... and 99,990 more" followed by " " and `what` when it is given; empty
  // when nothing was hidden.
  std::string More(std::string_view what = {}) const;

 private:
  size_t shown_;
  std::atomic<size_t> count_{0};
};

// Whether the lines a shared package prints for the item at `index` are
// quieted (log::QuietLines): those of the first kItemsShown items are
// written.
inline bool QuietItem(size_t index) { return index >= kItemsShown; }
// The line that says how many lines were quieted: "... and 2,970 more log
// lines of the items past the first 10"; empty for none.
std::string QuietedLines(size_t count);

// The number with "," between groups of three digits: 99,990.
std::string GroupedDigits(uint64_t n);

}  // namespace algoutils
