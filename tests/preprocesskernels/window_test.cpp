// A window's records in the order of their times, whatever some of them
// lack: the lists each record fed move together.
#include "preprocesskernels/window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "preprocesskernels/preprocessfixture.h"

namespace {

using namespace preprocesstest;
using preprocesskernels::CollectArrayWindow;
using preprocesskernels::CollectWindow;
using preprocesskernels::InTimeOrder;
using preprocesskernels::RecordIndex;
using preprocesskernels::StreamWindow;
using Texts = std::vector<std::string>;
using Nanos = std::vector<int64_t>;

// A record of "pump" with a value, its minute after kT0 and a time stamp
// naming that minute; nothing of either without a minute.
OJson Reading(const char* value, std::optional<int64_t> minute) {
  return RecordJson({"pump", value, minute ? std::optional(kT0 + *minute * kMinute) : std::nullopt,
                     minute ? "m" + std::to_string(*minute) : "", ""});
}

// An array envelope of a topic id holding one row of "topicid5_temp"; no
// "Unixtime" without a minute.
OJson Envelope(int64_t topicid, const char* value, std::optional<int64_t> minute) {
  OJson e;
  e["Topic"] = "_array_";
  e["Topicid"] = topicid;
  e["TimeStamp"] = minute ? "m" + std::to_string(*minute) : "";
  if (minute) e["Unixtime"] = kT0 + *minute * kMinute;
  e["Row"] = OJson::array({{{"hyperprediction", value}, {"Topic", "topicid5_temp"}}});
  return e;
}

Nanos Minutes(std::initializer_list<int64_t> minutes) {
  Nanos out;
  for (int64_t m : minutes) out.push_back(kT0 + m * kMinute);
  return out;
}

std::vector<double> PairedMinutes(std::initializer_list<int64_t> minutes) {
  std::vector<double> out;
  for (int64_t t : Minutes(minutes)) out.push_back(static_cast<double>(t));
  return out;
}

TEST(WindowTimeOrder, RecordsWithATimeAreOrderedWhateverOthersLack) {
  struct Case {
    const char* name;
    std::vector<OJson> records;
    bool array;  // envelopes, read for topic id 5
    Texts values;
    Nanos times;
    Texts time_texts;
    std::vector<double> paired_values;
    std::vector<double> paired_times;
  };
  const Case cases[] = {
      {"one record without a time",
       {Reading("3", 3), Reading("9", std::nullopt), Reading("1", 1), Reading("2", 2)},
       false,
       {"9", "1", "2", "3"},
       Minutes({1, 2, 3}),
       {"", "m1", "m2", "m3"},
       {1, 2, 3},
       PairedMinutes({1, 2, 3})},
      {"equal times keep their read order",
       {Reading("b", 2), Reading("a", 1), Reading("c", 2), Reading("x", std::nullopt), Reading("y", std::nullopt)},
       false,
       {"x", "y", "a", "b", "c"},
       Minutes({1, 2, 2}),
       {"", "", "m1", "m2", "m2"},
       {},
       {}},
      {"no record with a time",
       {Reading("3", std::nullopt), Reading("1", std::nullopt), Reading("2", std::nullopt)},
       false,
       {"3", "1", "2"},
       {},
       {"", "", ""},
       {},
       {}},
      // Envelopes of several topic ids, as three partitions gave them: all
      // are ordered by their own time; those of topic id 5 give the times.
      {"envelopes of many topic ids",
       {Envelope(5, "4", 4), Envelope(9, "2", 2), Envelope(5, "1", 1), Envelope(7, "5", 5),
        Envelope(-999, "3", 3), Envelope(8, "0", std::nullopt)},
       true,
       {"0", "1", "2", "3", "4", "5"},
       Minutes({1, 4}),
       {"m1", "m4"},
       {1, 4},
       PairedMinutes({1, 4})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json document = Parse(DocumentText({Element(c.array ? "plant" : "pump", c.records)}));
    const RecordIndex records(document);
    const StreamWindow read =
        c.array ? CollectArrayWindow(records, "topicid5_temp", 5) : CollectWindow(records, "pump");
    StreamWindow ordered;
    const StreamWindow& w = InTimeOrder(read, ordered);
    EXPECT_EQ(w.value_texts, c.values);
    EXPECT_EQ(w.times, c.times);
    EXPECT_EQ(w.time_texts, c.time_texts);
    EXPECT_EQ(w.paired_values, c.paired_values);
    EXPECT_EQ(w.paired_times, c.paired_times);
    EXPECT_EQ(w.record_count, c.values.size());
  }
}

}  // namespace
