/*
 * Checks how a Kafka message becomes an entry in the text list that a read returns, and the JSON
 * scanning, naming and time formatting that go with it. The layout table feeds one message at a
 * time to RenderMessage and compares the whole list afterwards, then tests what the returned
 * RenderedRecord claims about the new entry. ScanJson serves there as a second opinion on the
 * record's time and has its own table further down. ParseFormattype and FormatGenerated are tested
 * separately, with log capture and with changed time zones. No broker is needed.
 */
#include "kafkaconsumer/formats.h"
#include "kafkaconsumer/jsonscan.h"
#include "kafkaconsumer/sortjson.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "algoutils/json.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace kafkaconsumer {
namespace {

// One message rendered into a list. Equal before and after texts mean that the message was
// skipped.
struct FormatCase {
  const char* name;
  // Picks the layout. In the rows below, 0 adds offset members to the object, -77 wraps text in an
  // RTMSMessage, 2 writes named dataset entries, 3 selects by sub-stream, and 1 and -999 replace
  // the list. The value 5 without a filter adds nothing.
  int formattype;
  // Decides in layout 0 what happens to a record whose "Topic" differs from the context's:
  // StreamConsumer skips it, StreamConsumerpred and StreamConsumerViz keep it in full, and
  // StreamConsumerpred5 keeps it without the "Consumerid" member.
  std::string consumerid;
  std::string comingfrom;
  // A filter such as topicid5_temp is compared without regard to case. For consumetopicstream the
  // start of the name is enough, so TopicID5_Temperature matches, whereas zentovruxtraining wants
  // the full name and turns topicid5_temp down for the filter topicid5_t.
  std::string filter;
  // Compared with the record's "Topicid" as a number: in ModelRecordOtherId the text "5" does not
  // match 5, and the list stays as it was.
  int topicid;
  std::string value;
  int64_t offset;
  // When false, the appending layouts leave the list alone, as in NotAccumulating. Layouts 1 and
  // -999 and the zentovruxpredict record replace the list all the same.
  bool accumulating;
  std::string before;  // the list before the message
  std::string after;   // the list after it
};

// Test listings show the case's name, not its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// A fixed time, so that the rendered text can be compared byte for byte.
const char* kGen = "2025-03-04T14:05:09.123+00:00";
// The members that close a record in the offset layouts, together with the comma that separates it
// from the next one.
const std::string kTail = ",\"Generated\":\"" + std::string(kGen) + "\",\"Partition\":0},";

class RecordLayouts : public testsupport::WorkdirTest,
                      public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RecordLayouts, Render) {
  const FormatCase& c = GetParam();
  RenderContext ctx;
  ctx.formattype = c.formattype;
  ctx.consumerid = c.consumerid;
  ctx.comingfrom = c.comingfrom;
  ctx.filter = c.filter;
  ctx.topic = "t1";
  ctx.topicid = c.topicid;
  ctx.partition = 0;
  ctx.generated = kGen;
  std::string list = c.before;
  RenderedRecord rendered;
  RenderMessage(ctx, list, c.value, c.offset, c.accumulating, &rendered);
  EXPECT_EQ(list, c.after);
  // A record said to be known is one JSON value with the message's time.
  if (rendered.known) {
    ASSERT_GT(list.size(), c.before.size());
    // The new entry is what follows the old list, less its trailing comma: in ForeignPred the
    // first three characters, {}, with their comma, are passed over.
    const std::string record = list.substr(c.before.size(), list.size() - c.before.size() - 1);
    EXPECT_FALSE(CanonicalJson(record).empty()) << record;
    EXPECT_EQ(ScanJson(record).unixtime, rendered.unixtime) << record;
    // What follows the offset is the read's own, the same at any offset.
    if (rendered.tail > 0) {
      // The tail is a position in the record directly after the offset's digits. For OwnTopic it
      // follows "Offset":7 and points at the comma before "Consumerid".
      const std::string offset = "\"Offset\":" + std::to_string(c.offset);
      // Checked first because the subtraction in the next step is unsigned and would wrap around
      // for a smaller tail.
      ASSERT_GE(rendered.tail, offset.size()) << record;
      EXPECT_EQ(record.substr(rendered.tail - offset.size(), offset.size()), offset) << record;
      std::string later;
      RenderedRecord again;
      // Offset 7 becomes 1007, three digits longer, so the tail position moves while the text
      // behind it must stay the same. The second list starts empty and still has its trailing
      // comma, hence the comma added in the comparison.
      RenderMessage(ctx, later, c.value, c.offset + 1000, c.accumulating, &again);
      EXPECT_EQ(later.substr(again.tail), record.substr(rendered.tail) + ",") << record;
    }
  }
  // Every list made from record layouts reads back as a JSON array (or, for
  // dataset entries, as the members of an object).
  if (!list.empty() && c.formattype != 1 && c.formattype != -999) {
    // Layouts 1 and -999 are left out because their lists do not end in a separator after a
    // complete value: {"n":3} is stored as {"n":3, by the first and unchanged by the second.
    std::string body = list.substr(0, list.size() - 1);
    // Dataset entries have the form "Dataset_0_7":[1,2], with partition and offset in the name, so
    // they are valid only inside braces.
    bool keyed = c.formattype == 2 || c.comingfrom == "consumetopicstreamtraining";
    EXPECT_TRUE(algoutils::IsValidJson(keyed ? "{" + body + "}" : "[" + body + "]")) << list;
  }
}

