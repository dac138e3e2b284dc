// The training dataset builders over small envelopes: the document in both
// record layouts, transforms, padding, the checks that refuse a dataset, row
// realignment when counts differ, and the order of the snapshot walk.
#include "zento/training/datasetbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "algoutils/settings.h"
#include "datasets/trainingenvelopes.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "zento/training/trainingerror.h"

namespace {

using namespace trainingtest;
using zento::training::DatasetArgs;
using zento::training::TrainingErrc;
using zento::training::parsejsonfortraining;
using zento::training::parsejsonfortrainingarray;

// Plain dataset arguments that the cases adjust afterwards. The independents are one
// comma-separated string, so the default asks for two variables. The consumer, producer, host and
// topic number come back in the header of the built document, which is why full-text comparisons
// repeat them.
DatasetArgs Args(const std::string& independents = "topicid3_temp,topicid3_load") {
  DatasetArgs a;
  a.dependentvariable = "topicid3_power";
  a.independentvariables = independents;
  a.consumer = "StreamConsumer";
  a.producer = "StreamProducer";
  a.hostport = "127.0.0.1:9092";
  a.consumefrom = "joined";
  a.topicid = 3;
  return a;
}

// Consecutive integers as unquoted literals, which the records then carry as JSON numbers:
// Numbers(10, 5) gives 10, 11, 12, 13, 14. Quoted values such as "2.5" have to be written out by
// hand in a case.
std::vector<std::string> Numbers(int first, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(std::to_string(first + i));
  return out;
}

// Per entry of the member's first dataset: its name and values as numbers.
struct Entry {
  std::string name;
  // The count the document states, read from its own member and not derived from the values, so a
  // comparison of rows alone says nothing about how many values were listed.
  int64_t rows;
  std::vector<double> values;
};
// Reads a built document back through a JSON parser. A missing member makes at() throw, which
// fails the calling case, so asking for "OriginalData" also asserts that the document has that
// list. Entries keep the document's order: the dependent first, then the independents as they were
// requested.
std::vector<Entry> Entries(const std::string& document, const std::string& member) {
  auto doc = nlohmann::json::parse(document);
  std::vector<Entry> out;
  for (const auto& e : doc.at(member).at(0).at("TrainingData")) {
    Entry entry;
    // The name sits under a different key for each side. The key is tested first because reading
    // an absent key from a const JSON object with [] is not allowed.
    entry.name = e.contains("Dependentvariable") ? e["Dependentvariable"] : e["Independentvariable"];
    entry.rows = e.at("rows");
    // Conversion to double hides the spelling: 1, 1.50 and 1.000000 are all accepted as numbers.
    // Cases that care about the written form compare the document text instead.
    for (const auto& v : e.at("Values")) entry.values.push_back(v.get<double>());
    out.push_back(entry);
  }
  return out;
}
// The stated counts alone, dependent first. A logistic dataset still has an entry for its
// dependent, with 0 rows, so its result starts with 0.
std::vector<int64_t> Rows(const std::string& document, const std::string& member) {
  std::vector<int64_t> out;
  for (const auto& e : Entries(document, member)) out.push_back(e.rows);
  return out;
}

class DatasetBuilderTest : public testsupport::WorkdirTest {};

// The load stream has six records, but "abc" is no number and is dropped, which leaves five values
// like the other two variables. With equal counts the document has the single list
// RowsAlignedData. Quoted numbers and 8e-1 count as numbers.
TEST_F(DatasetBuilderTest, PlainRecordsMakeTheDocument) {
  testsupport::LogCapture logs;
  // Has to exist before the builder runs, since the message about the dropped text is logged
  // during that call.
  std::string envelope = OneSnapshot({
      Stream(Recs("topicid3_power", {"1", R"("2.5")", "3", "4", "5.25"})),
      Stream(Recs("topicid3_temp", Numbers(10, 5), "dev-7")),
      Stream(Recs("topicid3_load", {R"("0.5")", R"("abc")", "0.7", "8e-1", "0.9", "1"})),
  });
  auto built = parsejsonfortraining(envelope, Args());
  ASSERT_TRUE(built.ok()) << built.error().text;
  // Compared as text to pin what a parser would hide: the order of the keys, the blank after the
  // opening bracket and the six decimals of the plain layout.
  EXPECT_EQ(built->document,
            R"({"RowsAlignedData":[ {"Consumerid":"StreamConsumer","Topicid":3,)"
            R"("Producerid":"StreamProducer","Hostport":"127.0.0.1:9092","TrainingData":[)"
            R"({"Dependentvariable":"topicid3_power","rows":5,)"
            R"("Values":[1.000000,2.500000,3.000000,4.000000,5.250000]},)"
            R"({"Independentvariable":"topicid3_temp","rows":5,)"
            R"("Values":[10.000000,11.000000,12.000000,13.000000,14.000000]},)"
            R"({"Independentvariable":"topicid3_load","rows":5,)"
            R"("Values":[0.500000,0.700000,0.800000,0.900000,1.000000]}]}]})");
  // The identifier was given to the temperature records, an independent variable, so it is not
  // taken from the dependent's records alone.
  EXPECT_EQ(built->identifier, "dev-7");
  EXPECT_TRUE(logs.Contains("- String detected in topic: topicid3_load - with value:abc"));
}

// Here one record is an envelope holding a row for each variable, so ten envelopes give ten values
// per variable, exactly the minimum for this layout. Values keep their spelling: 1.50 stays 1.50,
// where the plain layout would write 1.500000.
TEST_F(DatasetBuilderTest, ArrayEnvelopesMakeTheDocument) {
  std::vector<std::string> records;
  for (int i = 0; i < 10; ++i) {
    records.push_back(ArrayRec({Rec("topicid3_power", "\"" + std::to_string(i) + ".5\""),
                                Rec("topicid3_temp", std::to_string(2 * i)),
                                Rec("topicid3_load", R"("1.50")")},
                               "env-1"));
  }
  auto built = parsejsonfortrainingarray(OneSnapshot({Stream(records)}), Args());
  ASSERT_TRUE(built.ok()) << built.error().text;
  EXPECT_EQ(built->document,
            R"({"RowsAlignedData":[ {"Consumerid":"StreamConsumer","Topicid":3,)"
            R"("Producerid":"StreamProducer","Hostport":"127.0.0.1:9092","TrainingData":[)"
            R"({"Dependentvariable":"topicid3_power","rows":10,)"
            R"("Values":[0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5,9.5]},)"
            R"({"Independentvariable":"topicid3_temp","rows":10,)"
            R"("Values":[0,2,4,6,8,10,12,14,16,18]},)"
            R"({"Independentvariable":"topicid3_load","rows":10,)"
            R"("Values":[1.50,1.50,1.50,1.50,1.50,1.50,1.50,1.50,1.50,1.50]}]}]})");
  // Rows without an identifier of their own: the envelope's.
  EXPECT_EQ(built->identifier, "env-1");

  // Only the temperature row of the first envelope gets an identifier of its own. It wins over
  // "env-1", which the envelope still carries.
  records[0] = ArrayRec({Rec("topicid3_power", "1"), Rec("topicid3_temp", "0", "row-id"),
                         Rec("topicid3_load", "2")},
                        "env-1");
  built = parsejsonfortrainingarray(OneSnapshot({Stream(records)}), Args());
  ASSERT_TRUE(built.ok()) << built.error().text;
  EXPECT_EQ(built->identifier, "row-id");
}

// The transform is matched without regard to case and needs exactly two parts, dependent side
// first. "log" alone, three parts or an empty text leave both sides as they are and are not an
// error.
TEST_F(DatasetBuilderTest, TransformTypeChoosesTheLoggedSides) {
  struct Case {
    const char* transform;
    bool dependent_logged, independent_logged;
  } cases[] = {
      {"log-log", true, true}, {"LOG-log", true, true},   {"log-lin", true, false},
      {"lin-log", false, true}, {"log", false, false},    {"log-log-log", false, false},
      {"", false, false},
  };
  // The powers of e from 0 to 4, so the logarithms are 0, 1, 2, 3, 4. Five values also just meet
  // the plain layout's minimum.
  const std::vector<std::string> powers = {"1", "2.718281828459045", "7.38905609893065",
                                           "20.085536923187668", "54.598150033144236"};
  // Both variables get the same values, so any difference between the two entries comes from the
  // transform.
  const std::string envelope = OneSnapshot({Stream(Recs("topicid3_power", powers)),
                                            Stream(Recs("topicid3_temp", powers))});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transform);
    DatasetArgs a = Args("topicid3_temp");
    a.transformtype = c.transform;
    auto built = parsejsonfortraining(envelope, a);
    ASSERT_TRUE(built.ok()) << built.error().text;
    auto entries = Entries(built->document, "RowsAlignedData");
    // Index 1 holds e, which becomes 1 when logged; index 2 below holds e squared, which becomes
    // 2. The tolerance leaves room for the rounding to six decimals, at most half a millionth.
    EXPECT_NEAR(entries[0].values[1], c.dependent_logged ? 1.0 : std::exp(1.0), 1e-6);
    EXPECT_NEAR(entries[1].values[2], c.independent_logged ? 2.0 : std::exp(2.0), 1e-6);
  }
}

