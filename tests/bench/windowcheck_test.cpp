// The benchmarks' check of a window read (bench/windowcheck.h): a read that
// gives each offset once with its message, in order, passes, whatever the
// pieces it comes in; a dropped, doubled, altered, stray or misplaced record
// and a broken envelope each fail it, since a benchmark would otherwise time
// a wrong result.
#include "windowcheck.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

// Two streams of two partitions, offsets 10 to 12 each.
std::vector<verdict::WindowStream> Streams() { return {{"alpha", 2, 10, 13}, {"beta", 2, 10, 13}}; }

// The value is partition * 100 + offset, so no two messages of a stream are alike: partition 1,
// offset 11 gives 111. The nested object and the brace inside a text would mislead a reader that
// finds the end of a record by counting braces without minding strings.
std::string Message(size_t stream, int32_t partition, int64_t offset) {
  return R"({"Topic":")" + Streams()[stream].name + R"(","nested":{"v":")" + std::to_string(partition * 100 + offset) +
         R"("},"note":"a } in a text"})";
}

// Drops the message's closing brace and appends the record's own fields in its place. The message
// must be an object with at least one field, or the added comma would break the JSON.
std::string Record(int32_t partition, int64_t offset, const std::string& message) {
  return message.substr(0, message.size() - 1) + R"(,"Offset":)" + std::to_string(offset) +
         R"(,"Consumerid":"StreamConsumer","Generated":"2026-03-01T10:00:00Z","Partition":)" +
         std::to_string(partition) + "}";
}

// Names one record by its place; the test cases move, drop or repeat keys and build the text from
// them afterwards.
struct Key {
  size_t stream;
  int32_t partition;
  int64_t offset;
};

// The records of each stream in envelope order.
std::vector<std::vector<Key>> Keys() {
  // Each stream gets six keys, partition by partition, so a key's index is partition * 3 + offset
  // - 10. The cases further down rely on this: index 4 is partition 1, offset 11.
  std::vector<std::vector<Key>> keys(2);
  for (size_t s = 0; s < 2; ++s) {
    for (int32_t p = 0; p < 2; ++p) {
      for (int64_t o = 10; o < 13; ++o) keys[s].push_back({s, p, o});
    }
  }
  return keys;
}

// A sorted read writes its records anew: the same fields, keys in order.
std::string Rewritten(const std::string& record) {
  // nlohmann::json keeps object keys sorted, so "Consumerid" moves to the front and "Offset" comes
  // before "Topic". A check that expects the message's bytes first would fail here.
  return nlohmann::json::parse(record).dump();
}

// The message function changes the message before the record's fields are added, and written
// changes the finished record. An empty function stands for no change.
std::string Envelope(const std::vector<std::vector<Key>>& keys,
                     const std::function<std::string(const Key&)>& message = {},
                     const std::function<std::string(const std::string&)>& written = {}) {
  std::string out;
  for (size_t s = 0; s < keys.size(); ++s) {
    if (s > 0) out += ",";
    // The name comes from the stream's first key, so that swapping two lists in a case swaps the
    // stream names with them. An empty list has no key and falls back on its position.
    out += R"({"StreamTopicDetails":{"StreamTopic":")" + Streams()[keys[s].empty() ? s : keys[s][0].stream].name +
           R"(","LastOffset":12,"TopicReads":[)";
    for (size_t i = 0; i < keys[s].size(); ++i) {
      const Key& k = keys[s][i];
      const std::string record =
          Record(k.partition, k.offset, message ? message(k) : Message(k.stream, k.partition, k.offset));
      out += (i > 0 ? "," : "") + (written ? written(record) : record);
    }
    out += "]}}";
  }
  return out;
}

// The verdict on `text` fed in pieces of `size` bytes (0: whole).
template <class Feed>
std::string Checked(const std::string& text, size_t size, Feed feed) {
  // The check gets Message as a function and works out the expected text for a record's stream,
  // partition and offset from it.
  verdict::WindowCheck check(Streams(), Message);
  // Without this line a size of 0 would never advance the loop. Adding 1 keeps the step above 0
  // for an empty text too.
  if (size == 0) size = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += size) feed(check, std::string_view(text).substr(at, size));
  return check.Verdict();
}

