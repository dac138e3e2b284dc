// Model records given as text (read leniently, as a stream read hands them
// over) and model info files in a model folder.
#include "zento/prediction/modelinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/workdir.h"

namespace {

namespace fs = std::filesystem;
using zento::prediction::FirstRecord;
using zento::prediction::zentovruxgetalgokey;
using zento::prediction::zentovruxgetalgokeytids;

// Results are compared as compact JSON text, so member order, the digits of numbers and the
// escapes inside strings all count, not just the parsed values.
TEST(FirstRecordTest, ReadsTheMembersOfTheFirstRecordOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string members;  // compact JSON; "" for a failure
  };
  // The cases feed text that strict parsing would refuse. In {"a":1,"b":2,{"a":9,"c":3}, the brace
  // where a member name should stand ends the first record, so the result is {"a":1,"b":2} and
  // neither the 9 nor "c" leaks in. Braces inside quoted values must not end a record.
  const std::vector<Case> cases = {
      {"whole record", R"( {"a":1,"b":"x"} )", R"({"a":1,"b":"x"})"},
      {"no closing brace, then a comma", R"({"a":1,"b":"x",)", R"({"a":1,"b":"x"})"},
      {"two records", R"({"a":1},{"a":2,"c":3},)", R"({"a":1})"},
      {"first lacks its brace, second follows", R"({"a":1,"b":2,{"a":9,"c":3},)", R"({"a":1,"b":2})"},
      {"a name twice keeps the first value", R"({"a":1,"a":2})", R"({"a":1})"},
      {"braces and quotes inside values", R"({"a":{"x":[1,"}{"]},"b":"q\"}"})",
       R"({"a":{"x":[1,"}{"]},"b":"q\"}"})"},
      {"big integers stay exact", R"({"id":12345678901234567890})", R"({"id":12345678901234567890})"},
      {"a list", R"([{"a":1}])", ""},
      {"empty text", "", ""},
      {"plain text", "Algokey", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = FirstRecord(c.text);
    // An empty expectation stands for failure, and the loop moves on because a failed result has
    // no value to dump.
    if (c.members.empty()) {
      EXPECT_FALSE(read.ok());
      continue;
    }
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(algoutils::DumpJson(*read), c.members);
  }
}

// The record text ends in a comma without a closing brace, so this also proves that the lenient
// reading of FirstRecord applies here.
TEST(ZentovruxgetalgokeyTest, GivesTheTwelveFieldsAsTexts) {
  const std::string record =
      R"({"Algokey":"StreamConsumer_topicid3_json","Fieldnames":"y,a,b","DependentVariable":"y",)"
      R"("Fullpathtomodels":"C:\\models\\deploy","Algo":"lr","Islogistic":0,"Identifier":"dev 1",)"
      R"("Minmax":"0,9","MachineLearningAlgorithm":"OLS","ParameterEstimates":"1.5,2",)"
      R"("HasConstantTerm":1.5,"Deployed":1,)";
  auto m = zentovruxgetalgokey(record, 3);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->algokey, "StreamConsumer_topicid3_json");
  EXPECT_EQ(m->fieldnames, "y,a,b");
  EXPECT_EQ(m->depvar, "y");
  // The JSON escapes decode to C:\models\deploy, and the path comes back with forward slashes.
  EXPECT_EQ(m->fullpathtomodels, "C:/models/deploy");
  EXPECT_EQ(m->mainalgo, "lr");
  // The record holds the number 0, yet the field is the text "0".
  EXPECT_EQ(m->islogistic, "0");
  EXPECT_EQ(m->identifier, "dev 1");
  EXPECT_EQ(m->minmax, "0,9");
  EXPECT_EQ(m->mlname, "OLS");
  EXPECT_EQ(m->pest, "1.5,2");
  // The fraction is kept here, whereas reading a folder rounds it, as the folder tests below show.
  EXPECT_EQ(m->hasconst, "1.5");
  // The record has no member for this field, and a missing member gives an empty text, not an
  // error.
  EXPECT_EQ(m->transformtype, "");

  // A whole number gets no decimal point, and an empty model path is replaced by "./models".
  auto whole = zentovruxgetalgokey(R"({"Algokey":"k","HasConstantTerm":1,"Fullpathtomodels":""})", 1);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->hasconst, "1");
  EXPECT_EQ(whole->fullpathtomodels, "./models");

  // Empty text, a list and plain text all end in the same error text, so a caller cannot tell them
  // apart by it.
  for (const char* bad : {"", "[1,2]", "not json"}) {
    auto failed = zentovruxgetalgokey(bad, 1);
    ASSERT_FALSE(failed.ok()) << bad;
    EXPECT_EQ(failed.error().text, "ERROR parsing json");
  }
}