// The context's topic is t1, which makes this the read's own record and the next one foreign. The
// value 1.50 shows that numbers keep their spelling: parsing and writing them again would lose the
// zero.
const std::string kOwn = R"({"Topic":"t1","v":1.50})";
const std::string kForeign = R"({"Topic":"other","v":2})";

// The text rows show the cleaning step by step. In TextNotJson the ampersand, the two characters
// \n, the carriage return and the line feed each become one space, and quotes are escaped.
// TextOfObject loses its outer braces before its remaining text is quoted, but an object that
// already has an RTMSMessage is kept as an object and only gains the offset members.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RecordLayouts,
    ::testing::Values(
        FormatCase{"OwnTopic", 0, "StreamConsumer", "", "", 0, kOwn, 7, true, "",
             R"({"Topic":"t1","v":1.50,"Offset":7,"Consumerid":"StreamConsumer")" + kTail},
        FormatCase{"NotAccumulating", 0, "StreamConsumer", "", "", 0, kOwn, 7, false, "", ""},
        FormatCase{"ForeignSkipped", 0, "StreamConsumer", "", "", 0, kForeign, 7, true, "", ""},
        FormatCase{"ForeignPred", 0, "StreamConsumerpred", "", "", 0, kForeign, 3, true, "{},",
             R"({},{"Topic":"other","v":2,"Offset":3,"Consumerid":"StreamConsumerpred")" + kTail},
        FormatCase{"ForeignViz", 0, "StreamConsumerViz", "", "", 0, kForeign, 3, true, "",
             R"({"Topic":"other","v":2,"Offset":3,"Consumerid":"StreamConsumerViz")" + kTail},
        FormatCase{"ForeignPred5Short", 0, "StreamConsumerpred5", "", "", 0, kForeign, 3, true, "",
             R"({"Topic":"other","v":2,"Offset":3)" + kTail},
        FormatCase{"OwnPred5Full", 0, "StreamConsumerpred5", "", "", 0, kOwn, 3, true, "",
             R"({"Topic":"t1","v":1.50,"Offset":3,"Consumerid":"StreamConsumerpred5")" + kTail},
        FormatCase{"FilterMakesNothingForeign", 0, "StreamConsumer", "consumetopicstream", "s1", 0,
             kForeign, 4, true, "",
             R"({"Topic":"other","v":2,"Offset":4,"Consumerid":"StreamConsumer")" + kTail},
        FormatCase{"EmptyObject", 0, "StreamConsumerpred", "", "", 0, "{}", 1, true, "",
             R"({"Offset":1,"Consumerid":"StreamConsumerpred")" + kTail},
        FormatCase{"NotJsonSkipped", 0, "StreamConsumerpred", "", "", 0, "not json", 1, true, "", ""},
        FormatCase{"ArraySkipped", 0, "StreamConsumerpred", "", "", 0, "[1,2]", 1, true, "", ""},
        FormatCase{"WhiteSpaceTrimmed", 0, "StreamConsumer", "", "", 0, "  " + kOwn + "\n", 7, true, "",
             R"({"Topic":"t1","v":1.50,"Offset":7,"Consumerid":"StreamConsumer")" + kTail},
        FormatCase{"TextOfJsonString", -77, "StreamConsumerrtms", "", "", 0, "\"disk full\"", 5, true,
             "",
             R"({"RTMSMessage":"disk full","Offset":5,"Consumerid":"StreamConsumerrtms","Generated":")" +
                 std::string(kGen) + "\",\"Partition\":0},"},
        FormatCase{"TextNotJson", -77, "StreamConsumerrtms", "", "", 0,
             "say \"hi\" & bye\\nnow\r\nend", 5, true, "",
             R"({"RTMSMessage":"say \"hi\"   bye now  end","Offset":5,"Consumerid":"StreamConsumerrtms","Generated":")" +
                 std::string(kGen) + "\",\"Partition\":0},"},
        FormatCase{"TextOfObject", -77, "StreamConsumerrtms", "", "", 0, R"({"a":"<b>"})", 5, true, "",
             R"({"RTMSMessage":"\"a\":\"<b>\"","Offset":5,"Consumerid":"StreamConsumerrtms","Generated":")" +
                 std::string(kGen) + "\",\"Partition\":0},"},
        FormatCase{"TextWithRtmsField", -77, "StreamConsumerrtms", "", "", 0,
             R"({"RTMSMessage":"m"})", 5, true, "",
             R"({"RTMSMessage":"m","Offset":5,"Consumerid":"StreamConsumerrtms")" + kTail},
        FormatCase{"DatasetArray", 2, "c", "", "", 0, "[1,2]", 7, true, "", R"("Dataset_0_7":[1,2],)"},
        FormatCase{"DatasetNotJson", 2, "c", "", "", 0, "[1,2", 7, true, "", ""},
        FormatCase{"NewestOnly", 1, "c", "", "", 0, R"({"n":3})", 9, false, R"({"n":2,)", R"({"n":3,)"},
        FormatCase{"Replication", -999, "brokermigration", "brokermigration", "", -999, R"({"n":3})", 9,
             false, "old", R"({"n":3)"},
        FormatCase{"UnknownFormat", 5, "c", "", "", 0, kOwn, 1, true, "", ""},
        // Sub-stream selection.
        FormatCase{"SubStreamMatch", 3, "StreamConsumertopicid", "consumetopicstream", "topicid5_temp",
             5, R"({"Topic":"TopicID5_Temperature","x":1})", 2, true, "",
             R"({"Topic":"TopicID5_Temperature","x":1},)"},
        FormatCase{"SubStreamOther", 3, "StreamConsumertopicid", "consumetopicstream", "topicid5_temp",
             5, R"({"Topic":"topicid5_pressure"})", 2, true, "", ""},
        FormatCase{"SubStreamByConsumerId", 0 + 7, "StreamConsumertopicid", "consumetopicstream",
             "topicid12_", 12, R"({"Topicid":12,"v":1})", 2, true, "",
             R"({"Topicid":12,"v":1},)"},
        FormatCase{"TrainingTopicDataset", 3, "c", "consumetopicstreamtraining", "topicid5_", 5,
             R"({"Topicid":5,"v":1})", 8, true, "", R"("topicid5_Dataset_0_8":{"Topicid":5,"v":1},)"},
        FormatCase{"TrainingNeedsExactName", 3, "c", "zentovruxtraining", "topicid5_t", 5,
             R"({"Topic":"topicid5_temp"})", 8, true, "", ""},
        FormatCase{"TrainingExactName", 3, "c", "zentovruxtraining", "topicid5_temp", 5,
             R"({"Topic":"TOPICID5_TEMP"})", 8, true, "", R"({"Topic":"TOPICID5_TEMP"},)"},
        FormatCase{"TrainingArrayTopicId", 3, "c", "zentovruxtraining", "topicid5_temp", 5,
             R"({"Topic":"x_array_y","Topicid":5})", 8, true, "",
             R"({"Topic":"x_array_y","Topicid":5},)"},
        FormatCase{"ModelRecordReplaces", 3, "c", "zentovruxpredict", "topicid5_", 5,
             R"({"Topicid":5,"Algokey":"alg_topicid5_x"})", 8, false, "{},",
             R"({"Topicid":5,"Algokey":"alg_topicid5_x"},)"},
        FormatCase{"ModelRecordOtherId", 3, "c", "zentovruxoptimize", "topicid5_", 5,
             R"({"Topicid":"5","Algokey":"alg_topicid5_x"})", 8, false, "{},", "{},"},
        FormatCase{"PredictionInputByName", 3, "c", "getpredictioninputdata", "Pressure", 5,
             R"({"Topic":"pressure"})", 8, true, "", R"({"Topic":"pressure"},)"},
        FormatCase{"PredictionInputAll", 3, "c", "getpredictioninputdata", "topicid-1001_temp", 5,
             R"({"Topic":"room_TEMP_1"})", 8, true, "", R"({"Topic":"room_TEMP_1"},)"},
        FormatCase{"PredictionInputNotAccumulating", 3, "c", "getpredictioninputdata", "pressure", 5,
             R"({"Topic":"pressure"})", 8, false, "", ""}),
    [](const ::testing::TestParamInfo<FormatCase>& row) { return std::string(row.param.name); });

