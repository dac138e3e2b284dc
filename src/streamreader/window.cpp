/*
 * Works out which offsets a partition read should ask for. DecideWindow starts from the rollback
 * window and, in last-commit mode, passes it with the stored offset to a rule such as
 * adjustoffsets, which slides it and lets the shared WindowCheck accept or postpone it. SettleRead
 * then turns the half-open window into an inclusive first and last offset, applying the message
 * cap and the oldest offset still held. The arithmetic keeps no state of its own; what lasts
 * between calls is the counter and previous end inside WindowCheck, guarded by its mutex.
 */
#include "streamreader/window.h"

#include <algorithm>

#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "kafkaconsumer/consumer.h"
#include "streamreader/logformat.h"

namespace streamreader {

namespace log = algoutils::log;

namespace {

const char* ModeText(bool nowindowoverlap) {
  return nowindowoverlap
             ? "NO OVERLAPPING SLIDING TIME WINDOW REQUIREMENT IS SET - SLIDING TIME WINDOWS WILL "
               "NOT OVERLAP."
             : "OVERLAPPING SLIDING TIME WINDOW IS NOT SET - SLIDING TIME WINDOWS MAY OVERLAP.";
}

}  // namespace

// With newest 100 and maxrows 10 this gives [89, 100), eleven offsets; with newest 5 the start is
// held at 0. An empty partition gives first equal to end, which DecideWindow takes as nothing to
// read.
Window RollbackWindow(int64_t newest, int64_t maxrows) {
  if (newest <= 0) return Window{0, newest};
  if (maxrows < 0) return Window{newest, newest};
  return Window{std::max<int64_t>(newest - maxrows - 1, 0), newest};
}

bool WindowCheck::Processed(int64_t size, int64_t maxrows, int64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++checks_;
  bool processed = size >= maxrows;
  // Full windows also raise the counter but do not reset it. From a fresh counter, a window of 3
  // offsets against maxrows 10 with an unchanged end is turned down five times and accepted on the
  // sixth check, after which counting starts again.
  if (!processed && checks_ > 5 && end == previous_end_) {
    checks_ = 0;
    processed = true;
  }
  // Stored after the comparison and on every call, so the next check compares with this one
  // whatever its outcome.
  previous_end_ = end;
  return processed;
}

int64_t WindowCheck::MAXROWSCHECK() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checks_;
}

int64_t WindowCheck::PREVMAINLASTOFFSET() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return previous_end_;
}

// The function-local static is built once, on first use, even when several threads arrive
// together.
WindowCheck& windowcheck() {
  static WindowCheck check;
  return check;
}

AdjustedWindow AdjustWindow(int64_t stored, Window rollback, int64_t maxrows,
                            bool nowindowoverlap, WindowCheck& check) {
  AdjustedWindow w{rollback.first, rollback.end, 0, 0};
  // Without a stored offset the rollback window stays whole, newest message
  // included; with one, the window continues right after it so that no
  // offset is skipped.
  if (stored >= 0 && (nowindowoverlap || stored < rollback.first)) {
    w.first = stored + 1;
    // Stored 40, rollback [89, 100) and maxrows 10 give [41, 51), a full window of older messages.
    // Stored 95 without overlap gives [96, 100), only 4 offsets, so the window check decides.
    w.end = std::min(rollback.end, w.first + std::max<int64_t>(maxrows, 0));
  }
  // A stored offset at or past the newest message puts the start at or beyond the end; the size is
  // then 0, not negative.
  w.size = std::max<int64_t>(w.end - w.first, 0);
  w.processed = check.Processed(w.size, maxrows, w.end) ? 1 : 0;
  return w;
}

