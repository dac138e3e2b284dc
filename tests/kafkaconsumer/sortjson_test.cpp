#include "kafkaconsumer/sortjson.h"
#include "kafkaconsumer/jsonscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kafkaconsumer {
namespace {

TEST(SortJsonarrayTest, Table) {
  struct Case {
    const char* name;
    std::string list;
    int maxitems;
    std::string expected;
  };
  const std::string five =
      R"({"Topic":"a","Unixtime":5},{"Topic":"a","Unixtime":1},{"Topic":"a","Unixtime":4},)"
      R"({"Topic":"a","Unixtime":2},{"Topic":"a","Unixtime":3},)";
  const Case cases[] = {
      {"NewestTwoOldestFirst", five, 2, R"({"Topic":"a","Unixtime":4},{"Topic":"a","Unixtime":5},)"},
      {"AllWhenFewer", R"({"Unixtime":2},{"Unixtime":1},)", 10, R"({"Unixtime":1},{"Unixtime":2},)"},
      // Nanosecond times that a double cannot tell apart stay ordered.
      {"ExactIntegers",
       R"({"Unixtime":1700000000000000002},{"Unixtime":1700000000000000001},)", 5,
       R"({"Unixtime":1700000000000000001},{"Unixtime":1700000000000000002},)"},
      // Records with the same time are all kept, in arrival order: equal
      // content at two offsets is two readings.
      {"EqualTimes", R"({"Unixtime":1,"v":"b"},{"Unixtime":1,"v":"a"},{"Unixtime":1,"v":"b"},)", 5,
       R"({"Unixtime":1,"v":"b"},{"Unixtime":1,"v":"a"},{"Unixtime":1,"v":"b"},)"},
      {"IdenticalWithoutTime", R"({"Topic":"t","v":5},{"Topic":"t","v":5},)", 5,
       R"({"Topic":"t","v":5},{"Topic":"t","v":5},)"},
      // Keys sorted, number texts kept, <>& escaped.
      {"Canonical", R"({"z":1.50,"a":"<&>","Unixtime":3, "m":[1e2 , true,null]},)", 1,
       R"({"Unixtime":3,"a":"\u003c\u0026\u003e","m":[1e2,true,null],"z":1.50},)"},
      // Missing, quoted or non-numeric times count as 0.
      {"MissingTime", R"({"Topic":"x","Unixtime":"9"},{"Topic":"y","Unixtime":-1},{"Topic":"z"},)", 5,
       R"({"Topic":"y","Unixtime":-1},{"Topic":"x","Unixtime":"9"},{"Topic":"z"},)"},
      {"Unchanged0", five, 0, five},
      {"UnchangedNoKeys", R"({"b":2},{"a":1},)", 1, R"({"b":2},{"a":1},)"},
      {"UnchangedEmpty", "", 3, ""},
      {"UnchangedInvalid", R"({"Unixtime":1},{"Unixtime":,)", 3, R"({"Unixtime":1},{"Unixtime":,)"},
      // Long plain stretches are skipped a word at a time: what ends them
      // must still be seen at any position.
      {"LongStrings", R"({"s":"abcdefghijklmnopqrstuvw<xyz","Unixtime":1,"t":"abcdefgh\u00e9ijklmnopq&r>"},)", 1,
       R"({"Unixtime":1,"s":"abcdefghijklmnopqrstuvw\u003cxyz","t":"abcdefgh)" "\xc3\xa9" R"(ijklmnopq\u0026r\u003e"},)"},
      {"NestedTimeNotKey", R"({"Unixtime":2},{"in":{"Unixtime":9},"Unixtime":1},)", 5,
       R"({"Unixtime":1,"in":{"Unixtime":9}},{"Unixtime":2},)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SortJsonarray(c.list, c.maxitems), c.expected) << c.name;
  }
}

TEST(SortJsonarrayTest, KeepsTheNewest500Of800) {
  std::string list;
  for (int i = 799; i >= 0; --i) list += R"({"Topic":"t","Unixtime":)" + std::to_string(i) + "},";
  std::string out = SortJsonarray(list, 500);
  const std::string oldest = R"({"Topic":"t","Unixtime":300},)";
  const std::string newest = R"({"Topic":"t","Unixtime":799},)";
  EXPECT_EQ(out.substr(0, oldest.size()), oldest);
  EXPECT_EQ(out.substr(out.size() - newest.size()), newest);
  EXPECT_EQ(out.size(), 500 * oldest.size());
}

// Records kept as they arrive give the list sorting the whole window gives,
// while never holding more than the cap.
TEST(NewestRecordsTest, SameListAsSortingTheWholeWindowHoldingNoMore) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    int maxitems;
    // A list without "Unixtime" and "Topic" is kept whole, as sorting leaves
    // it unchanged.
    bool bounded = true;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 800; ++i) {
    // Times out of order, some repeated.
    many.push_back(R"({"v":"record number )" + std::to_string(i) + R"(","Topic":"t","Unixtime":)" +
                   std::to_string((i * 7919) % 600) + "}");
  }
  const Case cases[] = {
      {"ManyCapped", many, 500},
      {"ManyUncapped", many, 1000},
      {"EqualTimesInArrivalOrder", {R"({"Unixtime":1,"v":"b"})", R"({"Unixtime":1,"v":"a"})", R"({"Unixtime":0})"}, 2},
      {"NoTimeNorTopicUnchanged", {R"({"b":2})", R"({"a":1})"}, 1, false},
      {"TimeFromTheThirdOn", {R"({"b":2})", R"({"a":1})", R"({"Unixtime":5,"c":3})", R"({"Unixtime":4})"}, 3},
      {"MissingAndQuotedTimes", {R"({"Topic":"x","Unixtime":"9"})", R"({"Topic":"y","Unixtime":-1})", R"({"Topic":"z"})"}, 2},
      // Kept records are written again only when taken: spaces, key order,
      // escapes, an escaped time name, the last of two times, a nested time.
      {"WrittenAgain",
       {R"( {"Unixtime":3, "b":"<x>","a":{"Unixtime":99}} )", R"({"Unix\u0074ime":7,"Topic":"t"})",
        R"({"Unixtime":9,"Unixtime":2,"c":[1, 2.50,"\u00e9"]})", R"({"z":1,"Unixtime":5e0})"},
       3},
  };
  for (const Case& c : cases) {
    // Records read when added, and records checked beforehand (by the scan
    // that renders them) and read only if kept.
    NewestRecords newest(c.maxitems);
    NewestRecords checked(c.maxitems);
    std::string list;
    size_t most = 0;
    for (const std::string& r : c.records) {
      newest.Add(r);
      const JsonScan scan = ScanJson(r);
      ASSERT_TRUE(scan.valid) << r;
      checked.AddChecked(r, scan.unixtime);
      most = std::max({most, newest.held(), checked.held()});
      list += r + ",";
    }
    const std::string sorted = SortJsonarray(list, c.maxitems);
    EXPECT_EQ(newest.Take(), sorted) << c.name;
    EXPECT_EQ(checked.Take(), sorted) << c.name;
    if (c.bounded) {
      EXPECT_LE(most, static_cast<size_t>(c.maxitems)) << c.name;
    }
  }
}

