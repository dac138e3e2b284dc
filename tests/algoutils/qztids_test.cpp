/*
 * Checks how devices are found in a window of JSON records and given ids. A filter text is split
 * into uid paths, a key, a value and an optional payload path; an attribute text is split into
 * paths that are then read from a record. The getqztid function applies both to the whole window,
 * lists the devices, and takes their ids either from the order of finding or from a lookup
 * callback, as its integer argument selects. Log messages are seen only if the capture object is
 * created before the call that writes them.
 */
#include "algoutils/qztids.h"

#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "algoutils/jsonarray.h"
#include "support/logcapture.h"
#include "support/window.h"
#include "support/workdir.h"

namespace {
using namespace algoutils;
using Texts = std::vector<std::string>;


class QztIdsTest : public testsupport::WorkdirTest {};

// Alternatives are split on the uid side only: "uid=a|b,filter:kind=x|y" gives the two paths a and
// b, but the value stays the single text "x|y". The bare form allrecords leaves the key empty and
// is itself stored as the value.
TEST_F(QztIdsTest, UidFilterForms) {
  struct Case {
    const char* item;
    const char* paths;  // uid paths joined by " "
    const char* key;
    const char* value;
    const char* payload;
  };
  const Case good[] = {
      {"uid=subject.reference,filter:resourceType=Observation", "subject.reference", "resourceType",
       "Observation", ""},
      {"uid=subject.reference,filter:allrecords", "subject.reference", "", "allrecords", ""},
      {"uid=a|b,filter:kind=x|y", "a b", "kind", "x|y", ""},
      {"uid=id,filter:kind=msg,payload=body.text", "id", "kind", "msg", "body.text"},
  };
  for (const auto& c : good) {
    auto f = ParseUidFilter(c.item);
    ASSERT_TRUE(f.ok()) << c.item;
    std::string paths;
    // Joining with a space lets one comparison check the number of paths and their order together.
    for (const auto& p : f->uid_paths) paths += (paths.empty() ? "" : " ") + p;
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(f->key, c.key);
    EXPECT_EQ(f->value, c.value);
    EXPECT_EQ(f->payload_path, c.payload);
  }
  const char* example = "i.e. uid=subject.reference,filter:resourceType=Observation";
  const std::pair<const char*, std::string> bad[] = {
      {"", std::string("filter cannot be zero length: ") + example},
      {"uid=a,filter:", std::string("filter cannot be zero length: ") + example},
      {"uid=a", std::string("Invalid format - should contain comma to separate uid and filter: ") + example},
      {"uid,filter:a=b", std::string("Invalid format - should contain equal sign to separate uid: ") + example},
      // The comparison with "allrecords" is case-sensitive.
      {"uid=subject.reference,filter:AllRecords", std::string("Invalid format for filter should be like: ") + example},
      {"uid=a,filter:k=v,payload", std::string("Invalid format for filter should be like: ") + example},
  };
  // The whole message is compared, so the shared example at its end is part of what callers can
  // expect. An item that stops right after "filter:" is reported like an item of no length.
  for (const auto& [item, text] : bad) {
    auto f = ParseUidFilter(item);
    ASSERT_FALSE(f.ok()) << item;
    EXPECT_EQ(f.error().text, text);
  }
}

TEST_F(QztIdsTest, AttributePathsAndTexts) {
  // Names match without regard to case, as "OEM" fills oem. A colon separates several paths in
  // location and uid, and "junk", having no equal sign, is dropped without disturbing the items
  // around it.
  QztAttrPaths p = parseqztattrs("OEM=maker,lat=pos.lat,long=pos.lon,location=city:street,junk,uid=a:b,lat=pos.y");
  EXPECT_EQ(p.oem, "maker");
  EXPECT_EQ(p.lat, "pos.y");  // a later item wins
  EXPECT_EQ(p.location, (Texts{"city", "street"}));
  EXPECT_EQ(p.uid, (Texts{"a", "b"}));
  EXPECT_TRUE(p.identifier.empty());

  auto doc = jsonpath::Document::Parse(R"({"maker":"acme, inc","pos":{"y":"12,5"},"city":"New York"})");
  ASSERT_TRUE(doc.ok());
  // A comma inside a value becomes a semicolon, which keeps the comma free to separate the parts
  // of a location. There, "New York" turns into "New_York" and the absent street into "n/a",
  // giving "New_York,n/a". A path that was not configured reads as "n/a" too.
  QztAttributes a = AttributesOf(doc->Root(), p);
  EXPECT_EQ(a.oem, "acme; inc");
  EXPECT_EQ(a.lat, "12;5");
  EXPECT_EQ(a.lon, "n/a");
  EXPECT_EQ(a.location, "New_York,n/a");
  EXPECT_EQ(a.identifier, "n/a");
}

TEST_F(QztIdsTest, DevicesNumberedInOrderOfFirstFinding) {
  // Each inner list is one stream. The device d2 occurs in both, and d5 has a kind that the first
  // filter rejects.
  jsonpath::Document doc = testsupport::ParsedWindow({
      {{{"kind", "obs"}, {"dev", "d2"}, {"maker", "acme"}},
       {{"kind", "obs"}, {"dev", "d9"}},
       {{"kind", "other"}, {"dev", "d5"}}},
      {{{"kind", "obs"}, {"dev", "d1"}}, {{"kind", "obs"}, {"dev", "d2"}, {"maker", "zeta"}}},
  });
  QztIds all = getqztid(doc.Root(), "uid=dev,filter:kind=obs", 0, "oem=maker", {}, nullptr);
  EXPECT_EQ(all.uids, (Texts{"d2", "d9", "d1"}));
  ASSERT_TRUE(all.ids);
  EXPECT_EQ(*all.ids, (QztIdMap{{"d2", 1}, {"d9", 2}, {"d1", 3}}));
  EXPECT_EQ(all.attrs.at("d2").oem, "zeta");  // the last record of a device counts
  EXPECT_EQ(all.filter.uid_path_text, "dev");

  // A streams list restricts the devices and adds its own.
  QztIds some = getqztid(doc.Root(), "uid=dev,filter:allrecords", 0, "", {"d1", "d2", "d3"}, nullptr);
  // The found devices keep window order, so d2 precedes d1 although the list names d1 first. d9
  // and d5 are not on the list and drop out; d3 is listed but never found and goes to the end.
  EXPECT_EQ(some.uids, (Texts{"d2", "d1", "d3"}));
  EXPECT_EQ(*some.ids, (QztIdMap{{"d2", 1}, {"d1", 2}, {"d3", 3}}));

  // The QZT id table answers for usemysql 1; without one there are no ids.
  QztIdLookup table = [](const Texts& uids, const QztAttrMap& attrs) -> Result<QztIdMap> {
    // Every device has an attribute entry, even though the attribute text of this call is empty.
    EXPECT_EQ(attrs.size(), 3u);
    QztIdMap ids;
    // Starting at 100 keeps these ids apart from the 1, 2, 3 of the other mode, so the result
    // shows which source was used.
    for (size_t i = 0; i < uids.size(); ++i) ids[uids[i]] = 100 + static_cast<int64_t>(i);
    return ids;
  };
  EXPECT_EQ(*getqztid(doc.Root(), "uid=dev,filter:kind=obs", 1, "", {}, table).ids,
            (QztIdMap{{"d2", 100}, {"d9", 101}, {"d1", 102}}));
  testsupport::LogCapture log;
  EXPECT_FALSE(getqztid(doc.Root(), "uid=dev,filter:kind=obs", 1, "", {}, nullptr).ids);
  QztIdLookup down = [](const Texts&, const QztAttrMap&) -> Result<QztIdMap> {
    return Error{std::make_error_code(std::errc::connection_refused), "refused"};
  };
  // A failed lookup leaves the ids unset instead of falling back to numbering, and the error's
  // text is carried into the log.
  EXPECT_FALSE(getqztid(doc.Root(), "uid=dev,filter:kind=obs", 1, "", {}, down).ids);
  EXPECT_TRUE(log.Contains("Error querying QZTID table: refused - Aborting."));

  // A filter that matches no record and a filter text that does not parse end alike, with no ids,
  // even in the mode that needs no table.
  EXPECT_FALSE(getqztid(doc.Root(), "uid=dev,filter:kind=none", 0, "", {}, nullptr).ids);
  EXPECT_FALSE(getqztid(doc.Root(), "uid=dev", 0, "", {}, nullptr).ids);
}

TEST_F(QztIdsTest, SeveralUidPathsAndFilterAlternatives) {
  jsonpath::Document doc = testsupport::ParsedWindow({{
      {{"kind", "a"}, {"x", "u1"}, {"y", "u2"}},
      {{"kind", "b"}, {"x", "u3"}},
      {{"kind", "c"}, {"x", "u4"}},
  }});
  // One record can yield several devices: the first gives u1 from x and then u2 from y. The second
  // has no y and gives only u3, while kind c matches neither alternative.
  EXPECT_EQ(getqztid(doc.Root(), "uid=x|y,filter:kind=a|b", 0, "", {}, nullptr).uids,
            (Texts{"u1", "u2", "u3"}));
}

TEST_F(QztIdsTest, PayloadFormReadsTheEmbeddedMessagesOfEveryStream) {
  jsonpath::Document doc = testsupport::ParsedWindow({
      {{{"kind", "msg"}, {"body", R"({"dev":"p1","v":1,"note":"a<b & \"c\""})"}}},
      {{{"kind", "msg"}, {"body", R"([{"dev":"p2","v":2}])"}}, {{"kind", "msg"}, {"body", "not json"}}},
      // Numbers keep their text: no double in between.
      {{{"kind", "msg"}, {"body", R"({"dev":"p3","sim":89014103211118510720,"v":20.000,"n":[-9223372036854775809,-0.0]})"}}},
  });
  testsupport::LogCapture log;
  // The uid path is read inside the message held as text in body, not in the outer record. An
  // object counts as one message, an array contributes its elements, and "not json" is skipped
  // without stopping the rest.
  QztIds ids = getqztid(doc.Root(), "uid=dev,filter:kind=msg,payload=body", 0, "", {}, nullptr);
  EXPECT_EQ(ids.uids, (Texts{"p1", "p2", "p3"}));
  // Messages from all three streams end up in one TopicReads list. The sim number exceeds 64 bits
  // and 20.000 has trailing zeros, so converting either to a number and back could change the
  // text.
  EXPECT_EQ(ids.payload_document,
            R"({ "Preprocessdata":[{"StreamTopicDetails":{"TopicReads":[{"dev":"p1","v":1,"note":"a<b & \"c\""},{"dev":"p2","v":2},)"
            R"({"dev":"p3","sim":89014103211118510720,"v":20.000,"n":[-9223372036854775809,-0.0]}]}}]})");
  EXPECT_TRUE(IsValidJson(ids.payload_document));
}

TEST_F(QztIdsTest, JoinedIdentifiersOfADevice) {
  auto doc = jsonpath::Document::Parse(
      R"([{"site":"s1","zone":"z1"},{"site":"s2"},{"site":"s1"},{"other":1}])");
  ASSERT_TRUE(doc.ok());
  auto records = doc->Root().Elements();
  // Values are collected path by path, not record by record: site gives s1 and s2, with the second
  // s1 dropped, and only then does zone add z1. Records without a path add neither text nor a
  // stray dash.
  EXPECT_EQ(getjoinedidentifiers(records, {"site", "zone"}), "s1-s2-z1");
  EXPECT_EQ(getjoinedidentifiers(records, {"none"}), "");
  EXPECT_EQ(getjoinedidentifiers(records, {}), "");
}

}  // namespace
