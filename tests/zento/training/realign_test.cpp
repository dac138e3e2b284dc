// Row realignment over small envelopes: the exact realigned list per case.
#include "zento/training/realign.h"

#include <gtest/gtest.h>

#include "datasets/trainingenvelopes.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {

using namespace trainingtest;
using zento::training::DatasetArgs;

// Runs small envelopes through parsejsonfortrainingrealign or its array counterpart and compares
// the complete text returned. Every expected list is this opening, the entries of the case and the
// closing brackets. The consumer, producer and host here repeat those set in Args, so the two must
// be changed together.
constexpr const char* kHead =
    R"([ {"Consumerid":"c","Producerid":"p","Hostport":"h:1","TrainingData":[)";

// The dependent is always "y" and the independent "x"; the envelopes of the cases use the same
// record names.
DatasetArgs Args(int64_t islogistic = 0) {
  DatasetArgs a;
  a.dependentvariable = "y";
  a.independentvariables = "x";
  a.consumer = "c";
  a.producer = "p";
  a.hostport = "h:1";
  a.islogistic = islogistic;
  return a;
}

class RealignTest : public testsupport::WorkdirTest {};

TEST_F(RealignTest, RealignedLists) {
  struct Case {
    const char* name;
    std::string envelope;
    // Chooses the function under test: true for the one that reads records grouped in arrays.
    bool array;
    // maxrows limits the values of each variable separately. With a limit of 4 and two snapshots
    // of three rows, y takes 1,2,3 from the first and only 4 from the second.
    int64_t maxrows, islogistic;
    // The dependent entry comes first. Values left out are not padded, so the counts can differ:
    // "abc" and the empty text drop out of y, leaving 3 values, while x keeps one. Position then
    // no longer pairs the variables: in the array case the 6 of x arrived with the 3 of y. Input
    // that is no JSON object gives the dependent entry alone.
    std::string entries;
  } cases[] = {
      {"longer variables are cut to maxrows in walk order",
       OneSnapshot({Stream(Recs("y", {"8", "7", "6", "5", "4", "3", "2", "1"})),
                    Stream(Recs("x", {"1", "2", "3", "4", "5"}))}),
       false, 5, 0,
       R"({"Dependentvariable":"y","rows":5,"Values":[8,7,6,5,4]},)"
       R"({"Independentvariable":"x","rows":5,"Values":[1,2,3,4,5]})"},
      {"a logistic dependent stays empty",
       OneSnapshot({Stream(Recs("y", {"1", "2"})), Stream(Recs("x", {"1", "2"}))}), false, 5, 1,
       R"({"Dependentvariable":"y","rows":0,"Values":[]},)"
       R"({"Independentvariable":"x","rows":2,"Values":[1,2]})"},
      {"texts as read; text that is not a number left out",
       OneSnapshot({Stream(Recs("y", {R"("12.5")", R"("abc")", R"("")", R"("+3")", "1e2"})),
                    Stream(Recs("x", {R"("0.50")", R"("NaN")", "null"}))}),
       false, 10, 0,
       R"({"Dependentvariable":"y","rows":3,"Values":[12.5,3,100]},)"
       R"({"Independentvariable":"x","rows":1,"Values":[0.50]})"},
      {"the limit counts over the whole walk, not per snapshot",
       Envelope({{"a", {Stream(Recs("y", {"1", "2", "3"})), Stream(Recs("x", {"1", "2", "3"}))}},
                 {"b", {Stream(Recs("x", {"4", "5", "6"})), Stream(Recs("y", {"4", "5", "6"}))}}}),
       false, 4, 0,
       R"({"Dependentvariable":"y","rows":4,"Values":[1,2,3,4]},)"
       R"({"Independentvariable":"x","rows":4,"Values":[1,2,3,4]})"},
      {"array envelopes without a row of the name give nothing",
       OneSnapshot({Stream({ArrayRec({Rec("y", "1"), Rec("x", R"("5.0")")}), ArrayRec({Rec("y", "2")}),
                            ArrayRec({Rec("y", "3"), Rec("x", "6")})})}),
       true, 10, 0,
       R"({"Dependentvariable":"y","rows":3,"Values":[1,2,3]},)"
       R"({"Independentvariable":"x","rows":2,"Values":[5.0,6]})"},
      {"input that is not a JSON object gives no values", "not json", false, 5, 0,
       R"({"Dependentvariable":"y","rows":0,"Values":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = c.array
                    ? zento::training::parsejsonfortrainingrealignarray(c.envelope, Args(c.islogistic), c.maxrows)
                    : zento::training::parsejsonfortrainingrealign(c.envelope, Args(c.islogistic), c.maxrows);
    // Compared as text and not as parsed JSON, since the way a number is written counts: 0.50 and
    // 5.0 must keep their zeros.
    EXPECT_EQ(list, kHead + c.entries + "]}]");
  }
}

}  // namespace
