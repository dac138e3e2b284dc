#include "streamreader/envelopeorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>

#include "streamreader/envelope.h"
#include "streamreader/fanout.h"

namespace streamreader {
namespace {

// A stream of a read with its partitions' records.
struct StreamCase {
  std::string name;
  int64_t lastoffset;
  int numpartitions;
  bool substream;
  std::vector<std::string> parts;
};

// The envelope built from the whole read at once, the way it was before
// it was written as the read goes.
std::string Built(const std::vector<StreamCase>& streams) {
  std::vector<PartedStream> results;
  for (const StreamCase& c : streams) {
    if (c.substream && !SubStreamMatched(c.name, c.parts)) continue;
    results.push_back({{c.name, c.lastoffset, "", c.numpartitions}, c.parts});
  }
  return BuildStreamEnvelope(std::move(results));
}

// The envelope written as the parts come in `arrival` order (indexes in
// envelope order), its objects joined by ",".
std::string Written(const std::vector<StreamCase>& streams, const std::vector<size_t>& arrival, int* numpartitions) {
  std::vector<EnvelopeOrder::Stream> described;
  std::vector<std::string> parts;
  for (const StreamCase& c : streams) {
    described.push_back({c.name, c.lastoffset, c.numpartitions, c.parts.size(), c.substream});
    parts.insert(parts.end(), c.parts.begin(), c.parts.end());
  }
  std::string out;
  size_t element = 0;
  EnvelopeOrder order(described, {}, [&](size_t e, std::string piece) {
    if (e != element) out += ',';
    element = e;
    out += piece;
  });
  for (size_t k : arrival) order.Put(k, parts[k]);
  order.Finish();
  EXPECT_EQ(order.held(), 0u);
  *numpartitions = order.numpartitions();
  return out;
}

TEST(EnvelopeOrderTest, WritesWhatTheWholeReadBuildsWhateverOrderThePartsComeIn) {
  const std::string a1 = R"({"Topic":"a","v":1},)", a2 = R"({"Topic":"a","v":2},{"Topic":"a","v":3},)";
  const std::string temp = R"({"Topic":"TopicID5_Temp","v":4},)", other = R"({"Topic":"topicid5_tem","v":5},)";
  const struct {
    const char* what;
    std::vector<StreamCase> streams;
  } cases[] = {
      {"no streams", {}},
      {"topics, some partitions without records",
       {{"a", 0, 3, false, {a1, "", a2}}, {"b", 0, 2, false, {"", ""}}, {"c \"q\"", 0, 1, false, {a1}}}},
      {"a topic without partitions, and a read option outside the table",
       {{"a", 0, 2, false, {a1, a2}}, {"gone", -1, -1, false, {}}, {"none", 0, -1, false, {}}}},
      {"a sub-stream matched in a later part only: the earlier one goes first",
       {{"topicid5_temp", 0, 3, true, {other, "", temp}}, {"topicid5_humidity", 0, 3, true, {other, "", ""}}}},
      {"sub-streams never matched, but the one every record belongs to",
       {{"topicid5_x", 0, 2, true, {"", ""}}, {"topicid-1001_x", 0, 2, true, {"", ""}},
        {"topicid5_temp", 0, 2, true, {temp, ""}}, {"topicid5_y", 0, 2, true, {other, a1}}}},
  };
  std::mt19937 random(7);
  for (const auto& c : cases) {
    size_t count = 0;
    for (const StreamCase& s : c.streams) count += s.parts.size();
    std::vector<size_t> arrival(count);
    std::iota(arrival.begin(), arrival.end(), 0);
    const std::string built = Built(c.streams);
    // Topics add up their partitions; sub-streams share their one topic's.
    int expected_partitions = -1;
    for (const StreamCase& s : c.streams) {
      if (s.substream && SubStreamMatched(s.name, s.parts)) expected_partitions = s.numpartitions;
      if (!s.substream && s.numpartitions >= 1) expected_partitions = std::max(expected_partitions, 0) + s.numpartitions;
    }
    for (int shuffle = 0; shuffle < 6; ++shuffle) {
      int numpartitions = 0;
      EXPECT_EQ(Written(c.streams, arrival, &numpartitions), built) << c.what;
      EXPECT_EQ(numpartitions, expected_partitions) << c.what;
      if (shuffle == 0) {
        std::reverse(arrival.begin(), arrival.end());
      } else {
        std::shuffle(arrival.begin(), arrival.end(), random);
      }
    }
  }
}

// Reads that take turns hold no more parts than they may read ahead, less
// the one written, whichever read ends first, and write every part once, in
// order: three parts ahead, set as such, or as the bytes three parts' reads
// take (their records, and as much again fetched).
TEST(EnvelopeOrderTest, HoldsOnlyThePartsAheadOfTheFirstUnwritten) {
  constexpr size_t kParts = 64;
  auto part = [](size_t k) { return std::string(999, 'r') + std::to_string(k % 10) + ","; };
  const size_t bytes = part(0).size();
  const struct {
    const char* what;
    EnvelopeOrder::Ahead ahead;
  } cases[] = {{"three parts", {3, 3}},
               {"the bytes of three parts", {1, kParts, 3 * bytes}},
               {"the bytes of three parts' reads", {1, kParts, 6 * bytes, bytes}}};
  for (const auto& c : cases) {
    std::vector<EnvelopeOrder::Stream> streams = {{"t", 0, 64, kParts, false}};
    std::string written;
    EnvelopeOrder order(streams, c.ahead, [&](size_t, std::string piece) { written += piece; });
    std::atomic<unsigned> seed{1};
    std::atomic<size_t> most_held{0};
    RunTasks(kParts, 8, [&](size_t k) {
      order.WaitTurn(k);
      std::minstd_rand wait(seed++);
      std::this_thread::sleep_for(std::chrono::microseconds(wait() % 500));
      const size_t held = order.Put(k, part(k));
      for (size_t seen = most_held; held > seen && !most_held.compare_exchange_weak(seen, held);) {
      }
    });
    order.Finish();
    EXPECT_LE(most_held, 2 * bytes) << c.what;
    EXPECT_EQ(order.held(), 0u);
    std::string expected = R"({"StreamTopicDetails":{"StreamTopic":"t","LastOffset":0,"TopicReads":[)";
    for (size_t k = 0; k < kParts; ++k) expected += (k ? "," : "") + part(k).substr(0, 1000);
    EXPECT_EQ(written, expected + "]}}") << c.what;
  }
}

// The part due goes out as it is read, before its read ends, while the parts
// behind it are read; those hold what they read meanwhile, and wait once the
// parts read ahead hold the bytes ahead in all.
TEST(EnvelopeOrderTest, ThePartDueGoesOutAsItIsReadAndThePartsBehindItWait) {
  constexpr size_t kParts = 6, kPieces = 20;
  auto piece = [](size_t k, size_t i) { return std::string(98, static_cast<char>('a' + k)) + std::to_string(i % 10) + ","; };
  const size_t bytes = piece(0, 0).size();
  std::vector<EnvelopeOrder::Stream> streams = {{"t", 0, 6, kParts, false}};
  std::mutex mutex;
  std::string written;
  EnvelopeOrder order(streams, {kParts, kParts, 5 * bytes}, [&](size_t, std::string p) {
    std::lock_guard<std::mutex> lock(mutex);
    written += p;
  });
  auto seen = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    return written.find(text) != std::string::npos;
  };
  std::atomic<size_t> most_held{0};
  std::atomic<bool> first_out_early{false};
  RunTasks(kParts, kParts, [&](size_t k) {
    order.WaitTurn(k);
    for (size_t i = 0; i < kPieces; ++i) {
      ASSERT_TRUE(order.Add(k, piece(k, i)));
      const size_t held = order.held();
      for (size_t was = most_held; held > was && !most_held.compare_exchange_weak(was, held);) {
      }
      if (k == 0 && i == 0) first_out_early = seen(piece(0, 0).substr(0, bytes - 1));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    order.Put(k, "");
  });
  order.Finish();
  EXPECT_TRUE(first_out_early) << "the part due held its records";
  // What a part adds past the bound before it waits: one piece each.
  EXPECT_LE(most_held, 5 * bytes + kParts * bytes);
  EXPECT_EQ(order.held(), 0u);
  std::string expected = R"({"StreamTopicDetails":{"StreamTopic":"t","LastOffset":0,"TopicReads":[)";
  for (size_t k = 0; k < kParts; ++k) {
    for (size_t i = 0; i < kPieces; ++i) expected += (k + i > 0 ? "," : "") + piece(k, i).substr(0, bytes - 1);
  }
  EXPECT_EQ(written, expected + "]}}");
}

// Before any part is written, how many are read at once follows from the
// records the first pieces brought per message read, times the messages a
// part reads at most: small parts side by side, large ones few at a time.
// Without a count (or without a most per part) the least are read. A part
// that keeps its records says as much with what it keeps, and the most it
// keeps bounds a part.
TEST(EnvelopeOrderTest, HowManyPartsAreReadBeforeOneIsWritten) {
  struct Case {
    const char* what;
    size_t messages;     // the most a part reads (0: not known)
    int64_t counted;     // messages the first piece was read from (0: not known)
    size_t expected;     // parts that may be read at once
    size_t kept_most = 0;  // the first part keeps its records, at most these; 0: hands them on
  };
  // The first piece: 1,000 bytes. Bytes ahead 50,000, nothing counted for reading.
  const Case cases[] = {
      {"small parts: 100 bytes a message, 100 a part", 100, 10, 5},
      {"parts too large for two: the least", 10000, 10, 2},
      {"parts that fit past the most: the most", 10, 10, 8},
      {"no most per part: the least", 0, 10, 2},
      {"no count with the piece: the least", 100, 0, 2},
      {"kept records: 100 bytes a record, 100 kept of 10,000 read", 10000, 10, 5, 100},
      {"kept records without a most read: 100 kept", 0, 10, 5, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<EnvelopeOrder::Stream> streams = {{"t", 0, 10, 10, false}};
    EnvelopeOrder::Ahead ahead{2, 8, 50000, 0, c.messages};
    EnvelopeOrder order(streams, ahead, [](size_t, std::string) {});
    order.WaitTurn(0);
    if (c.kept_most > 0) {
      ASSERT_TRUE(order.Keep(0, {1000, 1000, static_cast<size_t>(c.counted), c.kept_most}));
    } else {
      ASSERT_TRUE(order.Add(0, std::string(999, 'x') + ",", c.counted));
    }
    std::vector<std::future<void>> turns;
    for (size_t k = 1; k <= c.expected; ++k) {
      turns.push_back(std::async(std::launch::async, [&order, k] { order.WaitTurn(k); }));
    }
    for (size_t k = 1; k < c.expected; ++k) {
      EXPECT_EQ(turns[k - 1].wait_for(std::chrono::seconds(5)), std::future_status::ready) << "part " << k << " waits";
    }
    EXPECT_EQ(turns.back().wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "part " << c.expected << " was let in";
    for (size_t k = 0; k < 10; ++k) order.Put(k, "");
    for (auto& t : turns) t.get();
    order.Finish();
  }
}

// What a part keeps until its read ends counts as held: a part behind the
// one due waits while it and the others keep more than the bytes ahead, and
// goes on once the part due is written; what a part kept is held no more once
// its read ends.
TEST(EnvelopeOrderTest, WhatAPartKeepsHoldsUpThePartsBehind) {
  std::vector<EnvelopeOrder::Stream> streams = {{"t", 0, 3, 3, false}};
  std::string written;
  EnvelopeOrder order(streams, {3, 3, 10000}, [&](size_t, std::string piece) { written += piece; });
  for (size_t k = 0; k < 3; ++k) order.WaitTurn(k);
  // The part due keeps past the bytes ahead and goes on.
  ASSERT_TRUE(order.Keep(0, {20000, 19000, 100, 100}));
  EXPECT_EQ(order.held(), 20000u);
  auto behind = std::async(std::launch::async, [&] { return order.Keep(1, {4000, 3800, 20, 100}); });
  EXPECT_EQ(behind.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "a part behind kept more while the parts kept past the bytes ahead";
  order.Put(0, std::string(999, 'a') + ",");  // its kept records, written
  ASSERT_EQ(behind.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(behind.get());
  EXPECT_EQ(order.held(), 4000u);
  // Keeping less lets it go on too.
  ASSERT_TRUE(order.Keep(2, {100, 90, 1, 100}));
  order.Put(1, std::string(999, 'b') + ",");
  order.Put(2, std::string(999, 'c') + ",");
  order.Finish();
  EXPECT_EQ(order.held(), 0u);
  EXPECT_EQ(written, std::string(R"({"StreamTopicDetails":{"StreamTopic":"t","LastOffset":0,"TopicReads":[)") +
                         std::string(999, 'a') + "," + std::string(999, 'b') + "," + std::string(999, 'c') + "]}}");
}

// A taker that cannot take a piece ends the writing; reads still waiting
// for their turn go on instead of waiting for good.
TEST(EnvelopeOrderTest, ATakerThatFailsReleasesTheReadsWaiting) {
  std::vector<EnvelopeOrder::Stream> streams = {{"t", 0, 4, 4, false}};
  size_t pieces = 0;
  EnvelopeOrder order(streams, {1, 1}, [&](size_t, std::string) {
    if (++pieces == 2) throw std::runtime_error("no room");
  });
  order.Put(0, "{},");
  order.WaitTurn(3);  // would wait for good if the failure kept parts 1 and 2 due
  order.Put(3, "{},");
  order.Finish();
  EXPECT_EQ(pieces, 2u);
  EXPECT_EQ(order.held(), 0u);
}

}  // namespace
}  // namespace streamreader

namespace streamreader {
namespace {

// A clock the test moves by hand.
struct FakeClock {
  std::mutex mutex;
  EnvelopeOrder::Clock::time_point now{};
  EnvelopeOrder::Clock::time_point Now() {
    std::lock_guard<std::mutex> lock(mutex);
    return now;
  }
  void Pass(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex);
    now += d;
  }
};

// Whether WaitTurn(part) returns within a moment (it is let in); the wait
// is left behind otherwise, and ends when the order lets it in later.
bool LetIn(EnvelopeOrder& order, size_t part, std::vector<std::future<void>>& waiting) {
  waiting.push_back(std::async(std::launch::async, [&order, part] { order.WaitTurn(part); }));
  return waiting.back().wait_for(std::chrono::milliseconds(150)) == std::future_status::ready;
}

// Watching its taker, a read goes ahead as far as its bytes let it while the
// taker takes, before it took anything too; once a piece has waited for the
// taker longer than the patience, no part but the one due begins and the
// parts read ahead go on only within the bytes kept for a taker that takes
// nothing; as soon as it takes again, they all go on. What waits for the
// taker counts as held ahead.
TEST(EnvelopeOrderTest, AReadWatchingItsTakerHoldsBackOnlyWhileItTakesNothing) {
  FakeClock clock;
  constexpr size_t kParts = 12, kPiece = 1000;
  auto part = [](char c) { return std::string(kPiece - 1, c) + ","; };
  std::vector<EnvelopeOrder::Stream> streams = {{"t", 0, 12, kParts, false}};
  // Four parts at once, 20 pieces' bytes ahead; a part reads one message.
  EnvelopeOrder::Ahead ahead{1, 4, 20 * kPiece, 0, 1};
  ahead.watch_taker = true;
  ahead.least_bytes = kPiece / 2;
  ahead.patience = std::chrono::milliseconds(100);
  ahead.now = [&clock] { return clock.Now(); };
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool gate_open = true;
  std::string out;
  EnvelopeOrder order(streams, ahead, [&](size_t, std::string piece) {
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_cv.wait(lock, [&] { return gate_open; });
    out += piece;
  });
  auto open_gate = [&](bool open) {
    {
      std::lock_guard<std::mutex> lock(gate_mutex);
      gate_open = open;
    }
    gate_cv.notify_all();
  };
  std::vector<std::future<void>> waiting;
  order.WaitTurn(0);
  // Its first records say how large a part is: four parts go at once.
  ASSERT_TRUE(order.Add(0, part('a'), 1));
  for (size_t k = 1; k < 4; ++k) EXPECT_TRUE(LetIn(order, k, waiting)) << "part " << k << " waited for the taker";
  EXPECT_FALSE(LetIn(order, 4, waiting)) << "more parts than the most at once";

  // The taker stops inside a piece of part 0. A piece that waited less than
  // the patience does not hold anything back: part 4 goes once part 0 is in.
  open_gate(false);
  auto stuck = std::async(std::launch::async, [&] { order.Put(0, part('b')); });
  ASSERT_EQ(stuck.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout) << "the taker took it";
  EXPECT_EQ(waiting.back().wait_for(std::chrono::seconds(5)), std::future_status::ready) << "part 4 waited";
  // Past the patience: parts 1 and 2 end, the count lets parts 5 and 6 in,
  // but they wait, and so does a part read ahead that would hold more.
  clock.Pass(std::chrono::milliseconds(101));
  order.Put(1, part('c'));
  order.Put(2, part('d'));
  EXPECT_FALSE(LetIn(order, 5, waiting)) << "a part began while the taker took nothing";
  auto more = std::async(std::launch::async, [&] { return order.Add(4, part('e'), 1); });
  EXPECT_EQ(more.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout)
      << "a part read ahead went on while the taker took nothing";

  // The taker takes again: everything goes on.
  open_gate(true);
  stuck.get();
  EXPECT_TRUE(more.get());
  for (auto& w : waiting) ASSERT_EQ(w.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  order.Put(3, part('f'));
  order.Put(4, "");
  for (size_t k = 5; k < kParts; ++k) {
    order.WaitTurn(k);
    order.Put(k, part(static_cast<char>('g' + k - 5)));
  }
  order.Finish();
  EXPECT_EQ(order.held(), 0u);
  std::string records;
  for (char c : std::string("abcdfe") + "ghijklm") records += std::string(kPiece - 1, c) + ",";
  records.pop_back();
  EXPECT_NE(out.find(records), std::string::npos) << "the records out of order";
}

// A part whose read ended (its fetch stopped) and that only hands over what
// it kept counts no fetch queue any more; while the part due does so, one
// part more begins. Parts of 10,000 bytes with as much fetched ahead fit
// twice in the bytes ahead.
TEST(EnvelopeOrderTest, WhileThePartDueHandsOverWhatItKeptOneMorePartBegins) {
  std::vector<EnvelopeOrder::Stream> streams = {{"t", 0, 6, 6, false}};
  EnvelopeOrder::Ahead ahead{1, 8, 50000, 10000, 100};
  EnvelopeOrder order(streams, ahead, [](size_t, std::string) {});
  order.WaitTurn(0);
  ASSERT_TRUE(order.Keep(0, {10000, 10000, 100, 100}));
  std::vector<std::future<void>> waiting;
  EXPECT_TRUE(LetIn(order, 1, waiting)) << "part 1 waited";
  EXPECT_FALSE(LetIn(order, 2, waiting)) << "more parts than fit";
  ASSERT_TRUE(order.Keep(0, {10000, 10000, 100, 100, true}));
  EXPECT_EQ(waiting.back().wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "part 2 waited while the part due only handed over what it kept";
  EXPECT_FALSE(LetIn(order, 3, waiting)) << "more than one part more";
  for (size_t k = 0; k < 6; ++k) order.Put(k, "");
  for (auto& w : waiting) w.get();
  order.Finish();
  EXPECT_EQ(order.held(), 0u);
}

// A part that keeps more than the most a read keeps of one partition ends
// the envelope: the stream being written is closed, so what was written is
// one valid text, nothing after it is written, why() names the partition and
// the limit, and the parts still reading are let go. So does a part that the
// budget of what all envelopes keep refuses to its client: past the total
// while another envelope keeps its part, or past the client's own share
// while another envelope of the same client keeps its part (one of another
// client does not count); why() then gives the budget's own refusal. What an
// envelope kept is given back as its parts end, or with the envelope.
TEST(EnvelopeOrderTest, APartThatKeepsPastTheBudgetEndsTheEnvelope) {
  using Refusal = algoutils::SharedBudget::Refusal;
  std::vector<EnvelopeOrder::Stream> streams = {{"t", 0, 3, 3, false}, {"u", 0, 1, 1, false}};
  const algoutils::ClientId reader{"a:10.0.0.1", false}, other_client{"a:10.0.0.2", false};
  struct Case {
    const char* what;
    size_t kept_most;
    algoutils::SharedBudget::Limits limits;
    algoutils::ClientId other;  // whose envelope keeps 4,000 bytes meanwhile
    Refusal refusal;            // kNone: past the most of one partition
  } cases[] = {
      {"one partition past its most", 5000, {1000000, 0, 0}, reader, Refusal::kNone},
      {"all envelopes past their total", 1000000, {8000, 0, 0}, other_client, Refusal::kTotal},
      {"the client past its share", 1000000, {1000000, 7000, 0}, reader, Refusal::kClientShare},
      {"past the room of clients without a token", 1000000, {1000000, 0, 992000}, other_client,
       Refusal::kKeptForVerified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    algoutils::SharedBudget budget("kept bytes", c.limits);
    EnvelopeOrder::Ahead ahead{4, 4};
    ahead.kept_most = c.kept_most;
    ahead.kept_in_all = &budget;
    ahead.client = c.other;
    EnvelopeOrder other({{"o", 0, 1, 1, false}}, ahead, [](size_t, std::string) {});
    ASSERT_TRUE(other.Keep(0, {4000, 4000, 10, 100}));
    ahead.client = reader;
    std::string written;
    EnvelopeOrder order(streams, ahead, [&](size_t, std::string piece) { written += piece; });
    for (size_t k = 0; k < 4; ++k) order.WaitTurn(k);
    ASSERT_TRUE(order.Keep(0, {3000, 3000, 3, 100}));
    order.Put(0, "{\"a\":1},");
    EXPECT_FALSE(order.Keep(1, {6000, 6000, 20, 100}));
    EXPECT_FALSE(order.Add(2, "{\"c\":1},"));
    order.Put(1, "{\"b\":1},");
    order.Put(2, "{\"c\":1},");
    order.Put(3, "{\"d\":1},");
    order.Finish();
    EXPECT_EQ(written, R"({"StreamTopicDetails":{"StreamTopic":"t","LastOffset":0,"TopicReads":[{"a":1}]}})");
    const std::string why = order.why();
    if (c.refusal == Refusal::kNone) {
      EXPECT_TRUE(why.starts_with("partition 1 of t: its newest 20 records take")) << why;
      EXPECT_NE(why.find(" MB"), std::string::npos) << why;
    } else {
      EXPECT_TRUE(why.starts_with("partition 1 of t: " + budget.RefusalText(c.refusal))) << why;
    }
    EXPECT_EQ(order.numpartitions(), 3);
    EXPECT_EQ(budget.Taken(), 4000u);
    EXPECT_EQ(budget.TakenBy(reader.key), c.other.key == reader.key ? 4000u : 0u);
  }
}

}  // namespace
}  // namespace streamreader