// The dependent loses 0 and -2 and keeps five of seven values; the independent loses "NaN" and
// keeps six. The counts now differ, so the lists are read from OriginalData, and five rows still
// pass the minimum.
TEST_F(DatasetBuilderTest, LogTransformDropsValuesWithoutALogarithm) {
  DatasetArgs a = Args("topicid3_temp");
  a.transformtype = "log-log";
  auto built = parsejsonfortraining(
      OneSnapshot({Stream(Recs("topicid3_power", {"1", "2", "3", "4", "5", "0", "-2"})),
                   Stream(Recs("topicid3_temp", {"1", "2", "3", "4", "5", R"("NaN")", "7"}))}),
      a);
  ASSERT_TRUE(built.ok()) << built.error().text;
  // The non-positive values go from the log list; "NaN" was never a number.
  EXPECT_EQ(Rows(built->document, "OriginalData"), (std::vector<int64_t>{5, 6}));
  // The logarithm of -2 would be printed as nan, which is not valid JSON. Searching the whole text
  // covers the realigned list as well.
  EXPECT_EQ(built->document.find("nan"), std::string::npos);
}

// The envelopes hold 11 dependent and 10 independent values. A setting of 12 brings both up to 13
// in the plain layout, so the counts become equal; where nothing is padded they stay 11 and 10.
TEST_F(DatasetBuilderTest, PaddingFollowsMaxTrainingRows) {
  struct Case {
    const char* name;
    const char* maxtrainingrows;
    bool array, logistic;
    std::vector<int64_t> rows;  // of the first list: dependent, then independents
  } cases[] = {
      {"padded to the setting + 1", "12", false, false, {13, 13}},
      {"unset pads nothing", "", false, false, {11, 10}},
      {"not a number pads nothing", "many", false, false, {11, 10}},
      {"logistic independents keep their count", "12", false, true, {0, 10}},
      {"array layout pads nothing", "12", true, false, {11, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for each case, also when empty, because the setting would otherwise keep the value
    // of the case before.
    algoutils::UpdateSettings(
        [&](algoutils::Settings& s) { s.MAXTRAININGROWS = c.maxtrainingrows; });
    DatasetArgs a = Args("topicid3_temp");
    std::string envelope;
    if (c.array) {
      std::vector<std::string> records;
      for (int i = 0; i < 11; ++i) {
        std::vector<std::string> rows = {Rec("topicid3_power", std::to_string(i))};
        // The eleventh envelope has no temperature row, which produces the same counts of 11 and
        // 10 as the plain streams.
        if (i < 10) rows.push_back(Rec("topicid3_temp", std::to_string(i * 3)));
        records.push_back(ArrayRec(rows));
      }
      envelope = OneSnapshot({Stream(records)});
    } else {
      envelope = OneSnapshot({Stream(Recs("topicid3_power", Numbers(1, 11))),
                              Stream(Recs("topicid3_temp", Numbers(40, 10)))});
    }
    if (c.logistic) {
      // With the placeholder as dependent the power stream is still in the envelope but no longer
      // asked for, hence the 0 rows expected for the dependent.
      a.dependentvariable = zento::training::kPlaceholder;
      a.islogistic = 1;
    }
    auto built = c.array ? parsejsonfortrainingarray(envelope, a) : parsejsonfortraining(envelope, a);
    ASSERT_TRUE(built.ok()) << built.error().text;
    // Decides where the first list is found: OriginalData exists when the counts differ, otherwise
    // RowsAlignedData is the only list. Comparing front with back is enough because there is one
    // independent.
    const bool unequal = c.rows.front() != c.rows.back();
    EXPECT_EQ(Rows(built->document, unequal ? "OriginalData" : "RowsAlignedData"), c.rows);
  }
}

// Five equal values are refused when nothing is padded, see RefusedDatasets. With a setting of 10
// the list grows to 11 with values other than 4 and passes. Five zeros stay refused even when
// padded.
TEST_F(DatasetBuilderTest, PaddingVariesAnEqualDependent) {
  algoutils::UpdateSettings([&](algoutils::Settings& s) { s.MAXTRAININGROWS = "10"; });
  auto built = parsejsonfortraining(
      OneSnapshot({Stream(Recs("topicid3_power", {"4", "4", "4", "4", "4"})),
                   Stream(Recs("topicid3_temp", Numbers(1, 6)))}),
      Args("topicid3_temp"));
  ASSERT_TRUE(built.ok()) << built.error().text;
  EXPECT_EQ(Rows(built->document, "RowsAlignedData"), (std::vector<int64_t>{11, 11}));
}

TEST_F(DatasetBuilderTest, RefusedDatasets) {
  // Six usable rows, above the minimum of five, so a refusal comes from the other part of the case
  // and not from this stream.
  const std::string good_temp = Stream(Recs("topicid3_temp", Numbers(1, 6)));
  struct Case {
    const char* name;
    std::string envelope;
    std::string independents;
    bool array, logistic;
    const char* maxtrainingrows;
    TrainingErrc code;
    // The exact text. The code alone would not tell apart the three different messages that share
    // kMissingVariables.
    std::string error;
  } cases[] = {
      {"not JSON", "{\"TopicReads\":", "topicid3_temp", false, false, "",
       TrainingErrc::kNotJson, "ERROR:Cannot parse json. Check if its a valid JSON."},
      {"a JSON list", "[1,2]", "topicid3_temp", false, false, "",
       TrainingErrc::kNotJson, "ERROR:Cannot parse json. Check if its a valid JSON."},
      {"dependent all equal", OneSnapshot({Stream(Recs("topicid3_power", {"4", "4", "4", "4", "4"})), good_temp}),
       "topicid3_temp", false, false, "", TrainingErrc::kAllTheSame, "ERROR:Dependent values are all the same"},
      {"dependent all zero, padded with zeros",
       OneSnapshot({Stream(Recs("topicid3_power", {"0", "0", "0", "0", "0"})), good_temp}),
       "topicid3_temp", false, false, "10", TrainingErrc::kAllTheSame, "ERROR:Dependent values are all the same"},
      {"dependent missing", OneSnapshot({good_temp}), "topicid3_temp", false, false, "",
       TrainingErrc::kMissingVariables, "ERROR:Dependent variable not found, or independent variables are missing"},
      {"dependent only text",
       OneSnapshot({Stream(Recs("topicid3_power", {R"("a")", R"("b")"})), good_temp}),
       "topicid3_temp", false, false, "",
       TrainingErrc::kMissingVariables, "ERROR:Dependent variable not found, or independent variables are missing"},
      {"an independent missing",
       OneSnapshot({Stream(Recs("topicid3_power", Numbers(1, 6))), good_temp}),
       "topicid3_temp,topicid3_load", false, false, "",
       TrainingErrc::kMissingVariables, "ERROR:Dependent variable not found, or independent variables are missing"},
      {"empty TopicReads", R"({"TopicReads":{}})", "topicid3_temp", false, false, "",
       TrainingErrc::kMissingVariables, "ERROR:Dependent variable not found, or independent variables are missing"},
      {"logistic plain with an independent missing", OneSnapshot({good_temp}),
       "topicid3_temp,topicid3_load", false, true, "",
       TrainingErrc::kMissingVariables, "ERROR:Independent variable(s) are missing or count of independent variables does not "
       "match count in the data stream"},
      {"logistic array without independents", OneSnapshot({Stream({ArrayRec({Rec("x", "1")})})}),
       "topicid3_temp", true, true, "", TrainingErrc::kMissingVariables, "ERROR:Independent variable(s) are missing"},
      {"four rows", OneSnapshot({Stream(Recs("topicid3_power", Numbers(1, 4))), good_temp}),
       "topicid3_temp", false, false, "",
       TrainingErrc::kTooFewRows, "ERROR:Cannot parse training data: Minimum rows must be greater than or equal to "
       "5,current rows=4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    algoutils::UpdateSettings(
        [&](algoutils::Settings& s) { s.MAXTRAININGROWS = c.maxtrainingrows; });
    DatasetArgs a = Args(c.independents);
    if (c.logistic) {
      a.dependentvariable = zento::training::kPlaceholder;
      a.islogistic = 1;
    }
    auto built = c.array ? parsejsonfortrainingarray(c.envelope, a) : parsejsonfortraining(c.envelope, a);
    // Stops the test before error() is read from a result that holds a dataset; the remaining
    // cases are then not run.
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().code, c.code);
    EXPECT_EQ(built.error().text, c.error);
  }
}

// Each layout is tried one row below its limit and right on it: 4 and 5 for plain records, 9 and
// 10 for array envelopes.
TEST_F(DatasetBuilderTest, MinimumRowsPerLayout) {
  struct Case {
    bool array;
    int rows;
    bool passes;
  } cases[] = {{false, 4, false}, {false, 5, true}, {true, 9, false}, {true, 10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.array ? "array " : "plain ") + std::to_string(c.rows));
    std::string envelope;
    if (c.array) {
      std::vector<std::string> records;
      for (int i = 0; i < c.rows; ++i) {
        records.push_back(ArrayRec({Rec("topicid3_power", std::to_string(i)),
                                    Rec("topicid3_temp", std::to_string(i + 1))}));
      }
      envelope = OneSnapshot({Stream(records)});
    } else {
      // The independent has three rows more than the dependent, so the count in the message shows
      // which one is judged: with 4 and 7 rows it says 4.
      envelope = OneSnapshot({Stream(Recs("topicid3_power", Numbers(1, c.rows))),
                              Stream(Recs("topicid3_temp", Numbers(9, c.rows + 3)))});
    }
    auto built = c.array ? parsejsonfortrainingarray(envelope, Args("topicid3_temp"))
                         : parsejsonfortraining(envelope, Args("topicid3_temp"));
    EXPECT_EQ(built.ok(), c.passes) << (built.ok() ? "" : built.error().text);
    if (!c.passes) {
      EXPECT_EQ(built.error().code, TrainingErrc::kTooFewRows);
      EXPECT_EQ(built.error().text, "ERROR:Cannot parse training data: Minimum rows must be greater than "
                               "or equal to " + std::string(c.array ? "10" : "5") +
                                   ",current rows=" + std::to_string(c.rows));
    }
  }
}

