#include "kafkaconsumer/sortjson.h"

#include <gtest/gtest.h>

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

TEST(CanonicalJsonTest, StringsAndInvalidInput) {
  EXPECT_EQ(CanonicalJson(R"("a\u00e9\ud83d\ude00\n\u2028")"),
            "\"a\xc3\xa9\xf0\x9f\x98\x80\\n\\u2028\"");
  EXPECT_EQ(CanonicalJson(R"({"b":1,"a":2,"b":3})"), R"({"a":2,"b":3})");
  EXPECT_EQ(CanonicalJson("01"), "");
  EXPECT_EQ(CanonicalJson("[1,]"), "");
  EXPECT_EQ(CanonicalJson("{} x"), "");
}

}  // namespace
}  // namespace kafkaconsumer
