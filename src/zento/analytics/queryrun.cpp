#include "zento/analytics/queryrun.h"

#include <algorithm>
#include <optional>

#include "algoutils/cleandata.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"

namespace zento::analytics {
namespace {

namespace log = algoutils::log;
using algoutils::OJson;

std::vector<std::string> ListOf(std::string_view text) {
  return algoutils::SplitToStrings(algoutils::TrimBlanks(text), ',');
}

std::string Semicolons(std::string text) {
  std::replace(text.begin(), text.end(), ',', ';');
  return text;
}

WindowRead WindowReadOf(const StreamQueryRequest& r) {
  WindowRead w;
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
std::vector<int64_t> TopicIds(std::string_view document, int64_t topicid) {
  if (topicid != -1) return {topicid};
  auto found = algoutils::parsetopicids(document);
  return found.ok() ? *found : std::vector<int64_t>{};
}

}  // namespace

std::string QueryOutputTopic(const StreamQueryRequest& request) {
  return request.preprocesstopic.empty() ? request.topicname : request.preprocesstopic;
}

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
  m["Description"] = Semicolons(request.description);
  m["Conditions"] = result.condition;
  m["Identifier"] = request.identifier;
  m["Numberofmessages"] = w.count;
  m["Streamsjoined"] = request.streamstojoin;
  m["Wherecondition"] = request.wherecondition;
  m["Wheresearchkey"] = request.wheresearchkey;
  m["Results"] = result.outcome.results;
  if (request.rawdataoutput == 1) m["RawData"] = w.Raw();
  algoutils::CleanJsonStrings(m);
  return m;
}

std::vector<QueryTaskResult> EvaluateQueries(std::string_view document, const StreamQueryRequest& request) {
  const bool array = request.array == 1;
  QueryFilter filter;
  filter.streams = ListOf(request.streamstojoin);
  filter.where = ListOf(request.wherecondition);
  filter.wheresearchkey = request.wheresearchkey;
  if (filter.streams.size() != filter.where.size()) {
    algoutils::ReportError(
        "streamqueryprocessing Length of Stream topics to join must equal whereconditions - if no where "
        "conditions are needed use n/a");
    return {};
  }
  auto parsed = ReadQueryDocument(document, array ? "queryjsonformatarray" : "queryjsonformat");
  if (!parsed.ok()) return {};

  // The window of a topic id is the same for every condition: filter it once.
  const std::vector<int64_t> ids = TopicIds(document, request.topicid);
  std::vector<std::shared_ptr<const QueryWindow>> windows(ids.size());
  algoutils::ParallelFor(ids.size(), algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    QueryFilter own = filter;
    own.topicid = ids[i];
    auto w = array ? queryjsonformatarray(*parsed, own) : queryjsonformat(*parsed, own);
    if (w.ok()) windows[i] = std::make_shared<const QueryWindow>(std::move(*w));
  });

  const std::vector<std::string> conditions = algoutils::SplitToStrings(request.preprocessconditions, ';');
  std::vector<std::optional<QueryTaskResult>> results(conditions.size() * ids.size());
  algoutils::ParallelFor(results.size(), algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    const std::string& condition = conditions[i / ids.size()];
    const size_t id = i % ids.size();
    if (!windows[id]) return;
    QueryTaskResult r;
    r.outcome = queryjson(windows[id]->document, condition, ids[id]);
    if (r.outcome.evaluated == 0) return;
    r.condition = condition;
    r.topicid = ids[id];
    r.window = windows[id];
    results[i] = std::move(r);
  });

  std::vector<QueryTaskResult> out;
  for (auto& r : results) {
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

StreamQueryOutcome Streamquery(const StreamQueryRequest& request, const StreamQueryContext& context) {
  StreamQueryOutcome out;
  const std::string envelope = context.reader ? context.reader(WindowReadOf(request)) : std::string();
  // An empty window ends the call without a word.
  if (envelope.empty()) return out;
  out.window = true;
  if (context.busy) context.busy();

  const std::vector<QueryTaskResult> results = EvaluateQueries(algoutils::PreprocessDocument(envelope), request);
  out.topic = QueryOutputTopic(request);
  for (const QueryTaskResult& result : results) {
    const MessageStamp stamp = context.stamp();
    std::string message = algoutils::DumpJson(BuildQueryMessage(result, request, stamp));
    log::Info("streamqueryprocessing Writing stream query results for Topic=" + request.topicname +
              " with Topicid=" + std::to_string(request.topicid));
    log::Debug(message);
    algoutils::SendOutcome sent;
    if (context.sender) {
      sent = context.sender(out.topic, stamp.key, message);
    } else {
      sent.error = algoutils::Error{std::make_error_code(std::errc::not_connected), "no producer"};
    }
    if (!sent.ok()) {
      ++out.failed;
      algoutils::ReportError("streamqueryprocessing Cannot write stream query results to Topic=" + out.topic +
                             (sent.error ? ": " + sent.error->text : std::string()));
    }
    out.messages.push_back(std::move(message));
  }
  return out;
}

}  // namespace zento::analytics