// Records kept without the tail they share (the fields a read adds to each)
// make the same list as records kept whole, and hold less, their texts
// counted whole: the tail's own fields, which win over the message's fields
// of the same name, a record whose tail differs, one that gives no tail, and
// records written again past a piece as they are handed over.
TEST(NewestRecordsTest, RecordsKeptWithoutTheirSharedTailMakeTheSameList) {
  const std::string tail = R"(,"Generated":"2026-01-02T03:04:05.678+00:00","Partition":3})";
  std::vector<std::pair<std::string, size_t>> records;  // each with where its tail begins
  for (int i = 0; i < 3000; ++i) {
    const std::string time = std::to_string((i * 7919) % 2500);  // out of order, some repeated
    std::string head;
    switch (i % 4) {
      case 0: head = R"({"Unixtime":)" + time + R"(,"v":"x<y")"; break;
      case 1: head = R"({"z":[1, 2],"Unixtime":)" + time; break;
      case 2: head = R"({"Partition":9,"Unixtime":)" + time + R"(,"Generated":"old")"; break;
      default: head = R"({ "Topic" : "t", "Unixtime":)" + time; break;
    }
    head += R"(,"Offset":)" + std::to_string(i);
    if (i == 17) {
      records.emplace_back(head + R"(,"Generated":"other","Partition":3})", head.size());
    } else if (i == 18) {
      records.emplace_back(head + tail, 0);
    } else {
      records.emplace_back(head + tail, head.size());
    }
  }
  for (int maxitems : {1000, 3000}) {
    SCOPED_TRACE(maxitems);
    NewestRecords tailed(maxitems), whole(maxitems), handed(maxitems);
    std::string list;
    for (const auto& [record, at] : records) {
      const JsonScan scan = ScanJson(record);
      ASSERT_TRUE(scan.valid) << record;
      tailed.AddChecked(record, scan.unixtime, at);
      handed.AddChecked(record, scan.unixtime, at);
      whole.AddChecked(record, scan.unixtime);
      list += record + ",";
    }
    EXPECT_EQ(tailed.text_bytes(), whole.text_bytes());
    EXPECT_LT(tailed.held_bytes(), whole.held_bytes());
    const std::string sorted = SortJsonarray(list, maxitems);
    EXPECT_EQ(tailed.Take(), sorted);
    EXPECT_EQ(whole.Take(), sorted);
    std::string pieces;
    const std::string rest = handed.Take([&](std::string& piece) { pieces += piece; return true; }, 1000);
    EXPECT_EQ(pieces + rest, sorted);
  }
}

