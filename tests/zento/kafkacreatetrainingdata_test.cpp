// Binding of the training request record: first values, kept defaults, query
// names that differ from field names, and where a bad integer stops.
#include "zento/kafkacreatetrainingdata.h"

#include <gtest/gtest.h>

#include "algoutils/errors.h"

namespace {

using zento::KafkaCreateTrainingData;
using zento::TrainingParam;
using R = KafkaCreateTrainingData;

// A table shaped like the training route's: a text row first, integers in the
// middle, renamed rows, and "topicid" last.
constexpr TrainingParam kTable[] = {
    {"topicidbatch", &R::topicidbatch},
    {"brokerport", &R::brokerport},
    {"zentotoken", &R::token},
    {"timeout", &R::timeout},
    {"processlogic", &R::logisticlogic},
    {"offset", &R::offset},
    {"fullpathtotrainingdata", &R::fullpathtotrainingdata},
    {"topicid", &R::topicid},
};

// Values the tests can tell from bound ones. The offset is not set here: the cases below count on
// the record starting it at 0.
R Defaults() {
  R r;
  r.brokerport = -1;
  r.timeout = 1;
  r.fullpathtotrainingdata = "./models";
  r.topicid = -999;
  return r;
}

// Adds the pairs in the order given, so a test can repeat a name and see which value is bound.
zento::http::FormValues Form(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  zento::http::FormValues form;
  for (const auto& [name, value] : pairs) form.Add(name, value);
  return form;
}

TEST(TrainingRecordBinding, BindsFirstValuesAndKeepsDefaultsForEmptyOnes) {
  R r = Defaults();
  // "token" and "logisticlogic" are field names of the record but no query names in kTable, so
  // their values must reach nothing.
  auto status = zento::BindTrainingData(
      Form({{"zentotoken", "tok-1"}, {"zentotoken", "tok-2"}, {"processlogic", "a=1,2"},
            {"timeout", ""}, {"offset", "-1"}, {"topicid", "7"}, {"token", "ignored"},
            {"logisticlogic", "ignored"}}),
      kTable, r);
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(r.token, "tok-1");
  EXPECT_EQ(r.logisticlogic, "a=1,2");
  EXPECT_EQ(r.timeout, 1);  // empty keeps the default
  EXPECT_EQ(r.offset, -1);
  EXPECT_EQ(r.topicid, 7);
  EXPECT_EQ(r.brokerport, -1);
  EXPECT_EQ(r.fullpathtotrainingdata, "./models");
}

// Rows are bound in the table's order, not the form's. With offset "12x", timeout is already 9
// when the binding stops, while fullpathtotrainingdata and topicid, which come later in kTable,
// keep their defaults. With topicid "3,4" the path is bound too, since topicid is the last row.
TEST(TrainingRecordBinding, FirstBadIntegerStopsTheBinding) {
  struct Case {
    const char* name;
    zento::http::FormValues form;
    std::string error;
    // What the record must hold after the failure. 9223372036854775808 is one more than an int64_t
    // can hold, so that case leaves timeout at its default of 1.
    int64_t timeout, offset, topicid;
    std::string path;
  } cases[] = {
      {"offset not decimal: later rows keep their defaults",
       Form({{"timeout", "9"}, {"offset", "12x"}, {"fullpathtotrainingdata", "./x"},
             {"topicid", "3"}}),
       "cannot read offset: parsing \"12x\": invalid syntax", 9, 0, -999, "./models"},
      {"a batch's id list fails only the last row",
       Form({{"timeout", "9"}, {"offset", "4"}, {"fullpathtotrainingdata", "./x"},
             {"topicid", "3,4"}, {"topicidbatch", "4"}}),
       "cannot read topicid: parsing \"3,4\": invalid syntax", 9, 4, -999, "./x"},
      {"beyond 64 bits", Form({{"timeout", "9223372036854775808"}}),
       "cannot read timeout: parsing \"9223372036854775808\": value out of range", 1, 0, -999,
       "./models"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case, because a failed binding leaves the rows before the bad one
    // written.
    R r = Defaults();
    auto status = zento::BindTrainingData(c.form, kTable, r);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text, c.error);
    EXPECT_EQ(status.error().code, algoutils::BadRequestErrc::kInvalidParameter);
    EXPECT_EQ(r.timeout, c.timeout);
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(r.topicid, c.topicid);
    EXPECT_EQ(r.fullpathtotrainingdata, c.path);
  }
}

}  // namespace
