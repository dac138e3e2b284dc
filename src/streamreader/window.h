#pragma once
// The offset-window rules of a partition read, as pure functions: the
// rollback window, the sliding window that continues after the last offset
// read (last-commit mode), the window check that forces a short window after
// a while, and the settling of the first and last offset handed to the
// partition consumer. Offsets: N is the partition's newest offset (the next
// message's), so the newest message is N - 1; windows are [first, end).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace streamreader {

// Process-wide window bookkeeping shared by every partition read.
// Window size of the latest processed partition read.
inline std::atomic<int64_t> GLOBALMAXROWS{0};
// Last offset (above 0) and partition of the latest partition read.
inline std::atomic<int64_t> MAINLASTOFFSET{0};
inline std::atomic<int32_t> MAINLASTPARTITION{0};

struct Window {
  int64_t first = 0;
  int64_t end = 0;  // one past the last offset of the window
};

// The newest W + 1 offsets: first = max(N - W - 1, 0), end = N (W below 0
// gives an empty window).
Window RollbackWindow(int64_t newest, int64_t maxrows);

// The window check of the sliding window: its counter (MAXROWSCHECK) and the
// end seen by the previous check (PREVMAINLASTOFFSET) change together under
// one lock. Shared by all partitions and topics.
class WindowCheck {
 public:
  // Counts one check. A full window is processed; a short one is processed
  // when more than five checks were counted since the last forced one and
  // its end equals the previous check's (no new data arrived).
  bool Processed(int64_t size, int64_t maxrows, int64_t end);
  int64_t MAXROWSCHECK() const;
  int64_t PREVMAINLASTOFFSET() const;

 private:
  mutable std::mutex mutex_;
  int64_t checks_ = 0;
  int64_t previous_end_ = 0;
};
// The process-wide window check.
WindowCheck& windowcheck();

struct AdjustedWindow {
  int64_t first = 0;
  int64_t end = 0;
  int processed = 0;
  int64_t size = 0;  // offsets in the window
};

// The sliding window for the stored last offset read S (-1: none). With
// NOWINDOWOVERLAP, or when S lies before the rollback window, the window
// starts at S + 1 and spans at most W offsets; otherwise the rollback window
// stays. Then the window check decides whether it is processed.
AdjustedWindow AdjustWindow(int64_t stored, Window rollback, int64_t maxrows,
                            bool nowindowoverlap, WindowCheck& check);
// The same with the process-wide settings and check, logging as the service does.
AdjustedWindow adjustoffsets(int64_t storedoffset, int64_t mainoffset, int64_t mainlastoffset,
                             int32_t partition, int64_t maxrows, const std::string& topic);

// Without NOWINDOWOVERLAP: (1, -1). With it: the new offsets after the stored
// last offset read S up to the newest N - 1, and 1 when they fill a window.
struct WindowSize {
  int flag = 1;
  int64_t size = -1;
};
WindowSize checkwindowsize(const std::string& kafkacluster, const std::string& topic,
                           int64_t storedoffset, int64_t offset, int64_t maxrows);

// The first and last offset (both read) that consumelinux asks for.
struct SettledRead {
  int64_t first = 0;
  int64_t last = 0;
  std::string line;  // "mainoffset=..., nextoffset=..., ..." with the clamp note
};
// `sliding`: the window continues after a stored offset, so a cap of
// MAXCONSUMEMESSAGES shortens it at its end instead of its start.
SettledRead SettleRead(int64_t first, int64_t end, int64_t oldest, int32_t partition,
                       const std::string& maxconsumemessages, bool sliding);

// What a partition read decides before it reads.
struct WindowInputs {
  int64_t newest = 0;
  int64_t stored = -1;  // last offset read, or -1
  int64_t maxrows = 0;
  bool lastcommit = false;  // WRITELASTCOMMIT "1"
};
struct PartitionWindow {
  bool read = false;
  int64_t first = 0;
  int64_t end = 0;
  int64_t size = 0;  // what GLOBALMAXROWS receives
  bool sliding = false;
};
// The rollback window, or in last-commit mode the window `adjust` (the
// sliding window rule) makes of the stored offset and the rollback window.
using AdjustRule = std::function<AdjustedWindow(int64_t stored, Window rollback)>;
PartitionWindow DecideWindow(const WindowInputs& in, const AdjustRule& adjust);

}  // namespace streamreader
