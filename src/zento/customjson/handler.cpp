// "/preprocesscustomjson": binding and checks, the window read through the
// stream reader, then the custom-JSON driver on the real QZT id table and the
// shared producers. A refused request or a failed run is answered with an
// {"ERROR":...} object; a run that did its work answers an empty body.
#include <algorithm>
#include <string>
#include <vector>

#include "algoutils/excerpt.h"
#include "algoutils/jsoncriteria.h"
#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"
#include "preprocesskernels/statistic.h"
#include "streamreader/reader.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/customjson/driver.h"
#include "zento/customjson/tables.h"
#include "zento/customjson/window.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"

namespace zento {
namespace {

namespace au = algoutils;
namespace log = algoutils::log;

void Bind(ParamBinder& b, KafkaProduce& d) {
  d.maxrows = 100;
  d.delay = 100;
  d.partition = -1;
  d.topicid = -999;
  b.Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Int("usemysql", d.usemysql)
      .Text("topicname", d.topic)
      .Text("qztfilepath", d.qztfilepath)
      .Text("pathtoqztattrs", d.pathtoqztattrs)
      .Text("jsoncriteria", d.jsoncriteria)
      .Text("zentotoken", d.token)
      .Text("producerid", d.producerid)
      .Int("offset", d.offset)
      .Int("rawdataoutput", d.rawdataoutput)
      .Int("maxrows", d.maxrows)
      .Int("enabletls", d.enabletls)
      .Int("delay", d.delay)
      .Int("array", d.array)
      .Int("saveasarray", d.saveasarray)
      .Int("partition", d.partition)
      .Int("topicid", d.topicid)
      .Text("mainstreamtopic", d.mainstreamtopic)
      .Text("streamstojoin", d.streamstojoin)
      .Text("preprocesslogic", d.preprocesslogic)
      .Text("preprocessconditions", d.preprocessconditions)
      .Text("identifier", d.identifier)
      .Text("preprocesstopic", d.preprocesstopic);
}

// What the run needs that a request may leave out; "" when nothing is missing.
std::string Missing(const KafkaProduce& d, bool conditions) {
  if (d.preprocesstopic.empty()) return "preprocesstopic is empty: name the topic the results go to";
  if (d.jsoncriteria.empty()) return "jsoncriteria is empty: give the uid filter and the subtopic paths";
  if (!conditions && d.preprocesslogic.empty()) {
    return "preprocesslogic is empty: name a statistic, or give a custom: condition in preprocessconditions";
  }
  // Statistics mode with no keyword that names a statistic can never publish.
  if (!conditions) {
    const std::vector<std::string> keywords = au::SplitToStrings(d.preprocesslogic, ',');
    const bool any = std::any_of(keywords.begin(), keywords.end(), [](const std::string& k) {
      return preprocesskernels::IsStatisticKeyword(k, preprocesskernels::KernelKind::kCustomJson);
    });
    if (!any) return "preprocesslogic names no statistic: \"" + au::Excerpt(d.preprocesslogic) + "\"";
  }
  return "";
}

}  // namespace

void CounterStore::preprocesscustomjson(ResponseWriter& w, const Request& r) {
  Endpoint ep(*FindRoute("/preprocesscustomjson"), r, w);
  if (!ep.Start()) return;
  KafkaProduce d;
  ParamBinder b = ep.Binder();
  Bind(b, d);
  if (!ep.Bound(b) || !ep.CheckToken(d.token) || !ep.TlsGuard(d.enabletls)) return;

  const bool conditions = d.preprocessconditions.find("custom:") != std::string::npos;
  if (const std::string missing = Missing(d, conditions); !missing.empty()) {
    w.SetStatus(400);
    ep.Fail(missing, missing);
    return;
  }
  // Topic id -999 reads the listed topics, any other one the main topic.
  const bool whole_topics = d.topicid == -999;
  if (!ep.CheckTopics({{"topicname", whole_topics ? au::TrimBlanks(d.topic) : std::string_view(d.topic), whole_topics},
                       {"preprocesstopic", d.preprocesstopic}})) {
    return;
  }
  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  const std::vector<std::string> topics = au::SplitToStrings(au::TrimBlanks(d.topic), ',');
  const std::vector<std::string> streams = au::SplitToStrings(au::TrimBlanks(d.streamstojoin), ',');
  const std::string rows = std::to_string(d.maxrows), window = std::to_string(d.offset);
  log::Info(ep.op() + (d.topicid == -999 || d.topicid == -1
                           ? " ROLLBACK Stream(s) by " + rows + " offsets, with WindowSize=" + window + " offsets"
                           : " ROLLBACK Stream(s) for Topic=" + d.topic + " with Topicid=" +
                                 std::to_string(d.topicid) + " by " + rows + " percentage with WindowSize=" + window));
  const std::vector<std::string> items = au::JsonCriteriaItems(d.jsoncriteria);

  streamreader::StreamReadRequest read;
  read.offset = d.offset;
  read.kafkacluster = cluster;
  read.enabletls = static_cast<int>(d.enabletls);
  read.delay = d.delay;
  read.maxrows = d.maxrows;
  read.preprocess = au::SplitToStrings(d.preprocesslogic, ',');
  read.comingfrompreprocess = "preprocessproducetotopicstream";
  read.mpval = whole_topics ? topics : std::vector<std::string>{d.topic};
  read.FROMPREDICTIONOPT = whole_topics ? (conditions ? 5 : 4) : 7;
  read.topicid = static_cast<int>(d.topicid);
  if (!whole_topics) read.streamstojoin = streams;
  bool unreachable = false;
  std::string failure;
  // Each partition's records are parsed as soon as they are read.
  customjson::PartsParser parts;
  std::vector<streamreader::StreamParts> results = streamreader::consumetopicstreamparts(
      read, [&parts](size_t task, size_t part, const std::string& records) { parts.Take(task, part, records); },
      &unreachable, &failure);
  ep.SetBusy();
  if (unreachable) {
    w.SetStatus(500);
    ep.AnswerError("Cannot read the window of " + d.topic + ": the Kafka cluster does not answer");
    return;
  }
  // A window that could not be read (a topic the cluster does not have) is
  // no window without devices.
  if (!failure.empty()) {
    const std::string text = "Cannot read the window of " + au::Excerpt(d.topic) + ": " + failure;
    return ep.Fail(text, text);
  }
  if (results.empty()) {
    if (log::InfoEnabled()) log::Warn(ep.op() + " Main json is empty: " + d.topic);
    return;
  }
  const int numpartitions = results.back().result.numpartitions;

  customjson::DriverRequest run;
  // The records are parsed apart; a window that does not parse goes to the
  // driver as text, which refuses it.
  auto parsed = parts.Window(results);
  if (parsed.ok()) {
    run.window = std::move(*parsed);
  } else {
    std::vector<streamreader::sname> gathered;
    for (auto& stream : results) gathered.push_back(std::move(stream.result));
    run.document = au::PreprocessDocument(streamreader::BuildStreamEnvelope(std::move(gathered)));
  }
  results.clear();
  run.jsoncriteria = d.jsoncriteria;
  run.maintopic = d.preprocesstopic;
  run.preprocesslogic = d.preprocesslogic;
  run.condition = d.preprocessconditions;
  run.enabletls = d.enabletls;
  run.rawdataoutput = d.rawdataoutput;
  run.usemysql = d.usemysql;
  run.pathtoqztattrs = d.pathtoqztattrs;
  run.joincriteria = au::JoinPaths(items);
  run.customidentifier = d.identifier;
  run.streamstojoin = streams;
  run.rawtopic = d.topic;
  run.numpartitions = whole_topics ? -1 : numpartitions;
  run.mainsourcetopic = d.topic;
  auto done = customjson::parsecustomjson(run, customjson::ServicesFor(d.preprocesstopic, d.enabletls));
  // The window is a tree of many small parts: freed after the answer.
  if (run.window) au::RunInBackground([window = std::move(*run.window)]() mutable { window = {}; });
  if (!done.ok()) {
    w.SetStatus(done.error().code == std::errc::invalid_argument ? 400 : 500);
    ep.AnswerError(done.error().text);
  }
}

}  // namespace zento
