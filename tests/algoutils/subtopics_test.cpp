/*
 * Checks how parsesubtopics turns a criteria string and a window of parsed messages into spec
 * strings, and when the watchdog over empty searches speaks up. A criteria string goes through
 * JsonCriteriaItems first, and the key and value of its filter are handed over a second time as
 * separate arguments. The result is an optional list, where no list means refused criteria and an
 * empty list means nothing matched. The watchdog's count and GlobalError outlive a single call, so
 * the steps of the last test depend on their order.
 */
#include "algoutils/subtopics.h"

#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "algoutils/jsoncriteria.h"
#include "algoutils/settings.h"
#include "support/logcapture.h"
#include "support/window.h"
#include "support/workdir.h"

namespace {
using namespace algoutils;
using Texts = std::vector<std::string>;


class SubtopicsTest : public testsupport::WorkdirTest {
 protected:
  // The count of empty searches is kept outside the fixture; without the reset, searches of an
  // earlier test would shift the exact counts the watchdog test expects.
  void SetUp() override {
    WorkdirTest::SetUp();
    DataFlowReset();
  }
  // The code 8867-4 stands under both Observation and Condition, which makes repeats visible, only
  // one record has a unit, and "a~b" holds the character that separates the fields of a spec.
  jsonpath::Document doc_ = testsupport::ParsedWindow({
      {{{"type", "Observation"}, {"code", "8867-4"}, {"unit", "bpm"}},
       {{"type", "Observation"}, {"code", "9279-1"}},
       {{"type", "Condition"}, {"code", "8867-4"}},
       {{"type", "Other"}, {"code", "1111-1"}}},
      {{{"type", "Condition"}, {"code", "2222-2"}}, {{"type", "Observation"}, {"code", "a~b"}}},
  });
};

TEST_F(SubtopicsTest, OneSpecPerSubtopicValue) {
  struct Case {
    const char* criteria;
    const char* key;
    const char* value;
    Texts restrict_to;
    Texts specs;
  };
  // A spec reads: position of the subtopic in its list, subtopic path, value path, identifier,
  // datetime, value found, msgid, latlong. A missing msgid or latlong becomes "-na-", so 9279-1 in
  // the first case gives "0~code~v~name~ts~9279-1~m~-na-". The lists are paired by position, which
  // is why "unit" starts with 1.
  const Case cases[] = {
      {"uid=id,filter:type=Observation~subtopics=code~values=v~identifiers=name~datetime=ts~msgid=m",
       "type", "Observation", {},
       // "a~b" would shift the fields and is passed over.
       {"0~code~v~name~ts~8867-4~m~-na-", "0~code~v~name~ts~9279-1~m~-na-"}},
      // Alternatives of the filter value merge; repeats count once.
      {"uid=id,filter:type=Observation|Condition~SUBTOPICS=code~Values=v~identifiers=name~datetime=ts~latlong=p",
       "type", "Observation|Condition", {},
       {"0~code~v~name~ts~8867-4~-na-~p", "0~code~v~name~ts~9279-1~-na-~p",
        "0~code~v~name~ts~2222-2~-na-~p"}},
      {"uid=id,filter:allrecords~subtopics=code,unit~values=v,unit~identifiers=n,n~datetime=ts~msgid=m",
       "", "allrecords", {},
       {"0~code~v~n~ts~8867-4~m~-na-", "0~code~v~n~ts~9279-1~m~-na-", "0~code~v~n~ts~1111-1~m~-na-",
        "0~code~v~n~ts~2222-2~m~-na-",
        // The value path equals the subtopic path: field 6 is the path.
        "1~unit~unit~n~ts~unit~m~-na-"}},
      {"uid=id,filter:allrecords~subtopics=code~values=v~identifiers=n~datetime=ts~msgid=m", "",
       "allrecords", {"9279-1"}, {"0~code~v~n~ts~9279-1~m~-na-"}},
  };
  for (const auto& c : cases) {
    // An empty restrict_to keeps the values found; in the last case it names 9279-1 and the other
    // three codes drop out.
    auto specs = parsesubtopics(doc_.Root(), JsonCriteriaItems(c.criteria), c.key, c.value,
                                c.restrict_to, "out", "in");
    ASSERT_TRUE(specs) << c.criteria;
    EXPECT_EQ(*specs, c.specs) << c.criteria;
  }
}

TEST_F(SubtopicsTest, RefusedCriteria) {
  testsupport::LogCapture log;
  // In order: neither msgid nor latlong, two subtopics against one value path, no datetime at all,
  // and a datetime without its "=". One of msgid and latlong is enough, as the accepted cases
  // above show.
  const char* refused[] = {
      "uid=id,filter:allrecords~subtopics=code~values=v~identifiers=n~datetime=ts",
      "uid=id,filter:allrecords~subtopics=code,unit~values=v~identifiers=n~datetime=ts~msgid=m",
      "uid=id,filter:allrecords~subtopics=code~values=v~identifiers=n~msgid=m~latlong=p",
      "uid=id,filter:allrecords~subtopics=code~values=v~identifiers=n~datetime~msgid=m",
  };
  for (const char* criteria : refused) {
    EXPECT_FALSE(parsesubtopics(doc_.Root(), JsonCriteriaItems(criteria), "", "allrecords", {}, "", ""))
        << criteria;
  }
  EXPECT_TRUE(log.Contains("Should contain: uid, subtopics, values, identifiers, datetime, msgid,latlong"));
  EXPECT_TRUE(log.Contains("Filter array is empty - does not contain = signs!"));
  // Nothing found is an empty list, not a refusal.
  auto none = parsesubtopics(doc_.Root(),
                             JsonCriteriaItems("uid=id,filter:type=Nothing~subtopics=code~values=v~identifiers=n~datetime=ts~msgid=m"),
                             "type", "Nothing", {}, "", "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SubtopicsTest, WatchdogRaisesAfterTheLimitAndClearsOnData) {
  // The limit itself is still quiet: with a limit of N, calls 1 to N return false and call N+1
  // raises the error and sets the count back to 0.
  for (int64_t i = 0; i < kDataFlowLimit; ++i) ASSERT_FALSE(DataFlowCount("in", "out"));
  EXPECT_EQ(DataFlowEmptySearches(), kDataFlowLimit);
  EXPECT_TRUE(GlobalError::Get().empty());
  EXPECT_TRUE(DataFlowCount("in", "out"));
  EXPECT_EQ(DataFlowEmptySearches(), 0);
  // The global error is kept as JSON text, so it has to be parsed before its MESSAGE can be
  // searched.
  auto record = ParseJson(GlobalError::Get());
  ASSERT_TRUE(record.ok());
  EXPECT_NE(record->at("MESSAGE").get<std::string>().find(
                "No Record(s) found by ZENTO.  Looks like data is not flowing in real-time into Kafka Topic=in and preprocesstopic= out."),
            std::string::npos);

  // An empty search counts; a search that finds a record clears the warning.
  auto items = JsonCriteriaItems("uid=id,filter:allrecords~subtopics=code~values=v~identifiers=n~datetime=ts~msgid=m");
  (void)parsesubtopics(doc_.Root(), JsonCriteriaItems("uid=id,filter:type=None~subtopics=code~values=v~identifiers=n~datetime=ts~msgid=m"),
                       "type", "None", {}, "out", "in");
  // The raise above left the count at 0, so this one empty search brings it to exactly 1.
  EXPECT_EQ(DataFlowEmptySearches(), 1);
  (void)parsesubtopics(doc_.Root(), items, "", "allrecords", {}, "out", "in");
  EXPECT_EQ(DataFlowEmptySearches(), 0);
  EXPECT_TRUE(GlobalError::Get().empty());
}

}  // namespace