TEST(ParseFormattypeTest, Names) {
  struct NameCase {
    // With a filter, the filter itself comes back if the stream's name contains it, ignoring case.
    // Without one the result is a "Topic" text, else the "Topicid" as in topicid12_, else empty.
    std::string jbuf, filter, expected;
  };
  const NameCase cases[] = {
      {R"([{"StreamTopicDetails":{"StreamTopic":"TopicID5_Temperature_preprocessed_Avg"}}])",
       "topicid5_temp", "topicid5_temp"},
      {R"([{"StreamTopicDetails":{"StreamTopic":"TopicID6_Temperature"}}])", "topicid5_temp", ""},
      {R"({"Topicid":12})", "", "topicid12_"},
      {R"({"Topic":"Room1","Topicid":12})", "", "Room1"},
      {R"({"Topic":5,"Topicid":12})", "", "topicid12_"},  // not a text: missing
      {R"({"a":1})", "", ""},
      {"\x01{\"Topic\":\"A\\\\B\"}\x02 trailing", "", "AB"},  // cleaned and cut
      {"{\"Topic\":\"a\xc2\xa0" "b\"}", "", "ab"},              // no-break space dropped
      {"not json", "", ""},
      {"", "", ""},
      {"[1,2]", "x", ""},
      {"\"text\"", "", ""},
  };
  testsupport::LogCapture capture;
  for (const NameCase& c : cases) {
    EXPECT_EQ(ParseFormattype(c.jbuf, "0", "t", c.filter, 1, 0, 2, 3, 5), c.expected) << c.jbuf;
  }
  // The table passes "0" as second argument and its unreadable rows leave no line; the call below
  // passes "1" and the same kind of input is logged.
  EXPECT_FALSE(capture.Contains("THIS JSON HAS ERROR="));
  EXPECT_EQ(ParseFormattype("{bad", "1", "t", "f", 1, 0, 2, 3, 5), "");
  EXPECT_TRUE(capture.Contains("THIS JSON HAS ERROR="));
  // The numbers passed are distinct where the log line shows them, so two swapped arguments would
  // be noticed.
  EXPECT_TRUE(capture.Contains("formattype=3 Topic=t, Filter=f in offset=1, Partition = 0, lastoffset=2"));
}

