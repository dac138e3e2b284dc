// The consumed record formats on any message value: a record list made of
// embedded messages stays valid JSON, a record checked while rendered is kept
// among the newest as one read again when added would be, and the sub-stream
// name reader takes anything.
#include <chrono>
#include <cstdint>

#include "algoutils/json.h"
#include "fuzzinput.h"
#include "kafkaconsumer/formats.h"
#include "kafkaconsumer/sortjson.h"

// One message value is rendered in two ways: twice into a shared list, to check how records join,
// and once alone, to compare the two ways of adding a record to NewestRecords.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  static const int kFormats[] = {0, 1, 2, 3, -77, -999, 7};
  static const char* const kConsumers[] = {"StreamConsumer", "StreamConsumerpred",
                                           "StreamConsumerpred5", "StreamConsumerViz",
                                           "StreamConsumerrtms", "StreamConsumertopicid",
                                           "brokermigration", "c"};
  static const char* const kComingFrom[] = {"", "consumetopicstream", "consumetopicstreamtraining",
                                            "zentovruxtraining", "zentovruxpredict",
                                            "getpredictioninputdata", "brokermigration"};
  kafkaconsumer::RenderContext ctx;
  // Each Choice bound must equal the size of its table: a larger one would read past the end, a
  // smaller one would leave entries untested. A leading '4' picks -77 here.
  ctx.formattype = kFormats[in.Choice(7)];
  ctx.consumerid = kConsumers[in.Choice(8)];
  ctx.comingfrom = kComingFrom[in.Choice(7)];
  const bool accumulating = in.Choice(2) == 1;
  ctx.topic = "t1";
  ctx.topicid = 5;
  ctx.zentodebug = "0";
  ctx.generated = "2025-03-04T14:05:09.123+00:00";
  ctx.filter = in.Next();
  const std::string value = in.Rest();

  std::string list;
  kafkaconsumer::RenderMessage(ctx, list, value, 7, accumulating);
  kafkaconsumer::RenderMessage(ctx, list, value, 8, accumulating);
  // An empty list means that nothing was rendered and is accepted. Formats 1 and -999 are exempt
  // from the comma and JSON checks.
  if (!list.empty() && ctx.formattype != 1 && ctx.formattype != -999) {
    fuzz::Check(list.back() == ',', "a record ends in a comma", list);
    // Without its last comma the list needs only outer brackets to be a document: {"a":1},{"a":1}
    // parses inside [ ], while "a":1 parses inside { }.
    const std::string body = list.substr(0, list.size() - 1);
    // Records, or the members of a dataset object.
    fuzz::Check(algoutils::IsValidJson("[" + body + "]") || algoutils::IsValidJson("{" + body + "}"),
                "the record list is valid JSON", list);
  }
  kafkaconsumer::RenderedRecord rendered;
  std::string one;
  // A fresh string is used so that it holds this record alone, and the extra argument reports what
  // was learnt while rendering.
  kafkaconsumer::RenderMessage(ctx, one, value, 9, accumulating, &rendered);
  if (rendered.known) {
    // The view leaves out the trailing comma and points into `one`, which must stay unchanged
    // while the view is in use.
    const std::string_view record(one.data(), one.size() - 1);
    const std::string_view earlier = R"({"Topic":"t1","Unixtime":0})";
    // With a limit of 1 the two records compete for one place; with 2 both fit and their order is
    // compared as well. The unread path must give the same text as the path that reads each
    // record.
    for (int kept : {1, 2}) {
      kafkaconsumer::NewestRecords read(kept), checked(kept);
      read.Add(earlier);
      read.Add(record);
      checked.AddChecked(earlier, "0");
      checked.AddChecked(record, rendered.unixtime);
      const std::string expected = read.Take();
      fuzz::Check(checked.Take() == expected, "a checked record is kept as when read", expected);
    }
  }
  (void)kafkaconsumer::ParseFormattype(value, "0", "t1", ctx.filter, 7, 0, 8, ctx.formattype, 5);
  return 0;
}
