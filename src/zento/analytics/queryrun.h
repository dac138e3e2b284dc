#pragma once
// One "/streamquery" run after the request is bound and its token checked:
// read the window once, filter it for every topic id, evaluate every
// condition against each filtered window, and publish one stream query
// result message per condition and topic id to the output topic. The stream
// reader and the producer come in through the context.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logstream.h"
#include "zento/analytics/corrsummary.h"
#include "zento/analytics/queryeval.h"
#include "zento/analytics/queryfilter.h"
#include "zento/analytics/windowread.h"

namespace zento::analytics {

// The request values of a run.
struct StreamQueryRequest {
  std::string topicname;
  std::string streamstojoin;
  std::string wherecondition;
  std::string wheresearchkey;
  std::string preprocessconditions;  // conditions separated by ";"
  std::string identifier;
  std::string preprocesstopic;
  std::string description;
  int64_t rawdataoutput = 0;  // 1: messages carry "RawData"
  int64_t array = 0;          // 1: records are array envelopes
  int64_t topicid = kNoTopicId;  // after "topicidbatch"
};

// What one condition gave for one topic id.
struct QueryTaskResult {
  std::string condition;
  int64_t topicid = kNoTopicId;  // the task's own (an id found in the window for -1)
  QueryOutcome outcome;
  std::shared_ptr<const QueryWindow> window;  // shared by the conditions of the id
};

// The output topic: "preprocesstopic", or "topicname" when that is empty.
std::string QueryOutputTopic(const StreamQueryRequest& request);

// The stream query result message, every text value cleaned.
algoutils::OJson BuildQueryMessage(const QueryTaskResult& result, const StreamQueryRequest& request,
                                   const MessageStamp& stamp);

// The where items ("wherecondition") are one per stream ("streamstojoin").
inline constexpr const char* kWhereItemsText =
    "Length of Stream topics to join must equal whereconditions - if no where conditions are "
    "needed use n/a";
bool WhereItemsMatchStreams(const StreamQueryRequest& request);

// What the pieces of a run's window must keep (see ReadQueryPiece).
QueryPieceShape QueryShapeOf(const StreamQueryRequest& request);

// The results of the conditions over a window already read, its envelope
// objects read into pieces with QueryShapeOf: one per condition and topic id
// whose filtered window holds something, conditions in order, topic ids in
// order within each. A condition in which nothing could be evaluated gives
// no result. Empty (with an ERROR line) when the streams and where items
// differ in number or the window does not read as JSON.
std::vector<QueryTaskResult> EvaluateQueries(std::vector<QueryPiece> pieces, const StreamQueryRequest& request);

struct StreamQueryContext {
  StreamElementReader reader;
  // The producer chosen by "enabletls"; the messages of a run are queued
  // in order and their reports awaited together.
  algoutils::AsyncMessageSender sender;
  std::function<void()> busy;       // called once a window was read
  std::function<MessageStamp()> stamp = StampNow;
};

struct StreamQueryOutcome {
  bool window = false;                // the reader gave a window
  std::vector<std::string> messages;  // in the order they were sent
  size_t failed = 0;                  // sends the broker did not confirm
  std::string topic;                  // where they went
  // Why nothing was published: the results would pass what one call may
  // publish (kQueryResultsMost, kQueryResultBytesMost).
  std::string refused;
};

// What one call may ask and publish: its conditions (";" items), its result
// messages (one per condition and topic id) and their bytes in all. A call
// past one of them publishes nothing and is answered with an error that
// names the limit; past the first few results, the line a result logs is
// only counted.
inline constexpr size_t kQueryConditionsMost = 1000;
inline constexpr size_t kQueryResultsMost = 10000;
inline constexpr size_t kQueryResultBytesMost = size_t{64} << 20;
// The error for a call of more conditions than it may ask; "" when within.
std::string QueryConditionsPastBound(const StreamQueryRequest& request);

// The whole run; every failed send is reported.
StreamQueryOutcome Streamquery(const StreamQueryRequest& request, const StreamQueryContext& context);

}  // namespace zento::analytics