// The counts are 8, 6 and 7, as "x" is dropped from the temperatures. The realigned list cuts to 6
// from the end: power loses 7 and 8, load loses 12.
TEST_F(DatasetBuilderTest, UnequalCountsAddTheRealignedList) {
  auto built = parsejsonfortraining(
      OneSnapshot({Stream(Recs("topicid3_power", {"1", R"("2.5")", "3", "4", "5", "6", "7", "8"})),
                   Stream(Recs("topicid3_temp", {"10", "11", R"("x")", "12", "13", "14", "15"})),
                   Stream(Recs("topicid3_load", {R"("7.0")", "7.0", "8", "9", "10", "11", "12"}))}),
      Args());
  ASSERT_TRUE(built.ok()) << built.error().text;
  EXPECT_EQ(Rows(built->document, "OriginalData"), (std::vector<int64_t>{8, 6, 7}));
  const std::string doc = built->document;
  // 19 is the length of the searched text, so the rest starts at the list itself and runs to the
  // closing brace of the document. Its header, unlike that of the first list, has no Topicid.
  const std::string aligned = doc.substr(doc.find(",\"RowsAlignedData\":") + 19);
  // Texts as read (a JSON number in shortest form), non-numbers left out, each
  // variable cut to the shortest count.
  EXPECT_EQ(aligned,
            R"([ {"Consumerid":"StreamConsumer","Producerid":"StreamProducer",)"
            R"("Hostport":"127.0.0.1:9092","TrainingData":[)"
            R"({"Dependentvariable":"topicid3_power","rows":6,"Values":[1,2.5,3,4,5,6]},)"
            R"({"Independentvariable":"topicid3_temp","rows":6,"Values":[10,11,12,13,14,15]},)"
            R"({"Independentvariable":"topicid3_load","rows":6,"Values":[7.0,7,8,9,10,11]}]}]})");
}

