// The search criteria string and the grouping of a window per entity.
#include <gtest/gtest.h>

#include "support/logcapture.h"
#include "textsearch_fixture.h"
#include "zento/textsearch/searchcriteria.h"

namespace {

using namespace zento::textsearch;
using Texts = std::vector<std::string>;

// The items arrive already split at "~". The whole table is compared, so an entry that nobody
// asked for fails a case just as a missing one does.
TEST(SearchCriteria, ItemsFillTheirEntries) {
  struct Case {
    std::string name;
    Texts items;
    CriteriaTable table;
  } cases[] = {
      {"one path", {"uid=user.id"}, {{"uid", {"user.id"}}}},
      {"several paths", {"searchfields=q,tags.list"}, {{"searchfields", {"q", "tags.list"}}}},
      {"joinidentifiers leaves identifiers alone", {"joinidentifiers=a,b"}, {{"joinidentifiers", {"a", "b"}}}},
      {"identifiers", {"identifiers=device.name"}, {{"identifiers", {"device.name"}}}},
      {"text after a second = is dropped", {"uid=user.id=extra"}, {{"uid", {"user.id"}}}},
      {"filter", {"filter:kind=search"}, {{"filter", {"kind", "search"}}}},
      {"filter without = is empty", {"filter:kind"}, {{"filter", {}}}},
      {"a later item replaces an earlier one", {"uid=a", "uid=b"}, {{"uid", {"b"}}}},
      {"an item naming no entry is ignored", {"uid", "colour=red"}, {}},
      {"every entry",
       {"datetime=t", "msgid=m", "testtopicpath=x", "latitude=la", "longitude=lo", "location=loc"},
       {{"datetime", {"t"}}, {"msgid", {"m"}}, {"testtopicpath", {"x"}}, {"latitude", {"la"}},
        {"longitude", {"lo"}}, {"location", {"loc"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsejsoncriteriasearch(c.items), c.table);
  }
}

// Two streams; u1 writes in both, u2 in the first only; one read of another
// kind that the filter leaves out.
const char* kWindow = R"({ "Preprocessdata":[
  {"StreamTopicDetails":{"StreamTopic":"s1","TopicReads":[
    {"kind":"search","user":{"id":"u1"},"q":"alpha","t":"2023-01-01T10:00:00","m":5,"dev":"d1","lon":"10"},
    {"kind":"search","user":{"id":"u2"},"q":"gamma","t":"2023-01-01T11:00:00","m":6,"dev":"d2"},
    {"kind":"click","user":{"id":"u3"},"q":"delta","t":"2023-01-01T12:00:00","m":7},
    {"kind":"search","q":"no entity"}
  ]}},
  {"StreamTopicDetails":{"StreamTopic":"s2","TopicReads":[
    {"kind":"search","user":{"id":"u1"},"q":["beta","alpha",["x"]],"t":"2023-01-01T10:30:00","m":"9","dev":"d1b"}
  ]}}
]})";

// The blanks at both ends must not count: kept, the last item would filter for "search" plus two
// blanks and no read would match. "~" separates the items. Longitude is named here but latitude
// and location are not, which the identifiers below depend on.
const char* kCriteriaList =
    "  uid=user.id~searchfields=q~datetime=t~msgid=m~identifiers=dev~longitude=lon~filter:kind=search  ";

class SearchGrouping : public textsearchtest::TextsearchTest {};

// Of the reads in both streams only those of u1 and u2 remain: u3's click fails the filter, and
// the read without user.id belongs to no entity.
TEST_F(SearchGrouping, GathersEachEntitysMessagesFromEveryStream) {
  auto table = parsesearchanomaly(kWindow, kCriteriaList);
  ASSERT_TRUE(table.ok()) << table.error().text;
  ASSERT_EQ(table->entities.size(), 2u);
  EXPECT_EQ(table->entities[0].first, "u1");
  EXPECT_EQ(table->entities[1].first, "u2");

  const Deviceinfosearch* u1 = table->Find("u1");
  ASSERT_NE(u1, nullptr);
  // The single value quoted, the array's elements bare (quoted and bare alpha
  // differ); a nested list loses its brackets only.
  EXPECT_EQ(u1->Usersearchesarr, (Texts{"\"alpha\"", "beta", "alpha", "\"x\""}));
  // Dates, times and message ids are kept once per message, not once per search: u1 has four
  // searches but two of each.
  EXPECT_EQ(u1->Datearr, (Texts{"2023-01-01T10:00:00", "2023-01-01T10:30:00"}));
  // Times are nanoseconds since 1970 held as doubles. 10:00 UTC is 1672567200 seconds, and the
  // second message is 1800 seconds later, giving 1672569000.
  EXPECT_EQ(u1->Unixtimearr, (std::vector<double>{1672567200e9, 1672569000e9}));
  // The first id is a JSON number and the second a JSON string; both are kept as plain text.
  EXPECT_EQ(u1->Msgidarr, (Texts{"5", "9"}));
  // The last message's identifier and longitude; no latitude or location item.
  EXPECT_EQ(u1->Identifier, "d1b~latitude=na~longitude=~location=na");
  EXPECT_TRUE(u1->Testterms.empty());

  const Deviceinfosearch* u2 = table->Find("u2");
  ASSERT_NE(u2, nullptr);
  EXPECT_EQ(u2->Usersearchesarr, Texts{"\"gamma\""});
  EXPECT_EQ(u2->Msgidarr, Texts{"6"});
  // A path that is named but finds nothing, like lon in u2's read, leaves the value empty, while
  // an item left out of the criteria gives "na".
  EXPECT_EQ(u2->Identifier, "d2~latitude=na~longitude=~location=na");
}

// Taking the last read in array order would give "first" and 10 here, so the result shows that the
// messages are ordered by time before the identifier is built.
TEST_F(SearchGrouping, TheLastMessageIsTheNewestWhateverPartitionItCameFrom) {
  // One stream read from two partitions, the newest message first; without a
  // date-time path the messages' "Unixtime" orders them.
  const char* window = R"({ "Preprocessdata":[
    {"StreamTopicDetails":{"StreamTopic":"s1","TopicReads":[
      {"user":"u1","q":"new","t":"2023-01-01T11:00:00","Unixtime":1672570800000000000,"dev":"moved","lon":"20"},
      {"user":"u1","q":"old","t":"2023-01-01T10:00:00","Unixtime":1672567200000000000,"dev":"first","lon":"10"}
    ]}}]})";
  // Both time sources agree (11:00 is 1672570800 seconds, one hour after 1672567200), so the two
  // criteria must give the same result.
  for (const char* criteria : {"uid=user~searchfields=q~datetime=t~identifiers=dev~longitude=lon",
                               "uid=user~searchfields=q~identifiers=dev~longitude=lon"}) {
    SCOPED_TRACE(criteria);
    auto table = parsesearchanomaly(window, criteria);
    ASSERT_TRUE(table.ok()) << table.error().text;
    const Deviceinfosearch* u1 = table->Find("u1");
    ASSERT_NE(u1, nullptr);
    EXPECT_EQ(u1->Identifier, "moved~latitude=na~longitude=20~location=na");
    // The searches follow the same time order as the identifier, oldest first, although the newer
    // one was read first.
    EXPECT_EQ(u1->Usersearchesarr, (Texts{"\"old\"", "\"new\""}));
  }
}

