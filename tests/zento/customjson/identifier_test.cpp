/*
 * Checks the texts that describe a device's messages: message ids joined with positions, and the
 * "~"-separated identifier they go into. Entries such as "m1(5):site=s1" are matched by label with
 * rows or a map of positions, and the result can serve as the msgids part of CompositeIdentifier,
 * where record texts are escaped so they cannot forge a separator.
 */
#include "zento/customjson/identifier.h"

#include <gtest/gtest.h>

namespace zento::customjson {
namespace {

TEST(FormatLatlongsTest, RowsDecorateMessageIdsByLabel) {
  struct Case {
    std::vector<std::string> msgids;
    std::vector<std::string> rows;
    std::string want;
  };
  // The third case also shows that entries differing only after the colon collapse into one.
  const Case cases[] = {
      {{"m1(5):site=s1"}, {"m1,45.1,-75.2"}, "m1(5,45.1,-75.2,temp)"},
      {{"m1(5):site=s1"}, {"m9,45.1,-75.2", "m1,1,2,3"}, "m1(5)"},  // no row of three parts for m1
      {{"m1(5):a=1", "m1(5):a=2", "m2(7)"}, {"m1,1,2"}, "m1(5,1,2,temp);m2(7)"},
      {{}, {"m1,1,2"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLatlongs(c.msgids, c.rows, "temp"), c.want) << c.want;
}

// Once one id is found in the map, the ids it lacks are still listed, with "n/a" fields.
TEST(FormatLatlongsTest, PositionMapAndRecordPositions) {
  const std::map<std::string, std::string> map = {{"m1", "o;x,45.1,-75.2,here,dev:1"}};
  EXPECT_EQ(formatLatlongs2({"m1(5):site=s1", "m2(7):site=s2"}, map, "temp", {}),
            "m1(5,45.1,-75.2,temp,here,dev:1,{site=s1});m2(7,n/a,n/a,temp,n/a,n/a)");
  // No message id in the map: only the positions read from the records.
  EXPECT_EQ(formatLatlongs2({"m1(5):site=s1", "m2(7):site=s2"}, {}, "temp", {{"m1", {45.1, -75.2}}}),
            "m1(5,45.10000,-75.20000,temp,n/a,n/a,{site=s1})");
  EXPECT_EQ(formatLatlongs2({"m1(5):site=s1"}, {}, "temp", {}), "");
}

TEST(CompositeIdentifierTest, RecordTextsCannotAddFields) {
  algoutils::QztAttributes attrs{"x~mainuid=evil", "1", "2", "a", "b"};
  CompositeParts p;
  p.subtopic = "temp";
  p.maintopic = "out";
  p.search = "s";
  p.attributes = AttributePart(attrs, "req");
  p.msgids = "m1(5)";
  p.uid = "d~1";
  const std::string id = CompositeIdentifier(p);
  EXPECT_EQ(id, "temp~out~s~oem:x%7Emainuid=evil~lat:1~long:2~location:a~identifier:b,req~Msgsjoined=m1(5)~mainuid=d%7E1");
  // First and last occurrence agree, so the uid field appears exactly once despite the forged one
  // in the attributes.
  EXPECT_EQ(id.find("~mainuid="), id.rfind("~mainuid="));

  p.identifiers = {"pump-1", "pump-2"};
  p.attributes = "";
  EXPECT_EQ(CompositeIdentifier(p), "temp~pump-1,pump-2~out~s~~Msgsjoined=m1(5)~mainuid=d%7E1");
  EXPECT_EQ(EscapeField("50%,a;b~", true), "50%25%2Ca%3Bb%7E");
}

TEST(CompositeIdentifierTest, PositionText) {
  EXPECT_EQ(PositionText(45.1, -75.2, {1, 2}), "~latuid=45.10000,longuid=-75.20000,latmerch=1.00000,longmerch=2.00000");
  // Three numbers do not form one latitude and longitude pair, so both are given as "na".
  EXPECT_EQ(PositionText(45.1, -75.2, {1, 2, 3}), "~latuid=45.10000,longuid=-75.20000,latmerch=na,longmerch=na");
}

}  // namespace
}  // namespace zento::customjson
