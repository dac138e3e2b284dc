/*
 * Tests dopreprocessingcustomjson, the kernel that takes a window of ready values instead of a
 * JSON document. Device builds such a window from a list of numbers, and each test adds the inputs
 * that only this kernel reads, such as positions or message ids. The tests then check how the
 * names, the identifiers and the tail of the message differ from those of the stream kernel.
 */
#include <gtest/gtest.h>

#include "preprocesskernels/kernel.h"
#include "preprocesskernels/preprocessfixture.h"

namespace {

using namespace preprocesstest;
using preprocesskernels::CustomJsonWindow;
using preprocesskernels::dopreprocessingcustomjson;
using preprocesskernels::KernelCall;
using preprocesskernels::WindowFromLists;

KernelCall CustomCall(const std::string& keyword, int64_t topicid) {
  return {.stream = "temp", .keyword = keyword, .maintopic = "out", .topicid = topicid,
          .identifier = "req"};
}

// Gives whole numbers only, since each text is the value cut to an int. The times are one minute
// apart, starting at kT0.
CustomJsonWindow Device(std::vector<double> values) {
  CustomJsonWindow in;
  std::vector<std::string> texts;
  std::vector<int64_t> times;
  for (size_t i = 0; i < values.size(); ++i) {
    texts.push_back(std::to_string(static_cast<int>(values[i])));
    times.push_back(kT0 + static_cast<int64_t>(i) * kMinute);
  }
  // The lists are moved from here, so the loop above must have finished reading the values.
  in.window = WindowFromLists(std::move(values), std::move(texts), std::move(times), {}, "uid~mainuid=42");
  return in;
}

class CustomJsonKernelTest : public PreprocessTest {};

TEST_F(CustomJsonKernelTest, NamesWithAndWithoutTopicId) {
  // The two names differ on purpose: "Topic" in the message carries the prefix "topicid12_", but
  // the stream name handed back does not.
  auto out = dopreprocessingcustomjson(CustomCall("avg", 12), Device({2, 4}));
  Json m = Json::parse(out.message);
  EXPECT_EQ(m["Topic"], "topicid12_temp_preprocessed_Avg");
  EXPECT_EQ(m["Maintopic"], "out");
  EXPECT_EQ(m["ProducerId"], "customjson");
  EXPECT_EQ(m["Identifier"], "uid~mainuid=42");
  EXPECT_EQ(m["PreprocessIdentifier"], "req");
  EXPECT_EQ(m["hyperprediction"], "3.000");
  EXPECT_EQ(out.streamname, "temp_preprocessed_Avg");

  // Without a topic id the main topic takes the place of "Topic", and the stream name comes back
  // with no suffix.
  out = dopreprocessingcustomjson(CustomCall("avg", -999), Device({2, 4}));
  m = Json::parse(out.message);
  EXPECT_EQ(m["Topic"], "out");
  EXPECT_FALSE(m.contains("Maintopic"));
  EXPECT_EQ(out.streamname, "temp");
}

TEST_F(CustomJsonKernelTest, RowsOfTheStreamKernelAndGeodiff) {
  // Six values are used because autocorr gives no message for five.
  for (const char* keyword : {"entropy", "autocorr", "trend", "varied"}) {
    EXPECT_FALSE(dopreprocessingcustomjson(CustomCall(keyword, 1), Device({1, 2, 3, 4, 5, 7})).message.empty())
        << keyword;
  }
  CustomJsonWindow in = Device({1, 2});
  // One degree of longitude apart at latitude 45, which is about 78.6 kilometres. The window
  // values 1 and 2 play no part in the result.
  in.latlonguid = {45, 7};
  in.latlonguser = {45, 8};
  Json m = Json::parse(dopreprocessingcustomjson(CustomCall("geodiff", 1), in).message);
  EXPECT_EQ(m["Preprocesstype"], "Geodiff");
  EXPECT_EQ(m["hyperprediction"], "78.62");
  in.latlonguser = {1, 1};  // collapses to one value
  EXPECT_EQ(dopreprocessingcustomjson(CustomCall("geodiff", 1), in).message, "");
}

TEST_F(CustomJsonKernelTest, MessageIdsCountedAfterTheRawData) {
  KernelCall call = CustomCall("max", 1);
  call.rawdataoutput = 1;
  CustomJsonWindow in = Device({1, 2});
  // Each id is listed once, in the order of first appearance, with its count in braces: "a" comes
  // twice, "b" once. An empty list leaves the whole key out.
  in.msgids = {"a", "b", "a"};
  EXPECT_TRUE(dopreprocessingcustomjson(call, in).message.ends_with(
      R"("RawData":[1,2],"MsgIdData":["a{2}","b{1}"]})"));
  in.msgids.clear();
  EXPECT_TRUE(dopreprocessingcustomjson(call, in).message.ends_with(R"("RawData":[1,2]})"));
}

TEST_F(CustomJsonKernelTest, RawMessagesCarryNoIdentifier) {
  // The window's identifier is "uid~mainuid=42", yet raw messages write an empty one. The single
  // computed message stays empty.
  auto out = dopreprocessingcustomjson(CustomCall("raw", 4), Device({1, 2, 3}));
  EXPECT_EQ(out.message, "");
  ASSERT_EQ(out.raw.size(), 3u);
  for (const auto& raw : out.raw) {
    Json m = Json::parse(raw.value);
    EXPECT_EQ(m["Identifier"], "");
    EXPECT_EQ(m["Topic"], "topicid4_temp_preprocessed_Raw");
    EXPECT_EQ(raw.streamname, "temp_preprocessed_Raw");
  }
  // Keys must differ between the messages of one call.
  EXPECT_NE(out.raw[0].key, out.raw[1].key);
}

}  // namespace
