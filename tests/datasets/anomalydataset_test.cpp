// The anomaly dataset builder: which values each variable gets from the
// snapshots, how they are written, and the document around them.
#include "datasets/anomalydataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algoutils/json.h"
#include "datasets/trainingenvelopes.h"
#include "support/workdir.h"

namespace {

using namespace trainingtest;
using algoutils::OJson;

// Cases that only care about the variable list go through TrainingData(); those that fix spelling
// or spacing look at the raw document.
class AnomalyDatasetTest : public testsupport::WorkdirTest {
 protected:
  // The full documents expected in two tests below repeat these four values, so a change here has
  // to be made there too.
  static datasets::AnomalyDatasetHead Head() { return {"cons-1", "prod-1", "KJW-key", "127.0.0.1:9092"}; }
  // "TrainingData" of the document built from the envelope.
  static OJson TrainingData(const std::string& envelope, const std::string& variables) {
    auto built = datasets::parsejsonforanomaly(envelope, variables, Head());
    // ASSERT_TRUE needs a function that returns void, so the failure is only recorded here, and
    // the early return below keeps a failed result from being dereferenced.
    EXPECT_TRUE(built.ok());
    if (!built.ok()) return OJson();
    auto doc = algoutils::ParseJson(built->document);
    EXPECT_TRUE(doc.ok()) << built->document;
    if (!doc.ok()) return OJson();
    // The reported count has to match the entries really written, so a name without records is
    // left out of both: "a,missing" gives 1.
    EXPECT_EQ(built->variables, (*doc)["RowsAlignedData"][0]["TrainingData"].size());
    return (*doc)["RowsAlignedData"][0]["TrainingData"];
  }
};

// Text that is already a JSON number within the double range passes unchanged, trailing zeros
// included. "+5" and ".5" are respelled to be valid JSON. The remaining texts become strings, with
// spaces and commas turned into underscores. Nothing is trimmed first, so " 7 " ends as the string
// "_7_" and not as 7.
TEST_F(AnomalyDatasetTest, ValueTexts) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"1.5", "1.5"},
      {"2", "2"},
      {"-0.25", "-0.25"},
      {"1e3", "1e3"},
      {"20.000", "20.000"},
      {"-0.0", "-0.0"},
      {"1234567890123456789", "1234567890123456789"},  // beyond 2^53, exact
      {"89014103211118510720", "89014103211118510720"},  // beyond 2^64
      {"-9223372036854775809", "-9223372036854775809"},
      {"+5", "5"},  // not a JSON number as written
      {".5", "0.5"},
      {"abc", R"("abc")"},
      {"a,b c", R"("a_b_c")"},
      {" 7 ", R"("_7_")"},
      {"NaN", R"("NaN")"},
      {"Inf", R"("Inf")"},
      {"1e999", R"("1e999")"},
      {"1e400", R"("1e400")"},
      {"", R"("")"},
      {R"(say "hi")", R"("say_\"hi\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(datasets::AnomalyValueJson(c.text), c.json) << c.text;
}

// The numbers of the records reach the dataset with the text they came with.
TEST_F(AnomalyDatasetTest, RecordNumbersKeepTheirText) {
  const std::vector<std::string> numbers = {"89014103211118510720", "-9223372036854775809", "20.000",
                                            "-0.0", "1e3", "7"};
  const std::string env = OneSnapshot({Stream(Recs("topicid7_a", numbers))});
  auto built = datasets::parsejsonforanomaly(env, "topicid7_a", Head());
  ASSERT_TRUE(built.ok());
  // The raw text is searched because parsing the document could hide a change: read as a double,
  // 20.000 would lose its zeros.
  EXPECT_NE(built->document.find(R"("Values":[89014103211118510720,-9223372036854775809,20.000,-0.0,1e3,7])"),
            std::string::npos)
      << built->document;
  // Beyond the double range a number is no value to analyse: a text instead.
  auto huge = datasets::parsejsonforanomaly(OneSnapshot({Stream(Recs("topicid7_a", {R"("1e400")", "2"}))}),
                                         "topicid7_a", Head());
  // The envelope holds this value as a quoted string, since the JSON library refuses a bare 1e400.
  ASSERT_TRUE(huge.ok());
  EXPECT_NE(huge->document.find(R"("Values":["1e400",2])"), std::string::npos) << huge->document;
}