// The newest records whatever order their times come in, against a plain
// model: every record sorted by time (equal times in arrival order), the
// last `maxitems` of them. Rising times (equal ones among them) are kept far
// past the cap; then one comes too old to keep, or out of order and kept,
// wherever the oldest kept record then is.
TEST(NewestRecordsTest, KeepsTheNewestWhateverTheOrder) {
  std::vector<int> rising;
  for (int i = 0; i < 50; ++i) rising.push_back(1000 + i / 3);
  const std::pair<std::vector<int>, int> cases[] = {
      {rising, 7},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 10, 11}, 4},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 7, 12, 8, 3, 13}, 4},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 11}, 4},
      {{5, 3, 8, 8, 1, 9, 2, 7}, 5},
      {{3, 3, 3, 3, 3, 3}, 4},
      {{9, 8, 7, 6, 5, 4, 3}, 3},
  };
  for (const auto& [times, maxitems] : cases) {
    // Written as they come back (sorted keys, compact): the list is their texts.
    std::vector<std::pair<int, std::string>> records;
    for (int t : times) {
      records.emplace_back(t, R"({"Unixtime":)" + std::to_string(t) + R"(,"v":)" + std::to_string(records.size()) + "}");
    }
    std::vector<std::pair<int, std::string>> model = records;
    std::stable_sort(model.begin(), model.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string expected, list;
    for (size_t i = model.size() > static_cast<size_t>(maxitems) ? model.size() - static_cast<size_t>(maxitems) : 0;
         i < model.size(); ++i) {
      expected += model[i].second + ",";
    }
    for (const auto& [t, r] : records) list += r + ",";
    const std::string shown = ::testing::PrintToString(times);
    EXPECT_EQ(SortJsonarray(list, maxitems), expected) << shown;
    // Each keeper twice: taking the list leaves it as new. Taken in pieces,
    // the pieces and what is left make the same list, each piece within its
    // 24 bytes (or one record alone) and holding no room beyond its records.
    NewestRecords newest(maxitems);
    NewestRecords checked(maxitems);
    NewestRecords pieces(maxitems);
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [t, r] : records) {
        newest.Add(r);
        checked.AddChecked(r, std::to_string(t));
        pieces.Add(r);
      }
      EXPECT_EQ(newest.Take(), expected) << shown << " pass " << pass;
      EXPECT_EQ(checked.Take(), expected) << shown << " pass " << pass;
      std::string joined;
      const std::string rest = pieces.Take(
          [&](std::string& piece) {
            EXPECT_TRUE(piece.size() <= 24 || piece.find("},") == piece.size() - 2) << piece;
            EXPECT_EQ(piece.capacity(), piece.size()) << piece;
            joined += piece;
            return true;
          },
          24);
      EXPECT_EQ(joined + rest, expected) << shown << " pass " << pass;
    }
  }
}