std::string EnvelopeVerdict(const std::string& text, size_t size) {
  return Checked(text, size, [](verdict::WindowCheck& c, std::string_view piece) { c.Envelope(piece); });
}

TEST(WindowCheck, EnvelopeFaultsFailWhateverThePieces) {
  const auto keys = Keys();
  const std::string whole = Envelope(keys);
  // Changes one digit in one record, 111 to 112, and keeps the length, so only a comparison of the
  // contents can notice it.
  auto altered = [](const Key& k) {
    std::string m = Message(k.stream, k.partition, k.offset);
    if (k.stream == 1 && k.partition == 1 && k.offset == 11) m.replace(m.find("111"), 3, "112");
    return m;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* says;  // part of the verdict; "" for a read that passes
  };
  // Works on a copy of the keys, so each case starts from the complete window.
  auto changed = [&](const std::function<void(std::vector<std::vector<Key>>&)>& change) {
    auto k = keys;
    change(k);
    return Envelope(k);
  };
  // The indices follow the order of Keys(): swapping 0 and 3 exchanges the first records of the
  // two partitions, and swapping 0 and 1 exchanges two offsets within one. Offset 13 lies outside
  // because the window's end is exclusive. The faults that leave the text unreadable must be told
  // from those that leave it valid but wrong, so each case names the part of the verdict it
  // expects.
  const Case cases[] = {
      {"whole", whole, ""},
      {"dropped", changed([](auto& k) { k[1].erase(k[1].begin() + 4); }), "1 missing"},
      {"doubled", changed([](auto& k) { k[0].insert(k[0].begin() + 2, k[0][2]); }), "1 more than once"},
      {"past the window", changed([](auto& k) { k[0].push_back({0, 1, 13}); }), "1 outside the window"},
      {"partitions out of order", changed([](auto& k) { std::swap(k[0][0], k[0][3]); }), "out of order"},
      {"offsets out of order", changed([](auto& k) { std::swap(k[1][0], k[1][1]); }), "out of order"},
      {"streams out of order", changed([](auto& k) { std::swap(k[0], k[1]); }), "out of order"},
      {"altered", Envelope(keys, altered), "1 with another message"},
      {"records written anew", Envelope(keys, {}, Rewritten), ""},
      {"altered, written anew", Envelope(keys, altered, Rewritten), "1 with another message"},
      {"cut short", whole.substr(0, whole.size() - 30), "not readable"},
      {"a stream not asked for", whole + R"(,{"StreamTopicDetails":{"StreamTopic":"gamma","LastOffset":1,"TopicReads":[]}})",
       "outside the window"},
      {"records without their comma", [&] {
         std::string t = whole;
         // The match begins at the brace that closes a record, so one further is the comma.
         t.erase(t.find("},{\"Topic\"") + 1, 1);
         return t;
       }(),
       "not readable"},
      {"streams without their comma", [&] {
         std::string t = whole;
         // The comma between two streams is the fourth character of the match, after the bracket
         // and two braces.
         t.erase(t.find("]}},{") + 3, 1);
         return t;
       }(),
       "not readable"},
      {"a record without its offset", [&] {
         std::string t = whole;
         // With its opening quote the search text cannot match "LastOffset" in the stream's head.
         // The misspelt key has the same length, so nothing else in the text moves.
         t.replace(t.find(R"("Offset")"), 8, R"("Offzet")");
         return t;
       }(),
       "not readable"},
  };
  for (const Case& c : cases) {
    // Single bytes split every key and number between two calls, while 7 and 64 cut at changing
    // places. The verdict must not depend on where a piece ends.
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{64}}) {
      const std::string got = EnvelopeVerdict(c.text, size);
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(size) + ": " + got);
      if (*c.says == '\0') {
        EXPECT_EQ(got, "");
      } else {
        EXPECT_NE(got.find(c.says), std::string::npos);
      }
    }
  }
}