// Comparing the raw text also fixes the space after the first bracket. "rows" counts the text
// value along with the numbers, 3 here, while `variables` counts names.
TEST_F(AnomalyDatasetTest, DocumentKeepsItsHeadAndKeyOrder) {
  const std::string env = OneSnapshot({Stream(Recs("topicid7_a", {"1.5", R"("abc")", "2"}))});
  auto built = datasets::parsejsonforanomaly(env, "topicid7_a", Head());
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->document,
            R"({"RowsAlignedData":[ {"Consumerid":"cons-1","Producerid":"prod-1","Kafkakey":"KJW-key",)"
            R"("Hostport":"127.0.0.1:9092","TrainingData":[{"Independentvariable":"topicid7_a",)"
            R"("rows":3,"Values":[1.5,"abc",2]}]}]})");
  EXPECT_EQ(built->variables, 1u);
}

// Within one snapshot the first stream object with the name supplies all the values; across
// snapshots they are joined. Snapshot names sort as bytes, not as numbers: "topicid7_Dataset_0_10"
// comes before "topicid7_Dataset_0_9" because '1' is less than '9', so the 1 and 2 of a1 precede
// the 3 of a2 although the envelope lists a2 first.
TEST_F(AnomalyDatasetTest, VariablesAndSnapshots) {
  const std::string a1 = Stream(Recs("a", {"1", "2"}), "sa");
  const std::string a2 = Stream(Recs("a", {"3"}), "sa2");
  const std::string b1 = Stream(Recs("b", {R"("x y,z")"}), "sb");
  struct Case {
    const char* name;
    std::string envelope, variables, want;
  } cases[] = {
      {"one snapshot, two variables", OneSnapshot({a1, b1}), "a,b",
       R"([{"Independentvariable":"a","rows":2,"Values":[1,2]},)"
       R"({"Independentvariable":"b","rows":1,"Values":["x_y_z"]}])"},
      {"only the first stream object that has the name counts", OneSnapshot({a1, a2}), "a",
       R"([{"Independentvariable":"a","rows":2,"Values":[1,2]}])"},
      {"every snapshot is read, in byte order of its name",
       Envelope({{"topicid7_Dataset_0_9", {a2}}, {"topicid7_Dataset_0_10", {a1}}}), "a",
       R"([{"Independentvariable":"a","rows":3,"Values":[1,2,3]}])"},
      {"a stream object after another one keeps every snapshot's values",
       Envelope({{"s1", {b1, a1}}, {"s2", {b1, a2}}}), "a",
       R"([{"Independentvariable":"a","rows":3,"Values":[1,2,3]}])"},
      {"a name without records gets no entry", OneSnapshot({a1}), "a,missing",
       R"([{"Independentvariable":"a","rows":2,"Values":[1,2]}])"},
      {"a name twice gives two entries", OneSnapshot({a1}), "a,a",
       R"([{"Independentvariable":"a","rows":2,"Values":[1,2]},)"
       R"({"Independentvariable":"a","rows":2,"Values":[1,2]}])"},
      {"no records at all", OneSnapshot({}), "a", "[]"},
      {"an envelope that is not an object", "[1,2]", "a", "[]"},
      {"an envelope that is not JSON", "not json", "a", "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(algoutils::DumpJson(TrainingData(c.envelope, c.variables)), c.want) << c.name;
  }
}

// An unreadable envelope is not reported as an error: the result is ok, and only the zero in
// `variables` and the empty list show that nothing was found.
TEST_F(AnomalyDatasetTest, EmptyDocumentStillNamesItsHead) {
  auto built = datasets::parsejsonforanomaly("not json", "a", Head());
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->variables, 0u);
  EXPECT_EQ(built->document,
            R"({"RowsAlignedData":[ {"Consumerid":"cons-1","Producerid":"prod-1","Kafkakey":"KJW-key",)"
            R"("Hostport":"127.0.0.1:9092","TrainingData":[]}]})");
}

}  // namespace