// Each call counts as one check in the process-wide WindowCheck, so calling it again for the same
// partition can change the answer.
AdjustedWindow adjustoffsets(int64_t storedoffset, int64_t mainoffset, int64_t mainlastoffset,
                             int32_t partition, int64_t maxrows, const std::string& topic) {
  const bool nooverlap = algoutils::settings().NOWINDOWOVERLAP == "1";
  AdjustedWindow w = AdjustWindow(storedoffset, Window{mainoffset, mainlastoffset}, maxrows,
                                  nooverlap, windowcheck());
  const std::string mode = ModeText(nooverlap);
  if (w.processed == 1) {
    log::Info("adjustoffsets " + mode +
              Format(" Topic=%s: Previous sliding time window analysed in partition %d: "
                     "from_offset=%lld - to_offset=%lld. New Sliding window analysed in partition "
                     "%d:  from_offset=%lld - to_offset=%lld, MAXROWS=%lld, PREVIOUS STORED "
                     "OFFSET=%lld",
                     topic.c_str(), partition, LL(std::max<int64_t>(storedoffset - maxrows + 1, 0)),
                     LL(storedoffset), partition, LL(w.first), LL(w.end - 1), LL(maxrows),
                     LL(storedoffset)));
  } else {
    log::Info("adjustoffsets " + mode +
              Format("Topic=%s:Checking sliding window: from_offset=%lld - to_offset=%lld.  This "
                     "sliding window has a size of %lld and is NOT equal to USER WINDOW SIZE of "
                     "%lld. Will SKIP processing and check again.  If window remains less than "
                     "user window size it may be data is not flowing or you just have to wait...",
                     topic.c_str(), LL(w.first), LL(w.end - 1), LL(w.size), LL(maxrows)));
  }
  return w;
}

WindowSize checkwindowsize(const std::string& kafkacluster, const std::string& topic,
                           int64_t storedoffset, int64_t offset, int64_t maxrows) {
  if (algoutils::settings().NOWINDOWOVERLAP != "1") return WindowSize{1, -1};
  // The new messages are those after the stored last offset read.
  const int64_t size = offset - 1 - storedoffset;
  const bool full = size >= maxrows;
  log::Info("checkwindowsize Checking window size: " +
            Format("kafkacluster:%s,topic:%s,Storedoffset=%lld, currentoffset=%lld, maxrows=%lld. "
                   "The windowsize is: %lld",
                   kafkacluster.c_str(), topic.c_str(), LL(storedoffset), LL(offset), LL(maxrows),
                   LL(size)) +
            (full ? ", and its GOOD." : Format(", it needs to be %lld ", LL(maxrows))));
  return WindowSize{full ? 1 : 0, size};
}

SettledRead SettleRead(int64_t first, int64_t end, int64_t oldest, int32_t partition,
                       const std::string& maxconsumemessages, bool sliding) {
  int64_t last = end - 1;
  // A negative start means no usable window, so just the newest offset is asked for, or 0 when the
  // partition is empty.
  if (first <= -1) {
    last = std::max<int64_t>(end - 1, 0);
    first = last;
  } else if (first == 0) {
    last = end;  // a window from 0 is read up to the end offset itself
  } else if (first > last) {
    first = last;
  }
  if (!maxconsumemessages.empty()) {
    const int64_t cap = kafkaconsumer::ParseCap(maxconsumemessages, 0);
    // For [89, 100) and a cap of 5, a sliding window becomes 89 to 93 and a rollback window 95 to
    // 99.
    if (cap < end - first) {
      // The rollback window keeps its newest offsets; a sliding window keeps
      // its oldest, as the next one starts after the last offset read.
      if (sliding) {
        last = std::min(last, first + cap - 1);
      } else {
        first = end - cap;
      }
    }
    // A negative cap would push the start past the end; it is pulled back to the end.
    if (end - first < 0) first = end;
  }
  SettledRead r;
  r.line = Format("mainoffset=%lld, nextoffset=%lld, oldestoffset=%lld, partition=%d", LL(first),
                  LL(last + 1), LL(oldest), partition);
  // Comes after the cap so that no earlier step can move the start below the oldest offset again.
  // The logged line keeps the start from before this adjustment.
  if (first < oldest) {
    r.line += " - mainoffset < oldestoffset, it will be adjusted to  mainoffset = oldestoffset ";
    first = oldest;
  }
  r.first = first;
  r.last = last;
  return r;
}

PartitionWindow DecideWindow(const WindowInputs& in, const AdjustRule& adjust) {
  PartitionWindow out;
  Window w = RollbackWindow(in.newest, in.maxrows);
  if (w.first >= w.end) return out;
  out.first = w.first;
  out.end = w.end;
  out.size = in.maxrows;
  if (in.lastcommit) {
    AdjustedWindow a = adjust(in.stored, w);
    // An accepted window can still be empty, as when maxrows is 0 or a forced check finds no new
    // data. On this return `out` already holds the rollback bounds, so callers must test `read`
    // before using them.
    if (a.processed != 1 || a.first >= a.end) return out;
    out.first = a.first;
    out.end = a.end;
    out.size = a.size;
    out.sliding = in.stored >= 0;
  }
  out.read = true;
  return out;
}

}  // namespace streamreader