// Writes model info files under the relative folder "models", so the tests depend on the working
// directory they run in.
class ModelFolderTest : public testsupport::WorkdirTest {
 protected:
  // A model info file of topic id N in "models".
  static void Model(int64_t id, const std::string& fieldnames, const std::string& ml = "OLS",
                    const std::string& hasconst = "1") {
    fs::create_directories("models");
    // `hasconst` is pasted without quotes and becomes a JSON number, while "Islogistic" is the
    // text "0". That lets a test pass 2.5 to see the rounding.
    testsupport::WriteFile(
        "models/" + zento::prediction::ModelInfoFileName(id),
        R"({"Algokey":"key)" + std::to_string(id) + R"(","Algo":"lr","Identifier":"i",)"
        R"("Fieldnames":")" + fieldnames + R"(","DependentVariable":"y","Fullpathtomodels":"",)"
        R"("Minmax":"","MachineLearningAlgorithm":")" + ml + R"(","ParameterEstimates":"",)"
        R"("Islogistic":"0","HasConstantTerm":)" + hasconst + "}");
  }
};

TEST_F(ModelFolderTest, ListsTheFolderInNameOrder) {
  Model(7, "y,a");
  Model(12, "y,b", "Logistic Regression", "2.5");
  auto table = zentovruxgetalgokeytids("models", std::nullopt);
  ASSERT_TRUE(table.ok()) << table.error().text;
  // Names sort as text, not by number: "12" comes before "7" because '1' is less than '7'.
  EXPECT_EQ(table->ids, (std::vector<int64_t>{12, 7}));
  ASSERT_EQ(table->models.size(), 2u);
  EXPECT_EQ(table->models.at(7).algokey, "key7");
  EXPECT_EQ(table->models.at(7).islogistic, "0");
  EXPECT_EQ(table->models.at(7).fullpathtomodels, "./models");
  // The method decides the logistic flag, not the file's "Islogistic".
  EXPECT_EQ(table->models.at(12).islogistic, "1");
  EXPECT_EQ(table->models.at(12).hasconst, "2");  // half to even
  // The key is the whole field list as written in the file, dependent variable included.
  EXPECT_EQ(table->by_fields.at("y,b"), 12);
}

TEST_F(ModelFolderTest, FolderEdgeCases) {
  Model(3, "y,a");
  Model(4, "y,a", "OLS", "3.5");
  // "X" is no number, so this name counts as topic id 0.
  testsupport::WriteFile("models/notes_topicidX_json_.info", "{}");
  // The id 9 comes from the file name alone, so it is listed even though the content cannot be
  // read as a model.
  testsupport::WriteFile("models/StreamConsumer_topicid9_json_.info", "not a record");
  testsupport::WriteFile("models/x_top_json_.info", "{}");  // names no topic id

  auto table = zentovruxgetalgokeytids("models", std::nullopt);
  ASSERT_TRUE(table.ok());
  // Name order; id 0 and id 9 are listed but have no model.
  EXPECT_EQ(table->ids, (std::vector<int64_t>{3, 4, 9, 0}));
  EXPECT_EQ(table->models.size(), 2u);
  // 3.5 rounds to 4, just as 2.5 rounds to 2 in the test above: halves go to the even neighbour.
  EXPECT_EQ(table->models.at(4).hasconst, "4");
  EXPECT_EQ(table->by_fields.at("y,a"), 4);  // the file read last

  // A given list is used as it is.
  auto given = zentovruxgetalgokeytids("models", std::vector<int64_t>{4, 5});
  // Id 5 has no file but stays in the list, so a caller must look an id up in `models` before
  // using it.
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->ids, (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(given->models.size(), 1u);

  // When not one of the given ids has a model, the call fails instead of returning an empty table.
  auto none = zentovruxgetalgokeytids("models", std::vector<int64_t>{5, 6});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "No files found: models");

  fs::create_directories("empty");
  auto empty = zentovruxgetalgokeytids("empty", std::nullopt);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text, "No files found: empty");

  // A folder that does not exist has its own error text, unlike one that exists and holds no
  // model.
  auto missing = zentovruxgetalgokeytids("nowhere", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "Cannot read directory: nowhere");
}

}  // namespace
