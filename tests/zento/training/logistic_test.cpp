// Logistic labelling and class balancing: rule parsing, labels, the cases
// that train nothing, refused input, and synthetic rows that agree with their
// labels and stay whole through the shuffle.
#include "zento/training/logistic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "algoutils/clock.h"
#include "algoutils/listhelpers.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "zento/training/trainingerror.h"

namespace {

using zento::training::BoundsTable;
using zento::training::TrainingErrc;
using zento::training::formatforlogistic;
using Variables = std::vector<std::pair<std::string, std::vector<double>>>;

// Writes small logistic documents from plain columns, runs them through formatforlogistic and
// reads the outcome back. Values and LogisticDocument make the input, with `six` choosing six
// decimals over the short form, and Columns takes the aligned dataset apart again. Synthetic rows
// are random, so they are checked by working out each label afresh from the bounds, not against
// fixed numbers. The last test pins the generator and the clock instead and compares two whole
// documents.
std::string Values(const std::vector<double>& values, bool six) {
  std::string out;
  char buf[64];
  for (size_t i = 0; i < values.size(); ++i) {
    std::snprintf(buf, sizeof buf, six ? "%.6f" : "%g", values[i]);
    out += (i ? "," : "") + std::string(buf);
  }
  return out;
}

// A logistic document as the builder makes it: the placeholder dependent and
// the independents, six-decimal under "OriginalData", as read under
// "RowsAlignedData".
std::string LogisticDocument(const Variables& vars) {
  // Both lists hold the same variables; `original` adds the topic id and switches the values to
  // six decimals.
  auto list = [&](bool original) {
    std::string l = R"([ {"Consumerid":"StreamConsumer",)";
    if (original) l += R"("Topicid":3,)";
    l += R"("Producerid":"StreamProducer","Hostport":"h:9092","TrainingData":[)";
    l += R"({"Dependentvariable":"__placeholder","rows":0,"Values":[]})";
    // Each independent brings its own leading comma, which works because the dependent entry is
    // always written first.
    for (const auto& [name, values] : vars) {
      l += R"(,{"Independentvariable":")" + name + R"(","rows":)" + std::to_string(values.size()) +
           R"(,"Values":[)" + Values(values, original) + "]}";
    }
    return l + "]}]";
  };
  return R"({"OriginalData":)" + list(true) + R"(,"RowsAlignedData":)" + list(false) + "}";
}

// The names keep the order of the columns. Their number matters too: asking for more names than
// the document has variables yields no labels.
std::vector<std::string> Names(const Variables& vars) {
  std::vector<std::string> out;
  for (const auto& v : vars) out.push_back(v.first);
  return out;
}

// The aligned dataset's columns: the labels first, then each variable.
std::vector<std::vector<double>> Columns(const std::string& document) {
  auto doc = nlohmann::json::parse(document);
  std::vector<std::vector<double>> out;
  for (const auto& entry : doc["RowsAlignedData"][0]["TrainingData"]) {
    // A row count that disagrees with its values is reported here, for each test that reads
    // columns.
    EXPECT_EQ(entry["rows"].get<size_t>(), entry["Values"].size());
    out.push_back(entry["Values"].get<std::vector<double>>());
  }
  return out;
}

class LogisticTest : public testsupport::WorkdirTest {};

TEST_F(LogisticTest, RulesBecomeTheBoundsTable) {
  struct Case {
    // Colons separate the rules, "=" a name from its range and a comma the low bound from the
    // high. An "n" or "-n" leaves a side open, and "temp=-n,n" gives no entry at all. When a name
    // comes twice the later rule wins: "temp=5,n" then "temp=1,2" leaves 1 and 2. "a=b=c" and
    // "noequals" are dropped, while a value that is not a pair, such as "1,2,3", is kept as text.
    const char* rules;
    // Id 3 puts "topicid3_" before each bounded name and -999 puts nothing; "classification_name"
    // is never prefixed, and its value is lowercased.
    int64_t topicid;
    BoundsTable want;
  } cases[] = {
      {"temp=10,20:load=-n,5:classification_name=Failure", 3,
       {{"topicid3_temp_low", "10"}, {"topicid3_temp_high", "20"}, {"topicid3_load_low", "-99999"},
        {"topicid3_load_high", "5"}, {"classification_name", "failure"}}},
      {"  TEMP = -N , 30 : Speed=30, 40 ", -999,
       {{"temp_low", "-99999"}, {"temp_high", "30"}, {"speed_low", "30"}, {"speed_high", "40"}}},
      {"temp=-n,n", 3, {}},
      {"temp=5,n:temp=1,2", -999, {{"temp_low", "1"}, {"temp_high", "2"}}},
      {"mode=fast:a=b=c:noequals:range=1,2,3", -999, {{"mode", "fast"}, {"range", "1,2,3"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zento::training::ParseProcessLogic(c.rules, c.topicid), c.want) << c.rules;
  }
}

TEST_F(LogisticTest, BalancedLabelsAreWrittenAndTheRestKept) {
  // A row is labelled 1 only if every bound holds. Here (12,1), (20,2) and (10,5) pass, the last
  // two sitting on a bound. Rows (3,3) and (25,4) fail on temp and (11,9) fails on load, so the
  // labels are 1,1,0,0,1,0 and the order stays.
  const Variables vars = {{"topicid3_temp", {12, 20, 3, 25, 10, 11}},
                          {"topicid3_load", {1, 2, 3, 4, 5, 9}}};
  auto out = formatforlogistic(LogisticDocument(vars),
                               "temp=10,20:load=-n,5:classification_name=Failure", 3, "",
                               Names(vars));
  ASSERT_TRUE(out.ok()) << out.error().text;
  EXPECT_EQ(out->status, 1);
  // Bounds include their ends; three ones and three zeros need no synthetic rows.
  EXPECT_EQ(out->document,
            R"({"OriginalData":[{"Consumerid":"StreamConsumer","Topicid":3,)"
            R"("Producerid":"StreamProducer","Hostport":"h:9092","TrainingData":[)"
            R"({"Dependentvariable":"failure","rows":0,"Values":[]},)"
            R"({"Independentvariable":"topicid3_temp","rows":6,)"
            R"("Values":[12.000000,20.000000,3.000000,25.000000,10.000000,11.000000]},)"
            R"({"Independentvariable":"topicid3_load","rows":6,)"
            R"("Values":[1.000000,2.000000,3.000000,4.000000,5.000000,9.000000]}]}],)"
            R"("RowsAlignedData":[{"Consumerid":"StreamConsumer",)"
            R"("Producerid":"StreamProducer","Hostport":"h:9092","TrainingData":[)"
            R"({"Dependentvariable":"failure","rows":6,"Values":[1,1,0,0,1,0]},)"
            R"({"Independentvariable":"topicid3_temp","rows":6,"Values":[12,20,3,25,10,11]},)"
            R"({"Independentvariable":"topicid3_load","rows":6,"Values":[1,2,3,4,5,9]}]}]})");
}

TEST_F(LogisticTest, CasesThatWriteNoLabels) {
  const Variables vars = {{"topicid3_temp", {12, 20, 3}}, {"topicid3_load", {1, 2, 3}}};
  struct Case {
    const char* name;
    const char* rules;
    std::vector<std::string> names;
    const char* line;
  } cases[] = {
      {"only an unbounded rule", "temp=-n,n:classification_name=ok", Names(vars),
       "Training dataset is empty"},
      {"rules for other variables", "speed=1,2", Names(vars), "Training dataset is empty"},
      {"more names asked than the data holds", "temp=10,20",
       {"topicid3_temp", "topicid3_load", "topicid3_rpm"},
       "Independent variable count does not match user model Data Count=2 User model count=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, because two cases expect the same line and an earlier one must
    // not satisfy a later check.
    testsupport::LogCapture logs;
    auto out = formatforlogistic(LogisticDocument(vars), c.rules, 3, "", c.names);
    ASSERT_TRUE(out.ok()) << out.error().text;
    // Having nothing to label is no error: the result is ok with status 0, and the reason appears
    // only in the log.
    EXPECT_EQ(out->status, 0);
    EXPECT_TRUE(logs.Contains(c.line));
    EXPECT_NE(out->document.find("\"rows\":0,\"Values\":[]"), std::string::npos);
  }
  auto named = formatforlogistic(LogisticDocument(vars), "temp=-n,n:classification_name=ok", 3, "",
                                 Names(vars));
  // The class name replaces the placeholder even when no labels are written.
  EXPECT_EQ(named->document.find("__placeholder"), std::string::npos);
}

TEST_F(LogisticTest, RefusedInput) {
  struct Case {
    const char* name;
    std::string document;
    const char* rules;
    TrainingErrc code;
    std::string error;
  } cases[] = {
      {"a bound that is not a number", LogisticDocument({{"topicid3_temp", {1, 2}}}),
       "temp=ten,20", TrainingErrc::kBadProcessLogic, R"(ERROR:The process logic bound "ten" of topicid3_temp is not a number)"},
      {"a blank inside a bound", LogisticDocument({{"topicid3_temp", {1, 2}}}), "temp=3 0,40",
       TrainingErrc::kBadProcessLogic, R"(ERROR:The process logic bound "3 0" of topicid3_temp is not a number)"},
      {"bounded variables of unequal length",
       LogisticDocument({{"topicid3_temp", {1, 2, 3}}, {"topicid3_load", {1, 2}}}),
       "temp=1,2:load=1,2", TrainingErrc::kUnequalRows, "ERROR:The bounded variables hold unequal numbers of rows (3 and 2)"},
      {"an unbounded variable shorter than the labels",
       LogisticDocument({{"topicid3_temp", {1, 2, 3}}, {"topicid3_load", {1, 2}}}), "temp=1,2",
       TrainingErrc::kUnequalRows, "ERROR:Variable topicid3_load holds 2 values for 3 labels"},
      {"not a document", "[1,", "temp=1,2", TrainingErrc::kNotJson,
       "ERROR:Cannot parse training data: the document is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two names are asked for although the first two documents hold a single variable. A bad bound
    // must therefore be reported ahead of the count mismatch, which would have given ok with
    // status 0.
    auto out = formatforlogistic(c.document, c.rules, 3, "", {"topicid3_temp", "topicid3_load"});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, c.code);
    EXPECT_EQ(out.error().text, c.error);
  }
}

// Synthetic rows: counts per class, every row agreeing with its label under
// the rules, original rows still whole, and the range each class draws from.
TEST_F(LogisticTest, SyntheticRowsAgreeWithTheirLabels) {
  struct Bound {
    double low, high;  // +-1e300: open
  };
  struct Case {
    const char* name;
    const char* rules;
    // Entry k belongs to the k-th variable, so there must not be more bounds than variables.
    std::vector<Bound> bounds;
    Variables vars;
    // Limits the draws must stay within, ends included. For a lower bound of 10 the zeros lie from
    // 5 to 8, and for -10 from -20 to -12, so they fall below the bound whatever its sign. With
    // only an upper bound of -4 they lie above it, from -3.2 to 0.
    double one_low, one_high, zero_low, zero_high;  // ranges of the first variable's draws
  } cases[] = {
      {"both bounds given", "temp=10,20:load=-n,5", {{10, 20}, {-1e300, 5}},
       {{"topicid3_temp", {12, 15, 3, 25, 18, 11, 19, 14}}, {"topicid3_load", {1, 2, 3, 4, 5, 9, 0, 1}}},
       10, 20, 5, 8},
      {"lower bound below zero", "temp=-10,-2", {{-10, -2}},
       {{"topicid3_temp", {-5, -3, -12, -4, -9, -8}}}, -10, -2, -20, -12},
      {"open lower bound below zero", "temp=-n,-4", {{-1e300, -4}},
       {{"topicid3_temp", {-5, -30, -6, -2, -7, -8}}}, -30, -4, -3.2, 0},
      {"maximum under the lower bound", "temp=10,n", {{10, 1e300}},
       {{"topicid3_temp", {-20, -15, -9, -30, -6, -7}}}, 10, 20, 5, 8},
      {"every row inside", "temp=0.5,n", {{0.5, 1e300}},
       {{"topicid3_temp", {1, 2, 3, 4, 5, 6}}}, 0.5, 6.75, 0.25, 0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> original;
    for (const auto& v : c.vars) original.push_back(v.second);
    // Works out the label without the code under test: the first broken bound makes it 0, and a
    // value equal to a bound is inside.
    auto label_of = [&](const std::vector<double>& row) {
      for (size_t k = 0; k < c.bounds.size(); ++k) {
        if (row[k] < c.bounds[k].low || row[k] > c.bounds[k].high) return 0.0;
      }
      return 1.0;
    };
    std::vector<std::vector<double>> original_rows;  // label, then values
    double ones = 0;
    for (size_t i = 0; i < original[0].size(); ++i) {
      std::vector<double> row;
      for (const auto& col : original) row.push_back(col[i]);
      // The label is computed before it is put in front; afterwards row[k] would no longer line up
      // with bounds[k].
      row.insert(row.begin(), label_of(row));
      ones += row[0];
      original_rows.push_back(row);
    }
    const double zeros = static_cast<double>(original_rows.size()) - ones;

    auto out = formatforlogistic(LogisticDocument(c.vars), c.rules, 3, "", Names(c.vars));
    ASSERT_TRUE(out.ok()) << out.error().text;
    ASSERT_EQ(out->status, 1);
    auto columns = Columns(out->document);
    const size_t n = columns[0].size();
    // The larger class gains 150 rows, and the smaller gains 150 plus the size of the larger. The
    // first case starts with 5 ones and 3 zeros and ends with 155 and 158. Each case needs unequal
    // classes, since a balanced set gets no synthetic rows.
    EXPECT_EQ(std::count(columns[0].begin(), columns[0].end(), 1.0),
              ones > zeros ? ones + 150 : zeros + 150 + ones);
    EXPECT_EQ(std::count(columns[0].begin(), columns[0].end(), 0.0),
              ones > zeros ? zeros + ones + 150 : zeros + 150);
    // The columns are turned into rows, so that a shuffle which moved one column differently from
    // the others would be noticed.
    std::vector<std::vector<double>> rows(n);
    for (size_t i = 0; i < n; ++i) {
      for (const auto& col : columns) {
        ASSERT_EQ(col.size(), n);
        rows[i].push_back(col[i]);
      }
      std::vector<double> values(rows[i].begin() + 1, rows[i].end());
      EXPECT_EQ(rows[i][0], label_of(values)) << "row " << i;
    }
    // Every original row is still there, whole; the others are synthetic.
    for (const auto& row : original_rows) {
      // Each original row uses up one match, so repeated rows would need as many copies. Comparing
      // doubles exactly works because these short values are printed and parsed without loss.
      auto it = std::find(rows.begin(), rows.end(), row);
      // This has to stop the test, as erasing the end iterator is undefined.
      ASSERT_NE(it, rows.end());
      rows.erase(it);
    }
    for (const auto& row : rows) {
      const bool one = row[0] == 1;
      // Column 0 is the label, so row[1] is the first variable, the one the limits describe. Both
      // original and all other bounds were dealt with above.
      EXPECT_GE(row[1], one ? c.one_low : c.zero_low);
      EXPECT_LE(row[1], one ? c.one_high : c.zero_high);
    }
  }
}

// Every draw comes from the one process-wide generator: a fixed seed and a
// fixed clock (the shuffle reseeds from it) give the same rows every time.
TEST_F(LogisticTest, OneInjectableGeneratorMakesTheRows) {
  // Four rows lie within 10 to 20 and two outside. The imbalance is needed, since a balanced set
  // would draw no rows and the comparison would prove nothing.
  const Variables vars = {{"topicid3_temp", {12, 15, 3, 25, 18, 11}}};
  auto& clock = algoutils::SystemClock();
  // The clock is shared by the whole process, so the real one is kept and put back after the runs.
  const auto saved = clock.now;
  clock.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1741097109)); };
  std::string first, second;
  for (std::string* out : {&first, &second}) {
    // Seeded before each run, because the first run moves the generator on.
    algoutils::ProcessRandom().Seed(42);
    auto built = formatforlogistic(LogisticDocument(vars), "temp=10,20", 3, "", Names(vars));
    ASSERT_TRUE(built.ok()) << built.error().text;
    *out = built->document;
  }
  clock.now = saved;
  EXPECT_EQ(first, second);
}

}  // namespace