// The kept records' store never holds much more than the records kept,
// whatever order the times come in (every record replacing the oldest, or
// most of them dropped at once), and is empty once the list is taken. With
// rising times it holds the kept records and a few chunks, not half again.
TEST(NewestRecordsTest, StoreHoldsLittleMoreThanTheKeptRecords) {
  constexpr int kKept = 2000;
  constexpr int kRead = 8001;
  constexpr size_t kRecordSize = 300;
  auto record = [](long long time) {
    std::string r = R"({"Topic":"t","Unixtime":)" + std::to_string(time) + R"(,"pad":")";
    return r + std::string(kRecordSize - r.size() - 2, 'x') + "\"}";
  };
  const std::pair<const char*, long long (*)(int)> orders[] = {
      {"Rising", [](int i) { return 1000000LL + i; }},
      {"Falling", [](int i) { return 1000000LL - i; }},
      {"Scattered", [](int i) { return 1000000LL + (i * 7919LL) % kRead; }},
  };
  for (const auto& [name, time] : orders) {
    for (bool checked : {false, true}) {
      NewestRecords newest(kKept);
      size_t most = 0;
      for (int i = 0; i < kRead; ++i) {
        const std::string r = record(time(i));
        if (checked) {
          newest.AddChecked(r, ScanJson(r).unixtime);
        } else {
          newest.Add(r);
        }
        const size_t kept = static_cast<size_t>(std::min(i + 1, kKept)) * kRecordSize;
        most = std::max(most, newest.held_bytes());
        // Besides the gaps (and the record dropped and the end sealed since
        // they were last closed), the chunk being written and one spare.
        const size_t bound = std::string_view(name) == "Rising"
                                 ? kept + 3 * RecordStore::kChunk
                                 : kept + kept / 2 + RecordStore::kLeastGaps + 2 * kRecordSize + 2 * RecordStore::kChunk;
        ASSERT_LE(newest.held_bytes(), bound)
            << name << (checked ? " checked" : "") << " after " << i + 1 << " records";
      }
      EXPECT_EQ(newest.Take().size(), kKept * (kRecordSize + 1)) << name;
      EXPECT_EQ(newest.held_bytes(), 0u) << name;
      EXPECT_GE(most, size_t{kKept} * kRecordSize) << name;
    }
  }
}

TEST(CanonicalJsonTest, StringsAndInvalidInput) {
  EXPECT_EQ(CanonicalJson(R"("a\u00e9\ud83d\ude00\n\u2028")"),
            "\"a\xc3\xa9\xf0\x9f\x98\x80\\n\\u2028\"");
  EXPECT_EQ(CanonicalJson(R"({"b":1,"a":2,"b":3})"), R"({"a":2,"b":3})");
  EXPECT_EQ(CanonicalJson("01"), "");
  EXPECT_EQ(CanonicalJson("[1,]"), "");
  EXPECT_EQ(CanonicalJson("{} x"), "");
}