// The dependent's 0 rows must not count as the shortest length, or the realigned list would be
// empty. The independents with 7 and 6 values are cut to 6.
TEST_F(DatasetBuilderTest, LogisticDatasetsAlignOnTheirIndependents) {
  DatasetArgs a = Args();
  a.dependentvariable = zento::training::kPlaceholder;
  a.islogistic = 1;
  auto plain = parsejsonfortraining(OneSnapshot({Stream(Recs("topicid3_temp", Numbers(1, 7))),
                                                 Stream(Recs("topicid3_load", Numbers(20, 6)))}),
                                    a);
  ASSERT_TRUE(plain.ok()) << plain.error().text;
  EXPECT_EQ(Rows(plain->document, "OriginalData"), (std::vector<int64_t>{0, 7, 6}));
  EXPECT_EQ(Rows(plain->document, "RowsAlignedData"), (std::vector<int64_t>{0, 6, 6}));

  // In array envelopes the placeholder counts every envelope, more than any
  // independent has numbers; the independents still align with each other.
  std::vector<std::string> records;
  for (int i = 0; i < 14; ++i) {
    std::vector<std::string> rows;
    // Temperature is in the first 12 envelopes and load in the first 10; the last two envelopes
    // have no rows at all. Realigning therefore gives 10, not 14 or 12.
    if (i < 12) rows.push_back(Rec("topicid3_temp", std::to_string(i)));
    if (i < 10) rows.push_back(Rec("topicid3_load", std::to_string(i * 2)));
    records.push_back(ArrayRec(rows));
  }
  auto array = parsejsonfortrainingarray(OneSnapshot({Stream(records)}), a);
  ASSERT_TRUE(array.ok()) << array.error().text;
  EXPECT_EQ(Rows(array->document, "OriginalData"), (std::vector<int64_t>{0, 12, 10}));
  EXPECT_EQ(Rows(array->document, "RowsAlignedData"), (std::vector<int64_t>{0, 10, 10}));
}