TEST(FormatGeneratedTest, LocalTimeWithZoneOffset) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may change or release the text that getenv pointed to.
  std::string keep = saved ? saved : "";
  setenv("TZ", "Asia/Kolkata", 1);
  // Makes the C library read TZ again after each change.
  tzset();
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741097109123LL));
  // The instant is 14:05:09.123 in UTC; adding 5:30 gives 19:35:09.123.
  EXPECT_EQ(FormatGenerated(t), "2025-03-04T19:35:09.123+05:30");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatGenerated(t), "2025-03-04T14:05:09.123+00:00");
  // A variable that was not set is removed again, since an empty TZ is not the same as none.
  if (saved) setenv("TZ", keep.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace kafkaconsumer

namespace kafkaconsumer {
namespace {

TEST(ScanJsonTest, ValidityObjectAndTopic) {
  struct ScanCase {
    std::string text;
    // has_topic holds only for a text at the top level. A later duplicate decides, so
    // {"Topic":"a","Topic":5} ends without a topic, and one inside a nested object does not count.
    bool valid, object, has_topic;
    std::string topic;
    std::string unixtime = "";
  };
  const ScanCase cases[] = {
      {R"( {"Topic":"a\"b\u00e9","x":[1,{"Topic":"inner"}]} )", true, true, true, "a\"b\xc3\xa9"},
      {R"({"Topic":"a","Topic":5})", true, true, false, ""},  // the last one counts
      {R"({"in":{"Topic":"x"}})", true, true, false, ""},
      {"{\"Topic\":\"\xff\"}", false, false, false, ""},       // invalid UTF-8
      {R"({"a":1} x)", false, false, false, ""},
      {R"({"a":01})", false, false, false, ""},
      {R"({"a":"\q"})", false, false, false, ""},
      {"[1,2]", true, false, false, ""},
      {"\"text\"", true, false, false, ""},
      {"-1.5e+3", true, false, false, ""},
      {"", false, false, false, ""},
      // The time: the last top-level one, its name decoded, a number only.
      {R"({"Unixtime": -12.5e3 ,"in":{"Unixtime":9}})", true, true, false, "", "-12.5e3"},
      {R"({"Unixtime":1,"Unix\u0074ime":2})", true, true, false, "", "2"},
      {R"({"Unixtime":1,"Unixtime":"2"})", true, true, false, "", ""},
      {R"({"Unixtimes":1,"unixtime":2})", true, true, false, "", ""},
      {R"([{"Unixtime":1}])", true, false, false, "", ""},
      {R"({"Unixtime":1,"x":})", false, false, false, "", ""},
  };
  for (const ScanCase& c : cases) {
    // Invalid text must leave no partial findings: in the last row the time 1 has been passed
    // before the error, yet it is expected to be empty.
    JsonScan s = ScanJson(c.text);
    EXPECT_EQ(s.valid, c.valid) << c.text;
    EXPECT_EQ(s.object, c.object) << c.text;
    EXPECT_EQ(s.has_topic, c.has_topic) << c.text;
    EXPECT_EQ(s.topic, c.topic) << c.text;
    EXPECT_EQ(s.unixtime, c.unixtime) << c.text;
  }
}

}  // namespace
}  // namespace kafkaconsumer
