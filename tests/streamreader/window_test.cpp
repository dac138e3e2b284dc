/*
 * Checks which offsets a partition read asks for, as pure arithmetic on offsets with no broker.
 * DecideWindow turns the end offset, the stored offset and the window size W into a window, and
 * SettleRead then applies the oldest offset and the consume cap. The tables compare the inclusive
 * range that comes out. Sliding cases also pass through AdjustWindow, whose WindowCheck carries
 * state from one decision to the next. A simulation finally chains many reads to show that no
 * offset is skipped.
 */
#include "streamreader/window.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "algoutils/settings.h"
#include "support/workdir.h"

namespace streamreader {
namespace {

// What the partition consumer is asked for: first and last offset, both read.
struct Asked {
  int64_t first;
  int64_t last;
  bool operator==(const Asked&) const = default;
};

// Gives no range when the window says not to read, so nullopt in the tables means that the
// partition is left alone, not that an empty range is asked for.
std::optional<Asked> Ask(const PartitionWindow& w, int64_t oldest,
                         const std::string& maxconsume = "") {
  if (!w.read) return std::nullopt;
  SettledRead s = SettleRead(w.first, w.end, oldest, 0, maxconsume, w.sliding);
  return Asked{s.first, s.last};
}

// The rollback window (no last-commit rows), settled as consumelinux settles it.
std::optional<Asked> Rollback(int64_t newest, int64_t oldest, int64_t maxrows,
                              const std::string& maxconsume = "") {
  // A stored offset of -1 stands for no row, and with sliding off no adjust callback is needed.
  // The start is newest - W - 1: 1000 - 100 - 1 = 899.
  PartitionWindow w = DecideWindow(WindowInputs{newest, -1, maxrows, false}, nullptr);
  return Ask(w, oldest, maxconsume);
}

TEST(WindowTest, RollbackWindows) {
  struct Case {
    const char* what;
    int64_t newest, oldest, maxrows;
    std::string maxconsume;
    std::optional<Asked> asked;
  };
  const Case cases[] = {
      {"the newest W + 1 offsets", 1000, 0, 100, "", Asked{899, 999}},
      {"fewer messages than W: up to the end offset", 50, 0, 100, "", Asked{0, 50}},
      {"only a message at offset 0", 1, 0, 100, "", Asked{0, 1}},
      {"empty partition", 0, 0, 100, "", std::nullopt},
      {"W = 0: the newest message", 5, 0, 0, "", Asked{4, 4}},
      {"W below 0: nothing", 5, 0, -1, "", std::nullopt},
      {"consume cap keeps the newest", 1000, 0, 100, "20", Asked{980, 999}},
      {"start clamped to the oldest offset", 1000, 950, 100, "", Asked{950, 999}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rollback(c.newest, c.oldest, c.maxrows, c.maxconsume), c.asked) << c.what;
  }
  // The logged line must give the start as it was before clamping, 899 and not 950. The double
  // space in the searched text is part of the message.
  SettledRead clamped = SettleRead(899, 1000, 950, 3, "", false);
  EXPECT_NE(clamped.line.find("it will be adjusted to  mainoffset = oldestoffset"),
            std::string::npos);
  EXPECT_NE(clamped.line.find("mainoffset=899, nextoffset=1000, oldestoffset=950, partition=3"),
            std::string::npos);
}

TEST(WindowTest, SlidingWindows) {
  struct Case {
    const char* what;
    bool nooverlap;
    int64_t stored, newest;
    std::optional<Asked> asked;
  };
  // With 800 stored, an end offset of 950 leaves 149 unread offsets, so W = 100 of them are taken,
  // 801 to 900. At 850 only 49 are unread and the read waits. In the last row the rollback window
  // would start at 899 and skip 501 to 898, hence the catch-up from 501.
  const Case cases[] = {
      {"no row yet: the whole rollback window", true, -1, 1000, Asked{899, 999}},
      {"continues after the stored offset, W long", true, 800, 950, Asked{801, 900}},
      {"short window waits", true, 800, 850, std::nullopt},
      {"overlap allowed, stored inside: rollback window", false, 950, 1000, Asked{899, 999}},
      {"overlap allowed, stored before: catches up", false, 500, 1000, Asked{501, 600}},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that checks counted in one row cannot force a short window in
    // another.
    WindowCheck check;
    PartitionWindow w =
        DecideWindow(WindowInputs{c.newest, c.stored, 100, true}, [&](int64_t s, Window r) {
          return AdjustWindow(s, r, 100, c.nooverlap, check);
        });
    EXPECT_EQ(Ask(w, 0), c.asked) << c.what;
  }
  // The consume cap never moves a sliding window's start past unread offsets.
  WindowCheck check;
  // Capping at 20 shortens the end here, 801 to 820; keeping the newest 20, as a rollback read
  // does, would lose the offsets before them.
  PartitionWindow w = DecideWindow(WindowInputs{950, 800, 100, true}, [&](int64_t s, Window r) {
    return AdjustWindow(s, r, 100, true, check);
  });
  EXPECT_EQ(Ask(w, 0, "20"), (Asked{801, 820}));
}

TEST(WindowTest, ShortWindowIsForcedAtTheSixthCheckWithoutNewData) {
  WindowCheck check;
  // Shares one WindowCheck between all calls, since the count of checks is what is under test.
  auto decide = [&](int64_t newest) {
    return DecideWindow(WindowInputs{newest, 800, 100, true}, [&](int64_t s, Window r) {
      return AdjustWindow(s, r, 100, true, check);
    });
  };
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(decide(850).read) << "check " << i;
  EXPECT_EQ(Ask(decide(850), 0), (Asked{801, 849}));
  EXPECT_EQ(check.MAXROWSCHECK(), 0);
  // New data between checks keeps a short window waiting.
  for (int64_t newest = 851; newest < 860; ++newest) EXPECT_FALSE(decide(newest).read);
}

// A partition that keeps receiving messages, read again and again; after each
// read the last offset actually read is stored, as the reader does.
std::map<int64_t, int> Simulate(bool nooverlap, const std::vector<int64_t>& bursts) {
  WindowCheck check;
  std::map<int64_t, int> reads;
  int64_t newest = 0;
  int64_t stored = -1;
  for (int64_t burst : bursts) {
    newest += burst;
    if (newest == 0 || stored == newest - 1) continue;  // nothing new
    PartitionWindow w =
        DecideWindow(WindowInputs{newest, stored, 100, true}, [&](int64_t s, Window r) {
          return AdjustWindow(s, r, 100, nooverlap, check);
        });
    auto asked = Ask(w, 0);
    if (!asked) continue;
    // A window may ask for the end offset itself, as 0 to 50 for 50 messages. Storing that would
    // mark a message as read before it exists.
    const int64_t last = std::min(asked->last, newest - 1);  // the partition ends there
    for (int64_t o = asked->first; o <= last; ++o) ++reads[o];
    stored = last;
  }
  return reads;
}

TEST(WindowTest, SlidingWindowsNeitherSkipNorRereadOffsets) {
  const std::vector<int64_t> bursts = {150, 30, 0, 0, 0, 0, 0, 0, 250, 7, 0, 0, 0,
                                       0,   0,  0, 0, 1, 0, 0, 0, 0, 0, 0, 320, 0, 0};
  int64_t total = 0;
  for (int64_t b : bursts) total += b;
  // The first window starts at the rollback window of the first read.
  const int64_t start = 150 - 100 - 1;
  // Offsets 0 to 48 precede the first window, 150 - 100 - 1 = 49, and are not expected. Rereading
  // is accepted only when overlap is allowed, so the exact count is checked just without it.
  for (bool nooverlap : {true, false}) {
    // Later bursts arrive before the reads catch up, so keep reading.
    std::vector<int64_t> more = bursts;
    more.insert(more.end(), 60, 0);
    std::map<int64_t, int> reads = Simulate(nooverlap, more);
    for (int64_t o = start; o < total; ++o) {
      ASSERT_TRUE(reads.count(o) == 1) << "offset " << o << " never read, overlap " << !nooverlap;
      if (nooverlap) {
        EXPECT_EQ(reads[o], 1) << "offset " << o << " read twice";
      }
    }
    EXPECT_EQ(reads.begin()->first, start);
  }
}

TEST(WindowTest, WindowSizeCheckOnlyWithoutOverlap) {
  testsupport::TempWorkdir dir;
  algoutils::PublishSettings(algoutils::Settings{});
  EXPECT_EQ(checkwindowsize("c", "t", 800, 850, 100).flag, 1);
  algoutils::UpdateSettings([](algoutils::Settings& s) { s.NOWINDOWOVERLAP = "1"; });
  WindowSize short_window = checkwindowsize("c", "t", 800, 850, 100);
  EXPECT_EQ(short_window.flag, 0);
  // Unread offsets lie strictly between the two: 850 - 800 - 1 = 49. An end of 901 gives exactly
  // 100, which is enough.
  EXPECT_EQ(short_window.size, 49);
  EXPECT_EQ(checkwindowsize("c", "t", 800, 901, 100).flag, 1);
  // Settings are shared by the process, so the defaults are put back for the tests that follow.
  algoutils::PublishSettings(algoutils::Settings{});
}

}  // namespace
}  // namespace streamreader