// "topicid3_Dataset_0_10" comes before "topicid3_Dataset_0_9" because the character 1 sorts before
// 9, although the envelope lists them the other way round. Neither snapshot alone has the five
// rows needed; together they make six.
TEST_F(DatasetBuilderTest, SnapshotsAreReadInByteOrderOfTheirNames) {
  const std::string envelope = Envelope({
      {"topicid3_Dataset_0_9", {Stream(Recs("topicid3_power", Numbers(6, 3))),
                                Stream(Recs("topicid3_temp", Numbers(60, 3)))}},
      {"topicid3_Dataset_0_10", {Stream(Recs("topicid3_power", Numbers(1, 3))),
                                 Stream(Recs("topicid3_temp", Numbers(10, 3)))}},
  });
  auto built = parsejsonfortraining(envelope, Args("topicid3_temp"));
  ASSERT_TRUE(built.ok()) << built.error().text;
  auto entries = Entries(built->document, "RowsAlignedData");
  EXPECT_EQ(entries[0].values, (std::vector<double>{1, 2, 3, 6, 7, 8}));
  EXPECT_EQ(entries[1].values, (std::vector<double>{10, 11, 12, 60, 61, 62}));
}

// Records of one variable written a minute apart, the value at minute m being
// m times `scale`, listed as a window of several partitions comes: in the
// order of `minutes`, partition by partition.
std::vector<std::string> TimedRecs(const std::string& topic, const std::vector<int>& minutes, int scale) {
  std::vector<std::string> out;
  for (int m : minutes) {
    std::string r = Rec(topic, std::to_string(m * scale));
    // Adds the time as a last member just before the record's closing brace, so the record must
    // end with that brace. Minute 3 adds 180000000000 nanoseconds to the base time.
    r.insert(r.size() - 1, ",\"Unixtime\":" + std::to_string(1141207200000000000LL + 60000000000LL * m));
    out.push_back(r);
  }
  return out;
}

