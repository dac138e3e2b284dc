/*
 * Checks the steps that prepare a search: decoding the terms, checking names, finding entities and
 * planning units. decodesearchterms turns a b'...' text into items, FindEntities takes entities
 * from an envelope, and PlanUnits combines streams, items and entities up to a cap. A search
 * without text still decodes to one empty item; PlanUnits is the step that leaves blank items out.
 */
#include "zento/textsearch/rtmsterms.h"

#include <gtest/gtest.h>

#include "algoutils/errors.h"
#include "rtmsfixture.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {

using namespace zento::textsearch;

TEST(RtmsTerms, DecodesTheSearchTerms) {
  struct Case {
    const char* name;
    std::string value;
    std::string text;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"one item", "b'ZXJyb3I='", "error", {"error"}},
      {"a plus sign that arrived as a blank", "b'ZXJyb3J fn50aW1lb3V0'", "error~~~timeout",
       {"error", "timeout"}},
      {"repeated items are searched once", "b'ZXJyb3J+fn50aW1lb3V0fn5+ZXJyb3I='",
       "error~~~timeout~~~error", {"error", "timeout"}},
      {"an escaped slash", "b'Pz8\\/'", "???", {"???"}},
      {"escapes of the literal", "b'ZXJyb3I\\x3d'", "error", {"error"}},
      {"octal and unicode escapes", "b'\\132XJy\\u0062\\U00000033I='", "error", {"error"}},
      {"blanks around the text are trimmed", "b'ICA='", "", {""}},
      {"control characters become blanks", "b'ZXIKcm9y'", "er ror", {"er ror"}},
      {"too short for the form", "b'", "", {""}},
      {"absent", "", "", {""}},
      {"a body that is no literal gives no text", "b'ab\"cd'", "", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto terms = decodesearchterms(c.value);
    ASSERT_TRUE(terms.ok()) << terms.error().text;
    EXPECT_EQ(terms->text, c.text);
    EXPECT_EQ(terms->items, c.items);
  }
}

TEST(RtmsTerms, TermsThatAreNotBase64AreAnError) {
  // The second value lacks its "=" padding, and the third is sound Base64 without the b'...'
  // around it. Unlike an absent value, these are refused.
  for (const char* value : {"b'not base64!'", "b'ZXJyb3I'", "ZXJyb3I="}) {
    SCOPED_TRACE(value);
    auto terms = decodesearchterms(value);
    ASSERT_FALSE(terms.ok());
    EXPECT_EQ(terms.error().code, algoutils::BadRequestErrc::kInvalidParameter);
    EXPECT_NE(terms.error().text.find("illegal base64 data"), std::string::npos);
  }
}

TEST(RtmsTerms, DateStampIsTheLogTimeToTheSecond) {
  // tzset makes the C library take up the new TZ, so the expected text does not depend on the
  // machine's time zone.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto t = std::chrono::system_clock::from_time_t(1741097109) + std::chrono::milliseconds(123);
  EXPECT_EQ(RtmsDateStamp(t), "04 Mar 2025 14:05:09 UTC");
}

TEST(RtmsTerms, StreamAndFolderNamesMustBeTopicNames) {
  struct Case {
    std::vector<std::string> streams;
    std::string folder;
    bool ok;
  };
  // Names go into file paths, so a "/" and the names "." and ".." must fail, for the folder as for
  // the streams. 250 characters are one more than Kafka allows in a topic name.
  const std::vector<Case> cases = {
      {{"syslog", "app.log-2_x"}, "rtms", true},
      {{"../etc"}, "rtms", false},
      {{"a/b"}, "rtms", false},
      {{".."}, "rtms", false},
      {{"."}, "rtms", false},
      {{""}, "rtms", false},
      {{" syslog"}, "rtms", false},
      {{std::string(250, 'a')}, "rtms", false},
      {{"syslog"}, "..", false},
      {{"syslog"}, "a/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streams.front() + " in " + c.folder);
    EXPECT_EQ(CheckRtmsNames(c.streams, c.folder).ok(), c.ok);
  }
  EXPECT_EQ(SplitNames("  a,b  "), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitNames("   ").empty());
}

class RtmsEntityTest : public testsupport::WorkdirTest {};

std::string EntityEnvelope(const std::vector<std::pair<std::string, std::string>>& records) {
  algoutils::OJson reads = algoutils::OJson::array();
  for (const auto& [topic, value] : records) {
    algoutils::OJson r;
    r["Topic"] = topic;
    r["Value"] = value;
    reads.push_back(r);
  }
  algoutils::OJson outer;
  outer["StreamTopicDetails"]["StreamTopic"] = "entities";
  outer["StreamTopicDetails"]["TopicReads"] = reads;
  return algoutils::DumpJson(outer);
}

TEST_F(RtmsEntityTest, EntitiesComeFromTheTopicIdsOfTheEntityStream) {
  // "pump" has no topic id and topicid7 has no "~mainuid=", so both are skipped. Id 3 comes twice
  // and its first record wins, so "other" is not taken.
  const std::string envelope = EntityEnvelope({{"topicid3_user", "x~mainuid=bob"},
                                               {"pump", "~mainuid=nobody"},
                                               {"topicid12_user", "~mainuid=ann"},
                                               {"topicid3_host", "~mainuid=other"},
                                               {"topicid7_user", "no id here"}});
  const std::vector<Entity> entities = FindEntities(envelope);
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_EQ(entities[0].topicid, 3);
  EXPECT_EQ(entities[0].mainuid, "bob");
  EXPECT_EQ(entities[1].topicid, 12);
  EXPECT_EQ(entities[1].mainuid, "ann");

  EXPECT_TRUE(FindEntities(EntityEnvelope({{"pump", "~mainuid=x"}})).empty());
  testsupport::LogCapture log;
  EXPECT_TRUE(FindEntities("{not json").empty());
  EXPECT_TRUE(log.Contains("ERROR [parsetopicids Cannot parse JSON=]"));
}

TEST(RtmsTerms, UnitsArePlannedPerStreamItemAndEntity) {
  const std::vector<std::string> items = {"a", " ", "b", "c"};
  auto plain = PlanUnits(2, items, nullptr, 10000);
  ASSERT_TRUE(plain.ok());
  // Two streams times three items that are not blank make 6 units. item is an index into the full
  // list, so the last one is 3, with the blank entry still counted.
  ASSERT_EQ(plain->size(), 6u);
  EXPECT_EQ((*plain)[0].mainuid, "-1");
  EXPECT_EQ((*plain)[0].topicid, -1);
  EXPECT_EQ((*plain)[5].read, 1u);
  EXPECT_EQ((*plain)[5].item, 3u);

  const std::vector<Entity> entities = {{3, "bob"}, {12, "ann"}};
  // 2 * 3 * 2 = 12 units just fit the cap. With a cap of 11 the whole plan fails; it is not cut
  // short.
  auto per_entity = PlanUnits(2, items, &entities, 12);
  ASSERT_TRUE(per_entity.ok());
  ASSERT_EQ(per_entity->size(), 12u);
  EXPECT_EQ((*per_entity)[11].mainuid, "ann");
  EXPECT_EQ((*per_entity)[11].topicid, 12);

  auto capped = PlanUnits(2, items, &entities, 11);
  ASSERT_FALSE(capped.ok());
  EXPECT_NE(capped.error().text.find("RTMSMAXUNITS=11"), std::string::npos);

  auto nothing = PlanUnits(3, {""}, nullptr, 10000);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
