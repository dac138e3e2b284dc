// Prediction input rows from a stream window, plain and array layouts.
#include "zento/prediction/predictinput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zento::prediction::gethyperinputdata;
using zento::prediction::gethyperinputdataarray;
using zento::prediction::IndependentSet;

// One stream object of plain records {"Topic":..,"hyperprediction":..}; the
// values are written as given (JSON text).
std::string Stream(const std::vector<std::pair<std::string, std::string>>& records) {
  // Values are pasted in unquoted, so a case can pass 7.50 as a number and "7.50" as a text and
  // see them treated differently.
  std::string reads;
  for (const auto& [topic, value] : records) {
    if (!reads.empty()) reads += ',';
    reads += R"({"Topic":")" + topic + R"(","hyperprediction":)" + value + "}";
  }
  // This is a single stream object. The cases add the enclosing brackets themselves, which lets
  // one input hold several of them.
  return R"({"StreamTopicDetails":{"StreamTopic":"s","LastOffset":1,"TopicReads":[)" + reads + "]}}";
}

// One array envelope with rows {"Topic":..,"hyperprediction":..}.
std::string Envelope(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string list;
  for (const auto& [topic, value] : rows) {
    if (!list.empty()) list += ',';
    list += R"({"Topic":")" + topic + R"(","hyperprediction":)" + value + "}";
  }
  return R"({"Topic":"t_array_1","Topicid":3,"Row":[)" + list + "]}";
}

// Puts array envelopes where Stream puts plain records, so the values lie one level deeper, in the
// "Row" list of each envelope.
std::string ArrayStream(const std::vector<std::string>& envelopes) {
  std::string reads;
  for (const auto& e : envelopes) reads += (reads.empty() ? "" : ",") + e;
  return R"({"StreamTopicDetails":{"StreamTopic":"s","LastOffset":1,"TopicReads":[)" + reads + "]}}";
}

// A stream object of one variable's plain records written a minute apart,
// the value at minute m being m times `scale`, in the order of `minutes`: a
// window of several partitions comes partition by partition.
std::string TimedStream(const std::string& topic, const std::vector<int>& minutes, int scale) {
  std::string reads;
  for (int m : minutes) {
    if (!reads.empty()) reads += ',';
    // Times are in nanoseconds, so 60000000000 is one minute. Minute 3 with scale 10 gives the
    // value 30 at the start time plus 180000000000.
    reads += R"({"Topic":")" + topic + R"(","hyperprediction":)" + std::to_string(m * scale) +
             R"(,"Unixtime":)" + std::to_string(1141207200000000000LL + 60000000000LL * m) + "}";
  }
  return R"({"StreamTopicDetails":{"StreamTopic":"s","LastOffset":1,"TopicReads":[)" + reads + "]}}";
}

// One input and its expected outcome, used for both layouts. The first name in `fieldnames` is the
// dependent variable and has no column in `rows`.
struct InputCase {
  const char* name;
  std::string fieldnames;
  std::string input;  // the enclosed envelope
  // With 0 a topic must equal the whole variable name; with 1 the part after the topic id prefix
  // is enough.
  int64_t inprocess;
  // 1 when there are rows, 0 when there are none, whether data was missing or the input was not
  // JSON.
  int status;
  std::vector<std::string> rows;
};

// Runs a case through the reader of one layout. Rows are compared as text, so 7.5 and 7.50 are
// different results.
void Check(const InputCase& c, bool array) {
  SCOPED_TRACE(c.name);
  auto got = array ? gethyperinputdataarray(c.fieldnames, c.input, c.inprocess)
                   : gethyperinputdata(c.fieldnames, c.input, c.inprocess);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.rows, c.rows);
}