// Each stream starts at a different minute, so pairing by position would put minute 3 of the power
// beside minute 4 of the temperature. After ordering by time, the row of minute m must read m,
// 10m, 100m.
TEST_F(DatasetBuilderTest, RowsPairTheValuesOfOneMomentWhateverPartitionTheyCameFrom) {
  // The load has one value more, so the rows are also realigned.
  const std::string envelope = OneSnapshot({
      Stream(TimedRecs("topicid3_power", {3, 4, 5, 0, 1, 2}, 1)),
      Stream(TimedRecs("topicid3_temp", {4, 5, 0, 1, 2, 3}, 10)),
      Stream(TimedRecs("topicid3_load", {6, 0, 2, 4, 1, 3, 5}, 100)),
  });
  auto built = parsejsonfortraining(envelope, Args());
  ASSERT_TRUE(built.ok()) << built.error().text;
  for (const char* member : {"OriginalData", "RowsAlignedData"}) {
    SCOPED_TRACE(member);
    auto entries = Entries(built->document, member);
    // The entries are indexed up to 2 below, so a shorter list has to end the test here.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].values, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(entries[1].values, (std::vector<double>{0, 10, 20, 30, 40, 50}));
    std::vector<double> load{0, 100, 200, 300, 400, 500};
    // Minute 6 exists for the load alone and is cut from the realigned list. It comes first in its
    // stream, so cutting to six before ordering would keep 600 and lose 500.
    if (std::string(member) == "OriginalData") load.push_back(600);
    EXPECT_EQ(entries[2].values, load);
  }
}