TEST(WindowCheck, RecordListsAndKcatLinesOfEachStream) {
  // A record list each record followed by ",", partitions interleaved as
  // reads at once give them; kcat's "<partition>\t<offset>\t<message>" lines.
  std::string alpha, beta, alpha_lines, beta_lines;
  // The inner loop runs from partition 1 to 0, so the records alternate between partitions while
  // offsets rise within each. In an envelope that order would be a fault; for record lists and
  // kcat lines it passes.
  for (int64_t o = 10; o < 13; ++o) {
    for (int32_t p = 1; p >= 0; --p) {
      alpha += Record(p, o, Message(0, p, o)) + ",";
      beta += Record(p, o, Message(1, p, o)) + ",";
      alpha_lines += std::to_string(p) + "\t" + std::to_string(o) + "\t" + Message(0, p, o) + "\n";
      beta_lines += std::to_string(p) + "\t" + std::to_string(o) + "\t" + Message(1, p, o) + "\n";
    }
  }
  // The stream is named in each call because the pieces of the two lists are fed separately. A new
  // check is made for every run, since it gathers what it has seen until the verdict.
  auto lists = [](const std::string& a, const std::string& b, size_t size) {
    verdict::WindowCheck check(Streams(), Message);
    for (size_t at = 0; at < a.size(); at += size) check.Records(std::string_view(a).substr(at, size), "alpha");
    for (size_t at = 0; at < b.size(); at += size) check.Records(std::string_view(b).substr(at, size), "beta");
    return check.Verdict();
  };
  auto lines = [](const std::string& a, const std::string& b, size_t size) {
    verdict::WindowCheck check(Streams(), Message);
    for (size_t at = 0; at < a.size(); at += size) check.KcatLines(std::string_view(a).substr(at, size), "alpha");
    for (size_t at = 0; at < b.size(); at += size) check.KcatLines(std::string_view(b).substr(at, size), "beta");
    return check.Verdict();
  };
  // Partition 1, offset 10, with its line end. Appended again it is a double, and cut from the
  // front it leaves a gap.
  const std::string first_line = alpha_lines.substr(0, alpha_lines.find('\n') + 1);
  const std::string first_record = Record(1, 10, Message(0, 1, 10)) + ",";
  std::string altered_lines = beta_lines;
  // Alters one character in the first line of beta only, so exactly one message differs.
  altered_lines.replace(altered_lines.find("a } in"), 1, "b");
  for (size_t size : {size_t{1}, size_t{5}, size_t{100000}}) {
    SCOPED_TRACE("pieces of " + std::to_string(size));
    EXPECT_EQ(lists(alpha, beta, size), "");
    EXPECT_EQ(lines(alpha_lines, beta_lines, size), "");
    EXPECT_NE(lists(alpha + first_record, beta, size).find("1 more than once"), std::string::npos);
    EXPECT_NE(lines(alpha_lines + first_line, beta_lines, size).find("1 more than once"), std::string::npos);
    // Offset 13 is one past the window. It carries the message of offset 12, yet the verdict goes
    // by the offset.
    EXPECT_NE(lines(alpha_lines, beta_lines + "0\t13\t" + Message(1, 0, 12) + "\n", size).find("1 outside the window"),
              std::string::npos);
    EXPECT_NE(lines(alpha_lines.substr(first_line.size()), beta_lines, size).find("1 missing"), std::string::npos);
    EXPECT_NE(lines(alpha_lines, altered_lines, size).find("1 with another message"), std::string::npos);
    EXPECT_NE(lines(alpha_lines + "not a line\n", beta_lines, size).find("not readable"), std::string::npos);
    // Cutting three bytes takes the last record's partition number, its closing brace and the
    // comma, so the list ends within a record.
    EXPECT_NE(lists(alpha, beta.substr(0, beta.size() - 3), size).find("not readable"), std::string::npos);
  }
}

