// "/streamcluster": reads the window of the named streams and clusters it in
// a background task (select, k-means, alerts, chart, report, result message,
// alert mail). The answer carries no result: on success it is empty.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"
#include "kafkaproducer/send.h"
#include "mainemail/alertthrottle.h"
#include "streamreader/reader.h"
#include "zento/analytics/clustermail.h"
#include "zento/analytics/clusterrun.h"
#include "zento/analytics/windowrequest.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"
#include "zento/routetable.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using analytics::ClusterRequest;

constexpr const char* kOp = "streamcluster";

void Defaults(KafkaProduce& d) {
  d.iterations = 1000;
  d.distancealgo = 1;
  d.numclusters = 8;
  d.identifierextractjoinedidentifiers = -1;
  d.identifierextractposlatitude = -1;
  d.identifierextractposlongitude = -1;
  d.identifierextractposlocation = -1;
  d.alertonsubjectpercentage = 50;
  d.minimumsubjects = 2;
  d.alertonclustersize = 0;
  d.emailfrequencyinseconds = 0;
  d.valuekey = "hyperprediction";
  d.filterkey = "Preprocesstype=Kendall";
  d.groupkey = "Topicid";
  d.identifier = "Identifier";
  d.datetimekey = "TimeStamp";
  d.valueidentifier = "VariablesCorrelated";
  d.msgid = "kafkakey";
  d.offset = 0;
  d.maxrows = 100;
  d.enabletls = 0;
  d.delay = 100;
  d.rawdataoutput = 0;
  d.partition = -1;
  d.topicid = -999;
}

// In the order of the route's parameter table: a value that does not convert
// leaves it and every later field at its default.
void Bind(ParamBinder& b, KafkaProduce& d) {
  b.Text("topicidbatch", d.topicidbatch)
      .Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Int("iterations", d.iterations)
      .Int("distancealgo", d.distancealgo)
      .Int("numclusters", d.numclusters)
      .Int("identifierextractjoinedidentifiers", d.identifierextractjoinedidentifiers)
      .Text("pdfformat", d.pdfformat)
      .Int("identifierextractposlatitude", d.identifierextractposlatitude)
      .Int("identifierextractposlongitude", d.identifierextractposlongitude)
      .Int("identifierextractposlocation", d.identifierextractposlocation)
      .Int("alertonsubjectpercentage", d.alertonsubjectpercentage)
      .Int("minimumsubjects", d.minimumsubjects)
      .Int("alertonclustersize", d.alertonclustersize)
      .Int("emailfrequencyinseconds", d.emailfrequencyinseconds)
      .Text("sendalertemailsto", d.sendalertemailsto)
      .Text("analysisdescription", d.analysisdescription)
      .Text("valuekey", d.valuekey)
      .Text("filterkey", d.filterkey)
      .Text("groupkey", d.groupkey)
      .Text("identifier", d.identifier)
      .Text("datetimekey", d.datetimekey)
      .Text("valueidentifier", d.valueidentifier)
      .Text("msgid", d.msgid)
      .Text("valuecondition", d.valuecondition)
      .Text("identifierextractpos", d.identifierextractpos)
      .Text("topicname", d.topic)
      .Text("zentotoken", d.token)
      .Text("producerid", d.producerid)
      .Int("offset", d.offset)
      .Int("maxrows", d.maxrows)
      .Int("enabletls", d.enabletls)
      .Int("delay", d.delay)
      .Int("rawdataoutput", d.rawdataoutput)
      .Int("partition", d.partition)
      .Text("mainstreamtopic", d.mainstreamtopic)
      .Text("preprocesstopic", d.preprocesstopic)
      .Text("description", d.description)
      .Int("topicid", d.topicid)
      .Text("companyname", d.companyname);
}

// A position past the range of int names no part of an identifier.
int Position(int64_t p) {
  return p < std::numeric_limits<int>::min() || p > std::numeric_limits<int>::max()
             ? -1
             : static_cast<int>(p);
}

ClusterRequest ClusterRequestOf(const KafkaProduce& d) {
  ClusterRequest c;
  c.selection.filterkey = d.filterkey;
  c.selection.valuekey = d.valuekey;
  c.selection.datetimekey = d.datetimekey;
  c.selection.identifier = d.identifier;
  c.selection.groupkey = d.groupkey;
  c.selection.valueidentifier = d.valueidentifier;
  c.selection.msgid = d.msgid;
  c.selection.valuecondition = d.valuecondition;
  c.selection.identifierextractpos = d.identifierextractpos;
  c.selection.latitude_position = Position(d.identifierextractposlatitude);
  c.selection.longitude_position = Position(d.identifierextractposlongitude);
  c.selection.location_position = Position(d.identifierextractposlocation);
  c.selection.joined_identifiers_position = Position(d.identifierextractjoinedidentifiers);
  c.topic = d.topic;
  c.preprocesstopic = d.preprocesstopic;
  c.iterations = d.iterations;
  c.numclusters = d.numclusters;
  c.distancealgo = d.distancealgo;
  c.enabletls = d.enabletls;
  c.description = d.description;
  c.alertonclustersize = d.alertonclustersize;
  c.sendalertemailsto = d.sendalertemailsto;
  c.emailfrequencyinseconds = d.emailfrequencyinseconds;
  c.companyname = d.companyname;
  c.analysisdescription = d.analysisdescription;
  c.pdfformat = d.pdfformat;
  c.alertonsubjectpercentage = d.alertonsubjectpercentage;
  c.minimumsubjects = d.minimumsubjects;
  return c;
}