// Both envelopes hold the same snapshots with the streams swapped in each, and one envelope mixes
// both orders. If a variable missed a snapshot it would have three rows, too few for a dataset.
TEST_F(DatasetBuilderTest, EverySnapshotGivesEveryVariableItsValues) {
  // The reader lists a snapshot's streams in the order its reads finished.
  const std::string power_a = Stream(Recs("topicid3_power", Numbers(1, 3)));
  const std::string temp_a = Stream(Recs("topicid3_temp", Numbers(10, 3)));
  const std::string power_b = Stream(Recs("topicid3_power", Numbers(4, 3)));
  const std::string temp_b = Stream(Recs("topicid3_temp", Numbers(13, 3)));
  auto one_order = parsejsonfortraining(
      Envelope({{"topicid3_Dataset_0_1", {temp_a, power_a}}, {"topicid3_Dataset_0_2", {power_b, temp_b}}}),
      Args("topicid3_temp"));
  auto other_order = parsejsonfortraining(
      Envelope({{"topicid3_Dataset_0_1", {power_a, temp_a}}, {"topicid3_Dataset_0_2", {temp_b, power_b}}}),
      Args("topicid3_temp"));
  ASSERT_TRUE(one_order.ok()) << one_order.error().text;
  ASSERT_TRUE(other_order.ok()) << other_order.error().text;
  // Equality alone would also hold if both documents were wrong in the same way, so the
  // temperatures are compared with the expected values afterwards.
  EXPECT_EQ(one_order->document, other_order->document);
  auto entries = Entries(one_order->document, "RowsAlignedData");
  EXPECT_EQ(entries[1].values, (std::vector<double>{10, 11, 12, 13, 14, 15}));
}

}  // namespace