// A record is written from its text in one go when its members read as
// they stand; the canonical form is the same as the one a list's object is
// written in, whatever the record holds.
TEST(CanonicalJsonTest, ARecordReadsAsAnObjectInAList) {
  const std::string records[] = {
      R"({"a":1,"b":"x","c":[true,false,null],"d":{"e":-0.5e+3,"f":{}}})",
      R"({"b":1,"a":2})",
      R"( { "b" : 1 , "a":[1, 2] } )",
      R"({"a":1,"b":2,"a":3})",
      R"({"b":{"d":1,"c":2},"a":0})",
      R"({"b":{"c":1,"c":2},"a":0})",
      R"({"b":{"c":[{"f":1,"e":2}]},"a":0})",
      R"({"b":[ 1],"a":0})",
      R"({"a<":1,"a":"x&y"})",
      R"({"\u0062":1,"a":"\u00e9","c":"\"q\""})",
      R"({"Unixtime":5,"Topic":"t","pad":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})",
      R"({})",
      R"({ })",
      R"({"abcdefghij":1,"abcdefghi":2,"abcdefghik":3})",
      R"({"a":1,})",
      R"({"a":01})",
      R"({"a" 1})",
      R"({"a":tru})",
      R"({"a":1)",
      R"({"a":"b)",
  };
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    const std::string alone = CanonicalJson(record);
    EXPECT_EQ(CanonicalJson("[" + record + "]"), alone.empty() ? "" : "[" + alone + "]");
  }
  EXPECT_EQ(CanonicalJson(records[1]), R"({"a":2,"b":1})");
  EXPECT_EQ(CanonicalJson(records[3]), R"({"a":3,"b":2})");
  EXPECT_EQ(CanonicalJson(records[4]), R"({"a":0,"b":{"c":2,"d":1}})");
  // Records made of random pieces: names that repeat or need escapes,
  // values of every kind, nested, with and without white space.
  std::mt19937 random(7);
  auto pick = [&](std::initializer_list<const char*> from) {
    return std::string(from.begin()[random() % from.size()]);
  };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const std::string space = random() % 4 == 0 ? " " : "";
    switch (depth > 2 ? random() % 3 : random() % 5) {
      case 0: return pick({"1", "-0.5", "2e3", "true", "null"});
      case 1: return pick({R"("x")", R"("a<b")", R"("\u00e9")", R"("q\"")", R"("")"});
      case 2: return space + pick({"0", "[]", "{}"}) + space;
      case 3: return "[" + value(depth + 1) + "," + space + value(depth + 1) + "]";
      default: {
        std::string object = "{";
        for (int n = static_cast<int>(random() % 4); n >= 0; --n) {
          object += pick({R"("b")", R"("a")", R"("ab")", R"("\u0061")", R"("b&")"}) + space + ":" + value(depth + 1);
          if (n > 0) object += ",";
        }
        return object + "}";
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    std::string record = value(0);
    if (record.find('{') != 0) record = "{\"v\":" + record + "}";
    SCOPED_TRACE(record);
    const std::string alone = CanonicalJson(record);
    ASSERT_FALSE(alone.empty());
    ASSERT_EQ(CanonicalJson("[" + record + "]"), "[" + alone + "]");
  }
}

// Literals are read many bytes at a time: a byte that needs attention is
// found wherever it falls, first, last or across the blocks read at once.
TEST(CanonicalJsonTest, ABytesMeaningDoesNotDependOnWhereItFalls) {
  struct Insert {
    std::string text;       // put into a literal of plain letters
    bool valid;             // the literal still reads
    std::string canonical;  // how the canonical form writes it (valid ones)
  };
  const Insert inserts[] = {
      {"\\n", true, "\\n"},
      {"\\u0041", true, "A"},
      {"\\\"", true, "\\\""},
      {"\"", false, ""},  // ends the literal early: text follows it
      {"\x01", false, ""},
      {"\x1f", false, ""},
      {" ", true, " "},
      {"\x7f", true, "\x7f"},
      {"\xc3\xa9", true, "\xc3\xa9"},
      {"\xff", false, ""},
      {"<", true, "\\u003c"},
      {">", true, "\\u003e"},
      {"&", true, "\\u0026"},
  };
  for (const Insert& insert : inserts) {
    for (size_t at = 0; at <= 40; ++at) {
      const std::string before(at, 'a');
      const std::string after(40 - at, 'b');
      const std::string text = "{\"k\":\"" + before + insert.text + after + "\"}";
      SCOPED_TRACE(testing::Message() << "at " << at << ": " << text);
      EXPECT_EQ(ScanJson(text).valid, insert.valid);
      if (insert.text == "\xff") continue;  // the canonical writer mends bad UTF-8
      EXPECT_EQ(CanonicalJson(text),
                insert.valid ? "{\"k\":\"" + before + insert.canonical + after + "\"}" : "");
    }
  }
}

}  // namespace
}  // namespace kafkaconsumer