TEST_F(SearchGrouping, FilterAndIdsAreComparedAsTheQueryCompares) {
  const std::string window = R"({ "Preprocessdata":[{"StreamTopicDetails":{"TopicReads":[
    {"k":"say \"hi\"","id":7,"q":"one"},
    {"k":"say \"hi\"","id":"7","q":"two"},
    {"k":"other","id":8,"q":"three"},
    {"k":"say \"hi\"","id":9,"q":""}
  ]}}]})";
  // A filter value holding quotes is matched as text, not read as a path.
  auto table = parsesearchanomaly(window, "uid=id~searchfields=q~filter:k=say \"hi\"");
  ASSERT_TRUE(table.ok()) << table.error().text;
  // The number 7 and the string "7" are one entity because ids are compared as text. The read with
  // id 8 has another k and is filtered out, while id 9 keeps its entity even though its search is
  // empty.
  ASSERT_EQ(table->entities.size(), 2u);
  EXPECT_EQ(table->entities[0].first, "7");
  EXPECT_EQ(table->entities[0].second.Usersearchesarr, (Texts{"\"one\"", "\"two\""}));
  // An empty search is no search.
  EXPECT_EQ(table->entities[1].first, "9");
  EXPECT_TRUE(table->entities[1].second.Usersearchesarr.empty());
  EXPECT_TRUE(table->entities[1].second.Datearr.empty());
}

// The parser turns "filter:kind" into an empty filter entry, and an empty entry drops nothing. So
// u3's click counts as well, which makes three entities; the read without user.id still adds none.
TEST_F(SearchGrouping, FilterWithoutValueTakesEveryRead) {
  auto table = parsesearchanomaly(kWindow, "uid=user.id~searchfields=q~filter:kind");
  ASSERT_TRUE(table.ok()) << table.error().text;
  EXPECT_EQ(table->entities.size(), 3u);
}

// The last case pairs a good document with criteria lacking uid, so its error can only come from
// the criteria. Each failure has to be both returned and logged.
TEST_F(SearchGrouping, BadDocumentsAndCriteriaAreErrors) {
  struct Case {
    std::string name, document, criteria, error;
  } cases[] = {
      {"not JSON", "{ \"Preprocessdata\":[garbage]}", "uid=id", kCannotParseJson},
      {"not an object", "[1,2]", "uid=id", kCannotParseJson},
      {"invalid UTF-8", "{\"Preprocessdata\":[\"\xff\"]}", "uid=id", kCannotParseJson},
      {"no uid item", kWindow, "searchfields=q", kNoUidCriterion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps a line logged by an earlier case from satisfying the check
    // below.
    testsupport::LogCapture cap;
    auto table = parsesearchanomaly(c.document, c.criteria);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().text, c.error);
    // The guard is needed because back() on an empty vector is undefined, and the failure message
    // is wanted just when nothing was logged.
    EXPECT_TRUE(cap.Contains("ERROR [parsesearchanomaly")) << (cap.Lines().empty() ? "" : cap.Lines().back());
  }
}

// Valid JSON without a single read is a success with an empty table, not an error. This holds even
// when an element of Preprocessdata has no StreamTopicDetails.
TEST_F(SearchGrouping, NoEntityIsAnEmptyTable) {
  for (const std::string document : {"{}", "{\"Preprocessdata\":[]}", "{\"Preprocessdata\":[{\"x\":1}]}"}) {
    auto table = parsesearchanomaly(document, "uid=id");
    ASSERT_TRUE(table.ok()) << document;
    EXPECT_TRUE(table->empty()) << document;
  }
}

}  // namespace