TEST(WindowCheck, SubStreamGivesOnlyItsOwnOffsets) {
  // One topic's offsets hold two sub-streams': even offsets the first's, odd
  // ones the second's.
  const std::vector<verdict::WindowStream> streams = {{"even", 1, 0, 6}, {"odd", 1, 0, 6}};
  // An empty text says that the offset does not belong to this stream. For "even", the stream at
  // position 0, offset 3 gives nothing, as 3 % 2 = 1.
  auto written = [](size_t stream, int32_t, int64_t offset) {
    return offset % 2 == static_cast<int64_t>(stream) ? R"({"v":)" + std::to_string(offset) + "}" : std::string();
  };
  auto envelope = [&](const std::vector<std::vector<int64_t>>& offsets) {
    std::string out;
    for (size_t s = 0; s < offsets.size(); ++s) {
      // One side has to be a std::string, as two character pointers cannot be added.
      out += (s > 0 ? "," : "") + std::string(R"({"StreamTopicDetails":{"StreamTopic":")") + streams[s].name +
             R"(","LastOffset":5,"TopicReads":[)";
      for (size_t i = 0; i < offsets[s].size(); ++i) {
        const int64_t o = offsets[s][i];
        out += (i > 0 ? "," : "") + Record(0, o, R"({"v":)" + std::to_string(o) + "}");
      }
      out += "]}}";
    }
    verdict::WindowCheck check(streams, written);
    check.Envelope(out);
    return check.Verdict();
  };
  // The odd offsets absent from "even" are not missing, since its function gives no message for
  // them.
  EXPECT_EQ(envelope({{0, 2, 4}, {1, 3, 5}}), "");
  // Offset 1 lies between 0 and 6 but belongs to the other sub-stream, so it counts as outside the
  // window of "even".
  EXPECT_NE(envelope({{0, 1, 2, 4}, {1, 3, 5}}).find("1 outside the window"), std::string::npos);
  // Offset 2 is one of the stream's own, so here the gap is reported.
  EXPECT_NE(envelope({{0, 4}, {1, 3, 5}}).find("1 missing"), std::string::npos);
}

}  // namespace

namespace {

TEST(SameMessages, EachStreamHoldsItsMessagesInOrder) {
  // Records without offsets (a sub-stream's whole messages): compared as
  // JSON values, so that a sorted read's records written anew pass.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"topicid5_a", {R"({"v":1,"t":"a"})", R"({"v":2,"t":"a"})"}}, {"topicid5_b", {R"({"v":3,"t":"b"})"}}};
  // The stream names are fixed and only the records vary, so "streams swapped" puts each stream's
  // records under the other's name.
  auto envelope = [](const std::string& a, const std::string& b) {
    return R"({"StreamTopicDetails":{"StreamTopic":"topicid5_a","LastOffset":2,"TopicReads":[)" + a +
           R"(]}},{"StreamTopicDetails":{"StreamTopic":"topicid5_b","LastOffset":2,"TopicReads":[)" + b + "]}}";
  };
  struct Case {
    const char* name;
    std::string envelope;
    bool passes;
  };
  // Key order does not matter but record order does: {"t":"a","v":1} equals {"v":1,"t":"a"}, while
  // the same two records exchanged fail. The last case is cut at 60 bytes, which ends inside the
  // first stream's head, before any record.
  const Case cases[] = {
      {"as written", envelope(R"({"v":1,"t":"a"},{"v":2,"t":"a"})", R"({"v":3,"t":"b"})"), true},
      {"written anew", envelope(R"({"t":"a","v":1},{"t":"a","v":2})", R"({"t":"b","v":3})"), true},
      {"dropped", envelope(R"({"v":1,"t":"a"})", R"({"v":3,"t":"b"})"), false},
      {"doubled", envelope(R"({"v":1,"t":"a"},{"v":1,"t":"a"},{"v":2,"t":"a"})", R"({"v":3,"t":"b"})"), false},
      {"altered", envelope(R"({"v":1,"t":"a"},{"v":2,"t":"x"})", R"({"v":3,"t":"b"})"), false},
      {"out of order", envelope(R"({"v":2,"t":"a"},{"v":1,"t":"a"})", R"({"v":3,"t":"b"})"), false},
      {"streams swapped", envelope(R"({"v":3,"t":"b"})", R"({"v":1,"t":"a"},{"v":2,"t":"a"})"), false},
      {"cut short", envelope(R"({"v":1,"t":"a"},{"v":2,"t":"a"})", R"({"v":3,"t":"b"})").substr(0, 60), false},
  };
  for (const Case& c : cases) {
    // An empty text means the envelope passed; otherwise the text is printed with the case that
    // failed.
    const std::string got = verdict::SameMessages(c.envelope, expected);
    EXPECT_EQ(got.empty(), c.passes) << c.name << ": " << got;
  }
}

}  // namespace