TEST(InputRowsTest, PlainRecords) {
  // In the first case "a" has four values and "b" three, so the fourth "a" is dropped. A quoted
  // "7.50" keeps its text, the number 7.50 becomes 7.5, and 0.0000001 must not turn into exponent
  // form. In the case of one moment, joining by position would pair 3 with 40; the times pair 1
  // with 10. One variable without numbers leaves no rows at all.
  const std::vector<InputCase> cases = {
      {"rows as long as the shortest column", "y,a,b",
       "[" + Stream({{"a", "1"}, {"b", "10"}, {"a", "2"}, {"b", "20"}, {"a", "3"}, {"b", "30"}, {"a", "4"}}) + "]",
       0, 1, {"1,10", "2,20", "3,30"}},
      {"numbers keep their text, non-numbers are skipped", "y,a",
       "[" + Stream({{"a", R"("7.50")"}, {"a", "7.50"}, {"a", R"("warm")"}, {"a", "true"},
                     {"a", R"("NaN")"}, {"a", R"("Inf")"}, {"a", "null"},
                     {"a", "12345678901234567890"}, {"a", "0.0000001"}}) + "]",
       0, 1, {"7.50", "7.5", "12345678901234567890", "0.0000001"}},
      {"names match whole, case included", "y,a",
       "[" + Stream({{"A", "1"}, {"xa", "2"}, {"a", "3"}}) + "]", 0, 1, {"3"}},
      {"a variable in two stream objects is one column in envelope order", "y,a,b",
       "[" + Stream({{"a", "1"}, {"b", "5"}}) + "," + Stream({{"a", "2"}, {"b", "6"}}) + "]", 0, 1,
       {"1,5", "2,6"}},
      {"a row takes the values of one moment, whatever partition they came from", "y,a,b",
       "[" + TimedStream("a", {3, 4, 5, 1, 2}, 1) + "," + TimedStream("b", {4, 5, 1, 2, 3}, 10) + "]", 0, 1,
       {"1,10", "2,20", "3,30", "4,40", "5,50"}},
      {"only the dependent variable", "y", "[" + Stream({{"y", "1"}}) + "]", 0, 0, {}},
      {"a variable without numbers", "y,a,b", "[" + Stream({{"a", "1"}, {"b", R"("x")"}}) + "]", 0, 0, {}},
      {"no data at all", "y,a", "[]", 0, 0, {}},
      {"not JSON", "y,a", "[{\"StreamTopicDetails\":", 0, 0, {}},
      {"suffix matching finds other topic ids", "topicid1_y,topicid1_x",
       "[" + Stream({{"topicid9_x", "4"}, {"topicid1_x", "5"}, {"topicid9_xx", "6"}}) + "]", 1, 1,
       {"4", "5"}},
      {"suffix matching: a name without _ matches whole", "y,x",
       "[" + Stream({{"x", "4"}, {"topicid1_x", "5"}}) + "]", 1, 1, {"4"}},
      {"exact matching ignores other topic ids", "topicid1_y,topicid1_x",
       "[" + Stream({{"topicid9_x", "4"}, {"topicid1_x", "5"}}) + "]", 0, 1, {"5"}},
  };
  for (const InputCase& c : cases) Check(c, false);
}

// Here an envelope is the unit of a row, so values are never paired across envelopes. If a
// variable is missing from an envelope or stands in it twice, that envelope is skipped and the
// others still give their rows.
TEST(InputRowsTest, ArrayEnvelopes) {
  const std::vector<InputCase> cases = {
      {"one row per envelope", "y,a,b",
       "[" + ArrayStream({Envelope({{"a", R"("12.5")"}, {"b", "3"}}), Envelope({{"a", "12.50"}, {"b", "4"}})}) + "]",
       0, 1, {"12.5,3", "12.5,4"}},
      {"an envelope without the row, or with two, gives nothing", "y,a",
       "[" + ArrayStream({Envelope({{"b", "1"}}), Envelope({{"a", "1"}, {"a", "2"}}), Envelope({{"a", R"("7.50")"}})}) + "]",
       0, 1, {"7.50"}},
      {"non-numbers are skipped", "y,a",
       "[" + ArrayStream({Envelope({{"a", R"("x")"}}), Envelope({{"a", "false"}})}) + "]", 0, 0, {}},
      {"suffix matching on rows", "topicid1_y,topicid1_a",
       "[" + ArrayStream({Envelope({{"topicid4_a", "2"}})}) + "]", 1, 1, {"2"}},
  };
  for (const InputCase& c : cases) Check(c, true);
}

// The first name, the dependent variable, is dropped, and then the prefix is cut from the
// remaining names.
TEST(InputRowsTest, IndependentSetDropsTheTopicIdPrefix) {
  // The cut ends at the first underscore, so topicid3_temp_in keeps its own underscore and becomes
  // temp_in.
  EXPECT_EQ(IndependentSet("topicid3_y,topicid3_temp_in,topicid3_load"), "temp_in,load");
  // The prefix is found by its form, not by a fixed width: two digits work as well as one.
  EXPECT_EQ(IndependentSet("topicid12_y,topicid12_temp_in,topicid12_load"), "temp_in,load");
  EXPECT_EQ(IndependentSet("y,temp,load"), "temp,load");
  // A negative id is a valid prefix too.
  EXPECT_EQ(IndependentSet("topicid-1001_y,topicid-1001_a"), "a");
  // Without a number between "topicid" and the underscore it is an ordinary name and stays whole.
  EXPECT_EQ(IndependentSet("y,topicidx_a,topicid_b"), "topicidx_a,topicid_b");
  // With the dependent variable alone, nothing is left and the result is empty.
  EXPECT_EQ(IndependentSet("y"), "");
}

}  // namespace