streamreader::StreamReadRequest ReadRequestOf(const KafkaProduce& d, const std::string& cluster) {
  streamreader::StreamReadRequest r;
  r.offset = d.offset;
  r.kafkacluster = cluster;
  r.enabletls = static_cast<int>(d.enabletls);
  r.delay = d.delay;
  r.maxrows = d.maxrows;
  r.topicid = static_cast<int>(d.topicid);
  r.comingfrompreprocess = "preprocessproducetotopicstream";
  if (d.topicid == -999) {
    r.mpval = algoutils::SplitToStrings(algoutils::TrimBlanks(d.topic), ',');
    r.FROMPREDICTIONOPT = 4;
  } else {
    // The sub-streams of the topic id in the one main topic; the join list is
    // one empty name, so every sub-stream of the id is read as one stream.
    r.mpval = {d.topic};
    r.FROMPREDICTIONOPT = 7;
    r.streamstojoin = {""};
  }
  return r;
}

// The clustering after the read; owns copies of everything it uses.
void RunCluster(const std::string& document, const ClusterRequest& request,
                const analytics::ClusterContext& context) {
  auto run = analytics::Streamclusterrun(document, request, context);
  if (!run.ok()) return;  // logged by the run
  (void)analytics::PublishClusterMessage(*run, kafkaproducer::SenderFor(static_cast<int>(request.enabletls)),
                                         context.folder);
  (void)analytics::ProcessClusterMailbox().Deliver(run->mail, analytics::ProcessMailSettings(),
                                                   mainemail::Clusterlastemaildatetime());
}

}  // namespace

void CounterStore::streamcluster(ResponseWriter& w, const Request& r) {
  // Looked up at run time: the compile-time lookup fails in the sanitizer build.
  Endpoint ep(*FindRoute("/streamcluster"), r, w);
  if (!ep.Start()) return;
  KafkaProduce d;
  Defaults(d);
  ParamBinder binder = ep.Binder();
  Bind(binder, d);
  if (!binder.ok()) {
    // A batch caller's topic id rescues a "topicid" that does not convert
    // (the one row after it is bound on its own); any other value that does
    // not convert is refused, not left with every later one at its default.
    const std::string* batch = ep.form().First("topicidbatch");
    if (batch == nullptr || batch->empty() || !FailedOn(*binder.error(), "topicid")) {
      (void)ep.Bound(binder);
      return;
    }
    d.topicidbatch = *batch;
    (void)ep.Binder().Text("companyname", d.companyname);
  }
  if (!ep.CheckToken(d.token)) return;
  if (!ep.TlsGuard(d.enabletls)) return;
  if (algoutils::TrimBlanks(d.topic).empty()) {
    return ep.Fail("topicname cannot be empty", "topicname cannot be empty: it names the streams to cluster.");
  }
  // The recipients come from the request and go into mail headers: a list
  // that is not plain addresses is refused before anything is read.
  if (analytics::ClusterMailAsked(d.sendalertemailsto)) {
    if (auto recipients = analytics::ClusterMailRecipients(d.sendalertemailsto); !recipients.ok()) {
      return ep.Fail("sendalertemailsto " + recipients.error().text,
                     "sendalertemailsto: " + recipients.error().text);
    }
  }

  // Settings that no window can make work are refused before the read.
  if (auto clusterer = analytics::ClustererOf(ClusterRequestOf(d), 0); !clusterer.ok()) {
    const std::string text = "Cannot cluster: " + clusterer.error().text;
    return ep.Fail(text, text);
  }

  const int64_t read_topicid =
      d.topicidbatch.empty() ? d.topicid : algoutils::ReadInt(d.topicidbatch).value_or(0);
  if (!analytics::WindowTopicsNamed(ep, d, read_topicid == -999)) return;

  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  if (d.topicid == -999) {
    log::Info(std::string(kOp) + " ROLLBACK Stream(s) by " + std::to_string(d.maxrows) +
              " offsets, with WindowSize=" + std::to_string(d.offset) + " offsets");
  } else {
    log::Info(std::string(kOp) + " ROLLBACK Stream(s) for Topic=" + d.topic +
              " with Topicid=" + std::to_string(d.topicid) + " by " + std::to_string(d.maxrows) +
              " percentage with WindowSize=" + std::to_string(d.offset));
  }
  if (!d.topicidbatch.empty()) d.topicid = algoutils::ReadInt(d.topicidbatch).value_or(0);

  streamreader::StreamReadResult read = streamreader::consumetopicstream(ReadRequestOf(d, cluster));
  if (!read.failure.empty()) {
    // A window that could not be read is no empty window.
    const std::string text = "Cannot read the window of " + algoutils::Excerpt(d.topic) + ": " + read.failure;
    return ep.Fail(text, text);
  }
  if (read.envelope.empty()) {
    // No records of the sub-streams: nothing can be clustered, which is no success.
    const std::string text = "Nothing to cluster: the window of " + algoutils::Excerpt(d.topic) +
                             " holds no records of the streams asked for; nothing was published";
    return ep.Fail(text, text);
  }
  std::string document = algoutils::PreprocessDocument(read.envelope);
  std::string().swap(read.envelope);
  ep.SetBusy();
  algoutils::RunInBackground([document = std::move(document), request = ClusterRequestOf(d),
                              context = analytics::MakeClusterContext(cluster)] {
    RunCluster(document, request, context);
  });
}

}  // namespace zento
