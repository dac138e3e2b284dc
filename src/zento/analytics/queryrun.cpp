/*
 * Runs a stream query from the read window to the published result messages. Streamquery has each
 * element parsed into a piece as the reader delivers it, puts the pieces in the reader's order and
 * passes them to EvaluateQueries, which filters once per topic id and evaluates all conditions
 * over that window. Messages are then built and measured in full before the first is sent, so a
 * refused call publishes nothing. Sends are asynchronous, and their callbacks write into locals of
 * Streamquery, which therefore waits for every report before it returns.
 */
#include "zento/analytics/queryrun.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "algoutils/cleandata.h"
#include "algoutils/fanout.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"

namespace zento::analytics {
namespace {

namespace log = algoutils::log;
using algoutils::OJson;

std::vector<std::string> ListOf(std::string_view text) {
  return algoutils::SplitToStrings(algoutils::TrimBlanks(text), ',');
}

WindowRead WindowReadOf(const StreamQueryRequest& r) {
  WindowRead w;
  // Without one fixed topic id, "topicname" is itself a list of topics to read. With an id it is a
  // single topic, and the streams are picked out of it by name.
  if (r.topicid == kNoTopicId || r.topicid == -1) {
    w.topics = ListOf(r.topicname);
  } else {
    w.topics = {r.topicname};
    w.topicid = r.topicid;
    w.streams = ListOf(r.streamstojoin);
    w.formattype = 7;
  }
  return w;
}

// The topic ids of the call: with -1 those the window holds.
std::vector<int64_t> TopicIds(const std::vector<QueryPiece>& pieces, int64_t topicid) {
  // A fixed id, and also -999 for none, gives exactly one pass. With -1 the ids come in the order
  // first seen: pieces holding 3, 1 and then 1, 2 give 3, 1, 2, and a window without ids gives no
  // results.
  if (topicid != -1) return {topicid};
  std::vector<int64_t> ids;
  for (const QueryPiece& piece : pieces) {
    for (int64_t id : piece.topicids) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
  }
  return ids;
}

// The topic id is left at its default; EvaluateQueries sets it in a copy for each id.
QueryFilter FilterOf(const StreamQueryRequest& request) {
  QueryFilter filter;
  filter.streams = ListOf(request.streamstojoin);
  filter.where = ListOf(request.wherecondition);
  filter.wheresearchkey = request.wheresearchkey;
  return filter;
}

}  // namespace

std::string QueryOutputTopic(const StreamQueryRequest& request) {
  return request.preprocesstopic.empty() ? request.topicname : request.preprocesstopic;
}

// Needs result.window to be set, as it is read without a check. The stamp comes from the caller so
// that the key in the body is also the key the message is sent with.
OJson BuildQueryMessage(const QueryTaskResult& result, const StreamQueryRequest& request,
                        const MessageStamp& stamp) {
  const QueryWindow& w = *result.window;
  OJson m = OJson::object();
  m["hyperprediction"] = std::to_string(result.outcome.flag);
  if (request.topicid == kNoTopicId) {
    m["Topic"] = request.topicname;
    m["Produceto"] = QueryOutputTopic(request);
  } else {
    m["Maintopic"] = request.topicname;
    m["Produceto"] = QueryOutputTopic(request);
    m["Topic"] = "topicid" + std::to_string(request.topicid) + "_" + request.preprocesstopic +
                 "_preprocessed_streamquery";
  }
  m["Type"] = "External";
  m["TimeStamp"] = stamp.timestamp;
  m["Unixtime"] = stamp.unixtime;
  m["kafkakey"] = stamp.key;
  m["Preprocesstype"] = "streamquery";
  m["WindowStartTime"] = w.start_time;
  m["WindowEndTime"] = w.end_time;
  m["WindowStartUnixTime"] = w.start_unix;
  m["WindowEndUnixTime"] = w.end_unix;
  m["Description"] = algoutils::ReplaceChar(request.description, ',', ';');
  m["Conditions"] = result.condition;
  m["Identifier"] = request.identifier;
  m["Numberofmessages"] = w.count;
  m["Streamsjoined"] = request.streamstojoin;
  m["Wherecondition"] = request.wherecondition;
  m["Wheresearchkey"] = request.wheresearchkey;
  m["Results"] = result.outcome.results;
  // The raw records are normally built once per topic id in EvaluateQueries and copied here; they
  // are built on the spot only for a window that came without them.
  if (request.rawdataoutput == 1) m["RawData"] = w.raw.is_null() ? w.BuildRaw(request.wheresearchkey) : w.raw;
  // Stays last so that the cleaning also reaches "RawData" and the fields set just above.
  algoutils::CleanJsonStrings(m);
  return m;
}

namespace {

// Only the numbers are compared, because the filter pairs where items with streams by position.
bool WhereItemsMatch(const QueryFilter& filter) { return filter.streams.size() == filter.where.size(); }

}  // namespace

bool WhereItemsMatchStreams(const StreamQueryRequest& request) { return WhereItemsMatch(FilterOf(request)); }

QueryPieceShape QueryShapeOf(const StreamQueryRequest& request) {
  return ShapeFor(FilterOf(request), request.array == 1);
}

std::vector<QueryTaskResult> EvaluateQueries(std::vector<QueryPiece> pieces, const StreamQueryRequest& request) {
  const bool array = request.array == 1;
  const QueryFilter filter = FilterOf(request);
  if (!WhereItemsMatch(filter)) {
    algoutils::ReportError(std::string("streamqueryprocessing ") + kWhereItemsText);
    return {};
  }
  auto read = QueryPieces(std::move(pieces), array ? "queryjsonformatarray" : "queryjsonformat",
                          QueryShapeOf(request));
  if (!read.ok()) return {};
  const QueryPieceList window = std::make_shared<const std::vector<QueryPiece>>(std::move(*read));

  // Each topic id's window is filtered once and every condition evaluated
  // over it in one pass.
  const std::vector<int64_t> ids = TopicIds(*window, request.topicid);
  const std::vector<std::string> conditions = algoutils::SplitToStrings(request.preprocessconditions, ';');
  // One slot per condition and topic id, grouped by condition, so workers can write without a lock
  // and the order does not depend on which finishes first. With 2 conditions and 3 ids, condition
  // 1 and id 2 go to slot 1 * 3 + 2 = 5.
  std::vector<std::optional<QueryTaskResult>> results(conditions.size() * ids.size());
  algoutils::ParallelFor(ids.size(), algoutils::DefaultFanoutWorkers(), [&](size_t id) {
    QueryFilter own = filter;
    own.topicid = ids[id];
    auto filtered = array ? queryjsonformatarray(window, own) : queryjsonformat(window, own);
    // An id for which nothing passed leaves its slots empty, and the other ids go on.
    if (!filtered.ok()) return;
    // Must come before the window is moved into a shared const object; after that raw can no
    // longer be set, and each message would build it anew.
    if (request.rawdataoutput == 1) filtered->raw = filtered->BuildRaw(request.wheresearchkey);
    auto shared = std::make_shared<const QueryWindow>(std::move(*filtered));
    std::vector<QueryOutcome> outcomes = QueryWindowConditions(*shared, conditions, ids[id]);
    for (size_t c = 0; c < conditions.size(); ++c) {
      // Without an evaluated sub-query the flag 0 would read as "no match", so no result is given
      // at all.
      if (outcomes[c].evaluated == 0) continue;
      QueryTaskResult r;
      r.outcome = std::move(outcomes[c]);
      r.condition = conditions[c];
      r.topicid = ids[id];
      r.window = shared;
      results[c * ids.size() + id] = std::move(r);
    }
  });

  std::vector<QueryTaskResult> out;
  for (auto& r : results) {
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

StreamQueryOutcome Streamquery(const StreamQueryRequest& request, const StreamQueryContext& context) {
  StreamQueryOutcome out;
  // Each stream's envelope object is read into its piece on the stream's own
  // read task, while the other streams are still read.
  const QueryPieceShape shape = QueryShapeOf(request);
  std::mutex mutex;
  std::map<size_t, QueryPiece> read;
  std::vector<size_t> order;
  if (context.reader) {
    // Elements may arrive in any order and on several threads, so they are parsed outside the lock
    // and stored by index. The returned order decides their sequence. Once the reader has
    // returned, the map is read without the lock, so no callback may still be running.
    order = context.reader(WindowReadOf(request), [&](size_t index, std::string element) {
      QueryPiece piece = ReadQueryPiece(std::move(element), shape);
      std::lock_guard<std::mutex> lock(mutex);
      read[index] = std::move(piece);
    });
  }
  // An empty window ends the call without a word.
  if (order.empty()) return out;
  out.window = true;
  if (context.busy) context.busy();

  std::vector<QueryPiece> pieces;
  pieces.reserve(order.size());
  for (size_t index : order) pieces.push_back(std::move(read[index]));
  const std::vector<QueryTaskResult> results = EvaluateQueries(std::move(pieces), request);
  out.topic = QueryOutputTopic(request);
  // Checked before any message is built: 1,000 conditions over 11 topic ids give up to 11,000
  // results, past the 10,000 allowed.
  if (results.size() > kQueryResultsMost) {
    out.refused = "the call has " + algoutils::GroupedDigits(results.size()) +
                  " results (conditions times topic ids); one call publishes at most " +
                  algoutils::GroupedDigits(kQueryResultsMost);
    return out;
  }
  // Built before any is sent: a call whose results pass what it may publish
  // publishes none of them.
  std::vector<std::string> messages;
  std::vector<std::string> keys;
  size_t bytes = 0;
  for (const QueryTaskResult& result : results) {
    const MessageStamp stamp = context.stamp();
    messages.push_back(algoutils::DumpJson(BuildQueryMessage(result, request, stamp)));
    keys.push_back(stamp.key);
    bytes += messages.back().size();
    // The limit is 64 << 20 = 67,108,864 bytes, and a total of exactly that still passes. Building
    // stops at the first message that goes past it.
    if (bytes > kQueryResultBytesMost) {
      out.refused = "its results come to more than " + std::to_string(kQueryResultBytesMost >> 20) +
                    " MB, which one call publishes at most";
      return out;
    }
  }
  std::vector<algoutils::SendOutcome> sent(results.size());
  std::mutex sends;
  std::condition_variable answered;
  // Set to the full number before the first send, so that early reports cannot bring it to 0 while
  // later messages are still to be queued.
  size_t waiting = results.size();
  // One line per result of the first few; the rest only counted.
  algoutils::ItemSummary logged;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (logged.Take()) {
      log::Info("streamqueryprocessing Writing stream query results for Topic=" + request.topicname +
                " with Topicid=" + std::to_string(request.topicid));
      log::Debug(messages[i]);
    }
    // Captures the locals by reference but i by value, as the loop moves on before the report
    // comes. Notifying under the lock keeps the waiter from returning, and destroying these
    // locals, while the callback still uses them.
    auto done = [&, i](const algoutils::SendOutcome& outcome) {
      std::lock_guard<std::mutex> lock(sends);
      sent[i] = outcome;
      if (--waiting == 0) answered.notify_all();
    };
    if (context.sender) {
      context.sender(out.topic, keys[i], messages[i], done);
    } else {
      algoutils::SendOutcome none;
      none.error = algoutils::Error{std::make_error_code(std::errc::not_connected), "no producer"};
      // Without a producer the failure is reported through the same callback; otherwise waiting
      // would never reach 0 and the wait below would hang.
      done(none);
    }
    out.messages.push_back(std::move(messages[i]));
  }
  if (const std::string more = logged.More("results written"); !more.empty()) {
    log::Info("streamqueryprocessing " + more + " (not written one by one)");
  }
  {
    std::unique_lock<std::mutex> lock(sends);
    // With no results waiting starts at 0 and this returns at once.
    answered.wait(lock, [&] { return waiting == 0; });
  }
  algoutils::ItemSummary reported;
  for (const algoutils::SendOutcome& outcome : sent) {
    if (outcome.ok()) continue;
    // Every failed send is counted, also those past the first few that get their own error line.
    ++out.failed;
    if (!reported.Take()) continue;
    algoutils::ReportError("streamqueryprocessing Cannot write stream query results to Topic=" + out.topic +
                           (outcome.error ? ": " + outcome.error->text : std::string()));
  }
  if (const std::string more = reported.More("results not written"); !more.empty()) {
    algoutils::ReportError("streamqueryprocessing " + more + " (not written one by one)");
  }
  return out;
}

std::string QueryConditionsPastBound(const StreamQueryRequest& request) {
  // Counts separators instead of splitting, so empty items count too: "a;b;" has 3 conditions and
  // an empty text has 1. Exactly 1,000 is still accepted.
  const size_t conditions = static_cast<size_t>(std::count(request.preprocessconditions.begin(),
                                                           request.preprocessconditions.end(), ';')) + 1;
  if (conditions <= kQueryConditionsMost) return "";
  return "preprocessconditions has " + algoutils::GroupedDigits(conditions) + " conditions; a stream query takes at most " +
         algoutils::GroupedDigits(kQueryConditionsMost);
}

}  // namespace zento::analytics
