// "/streamcorr": binds the request, checks the token and the TLS guard, and
// hands the run its stream reader, QZT id table and producer. On success the
// answer has no body; what goes wrong later is logged and reported.
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "zento/analytics/corrrun.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"
#include "zento/routetable.h"
#include "zentodb/qzttable.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using namespace zento::analytics;

// The defaults of the route's parameter table.
KafkaProduce StreamcorrDefaults() {
  KafkaProduce k;
  k.mincorrvectorlen = 5;
  k.topcorrnum = 5;
  k.maxrows = 100;
  k.delay = 100;
  k.partition = -1;
  k.topicid = -999;
  return k;
}

ParamBinder BindStreamcorr(const Endpoint& ep, KafkaProduce& k) {
  ParamBinder b = ep.Binder();
  b.Text("topicidbatch", k.topicidbatch)
      .Text("brokerhost", k.brokerhost)
      .Int("brokerport", k.brokerport)
      .Int("usemysql", k.usemysql)
      .Int("nlp", k.nlp)
      .Int("docrosscorr", k.docrosscorr)
      .Text("correlationtype", k.correlationtype)
      .Int("mincorrvectorlen", k.mincorrvectorlen)
      .Int("outputtopicnames", k.outputtopicnames)
      .Text("jsoncriteria", k.jsoncriteria)
      .Text("writecorrstotopic", k.writecorrstotopic)
      .Text("qztfilepath", k.qztfilepath)
      .Text("pathtoqztattrs", k.pathtoqztattrs)
      .Int("threshhold", k.threshhold)
      .Int("pvalue", k.pvalue)
      .Int("topcorrnum", k.topcorrnum)
      .Text("identifierextractpos", k.identifierextractpos)
      .Text("topicname", k.topic)
      .Text("zentotoken", k.token)
      .Text("producerid", k.producerid)
      .Text("wherecondition", k.wherecondition)
      .Text("wheresearchkey", k.wheresearchkey)
      .Int("offset", k.offset)
      .Int("maxrows", k.maxrows)
      .Int("enabletls", k.enabletls)
      .Int("delay", k.delay)
      .Int("rawdataoutput", k.rawdataoutput)
      .Int("array", k.array)
      .Int("saveasarray", k.saveasarray)
      .Int("partition", k.partition)
      .Text("mainstreamtopic", k.mainstreamtopic)
      .Text("streamstojoin", k.streamstojoin)
      .Text("preprocesslogic", k.preprocesslogic)
      .Text("preprocessconditions", k.preprocessconditions)
      .Text("identifier", k.identifier)
      .Text("preprocesstopic", k.preprocesstopic)
      .Text("description", k.description)
      .Int("topicid", k.topicid);
  return b;
}

StreamCorrInput InputOf(const KafkaProduce& k, int64_t topicid) {
  StreamCorrInput in;
  CorrRequest& r = in.request;
  r.topicname = k.topic;
  r.preprocesstopic = k.preprocesstopic;
  r.description = k.description;
  r.streamstojoin = k.streamstojoin;
  r.wherecondition = k.wherecondition;
  r.wheresearchkey = k.wheresearchkey;
  r.identifierextractpos = k.identifierextractpos;
  r.correlationtype = k.correlationtype;
  r.nlp = k.nlp;
  r.docrosscorr = k.docrosscorr;
  r.mincorrvectorlen = k.mincorrvectorlen;
  r.outputtopicnames = k.outputtopicnames;
  r.rawdataoutput = k.rawdataoutput;
  r.threshhold = k.threshhold;
  r.pvalue = k.pvalue;
  r.topcorrnum = k.topcorrnum;
  in.topicid = topicid;
  in.writecorrstotopic = k.writecorrstotopic;
  in.jsoncriteria = k.jsoncriteria;
  in.usemysql = k.usemysql;
  in.pathtoqztattrs = k.pathtoqztattrs;
  return in;
}

// The QZT id table behind the raw-record series ("usemysql" 1).
algoutils::Result<algoutils::QztIdMap> LookUpQztIds(const std::vector<std::string>& uids,
                                                    const algoutils::QztAttrMap& attrs) {
  auto pool = zentodb::opendb();
  if (!pool.ok()) return pool.error();
  zentodb::QztAttributeMap rows;
  for (const auto& [uid, a] : attrs) rows[uid] = {a.oem, a.lat, a.lon, a.location, a.identifier};
  auto ids = zentodb::queryqzttable(pool->get(), uids, rows);
  if (!ids.ok()) return ids.error();
  return algoutils::QztIdMap(ids->begin(), ids->end());
}

}  // namespace

void CounterStore::streamcorr(ResponseWriter& w, const Request& r) {
  const RouteInfo* route = FindRoute("/streamcorr");
  if (route == nullptr) return;
  Endpoint ep(*route, r, w);
  if (!ep.Start()) return;
  KafkaProduce k = StreamcorrDefaults();
  const ParamBinder bound = BindStreamcorr(ep, k);
  if (!bound.ok()) {
    // A batch call carries its topic id and goes on with what was bound.
    const std::string* batch = ep.form().First("topicidbatch");
    if (batch == nullptr || batch->empty()) {
      w.SetStatus(400);
      w.Write(bound.error()->text + "\n");
      algoutils::ReportError("streamcorr Error=" + bound.error()->text);
      return;
    }
    k.topicidbatch = *batch;
  }
  if (!ep.CheckToken(k.token)) return;
  if (!ep.TlsGuard(k.enabletls)) return;
  const std::string cluster = ClusterAddress(k.brokerhost, k.brokerport);

  if (k.topicid == kNoTopicId) {
    log::Info("streamcorr ROLLBACK Stream(s) by " + std::to_string(k.maxrows) + " offsets, with WindowSize=" +
              std::to_string(k.offset) + " offsets");
  } else {
    log::Info("streamcorr ROLLBACK Stream(s) for Topic=" + k.topic + " with Topicid=" + std::to_string(k.topicid) +
              " by " + std::to_string(k.maxrows) + " percentage with WindowSize=" + std::to_string(k.offset));
  }
  int64_t topicid = k.topicid;
  if (!k.topicidbatch.empty()) topicid = algoutils::ReadInt(k.topicidbatch).value_or(0);

  StreamCorrContext context;
  context.reader = [cluster, k](const WindowRead& read) {
    streamreader::StreamReadRequest q;
    q.offset = k.offset;
    q.mpval = read.topics;
    q.kafkacluster = cluster;
    q.enabletls = static_cast<int>(k.enabletls);
    q.delay = k.delay;
    q.maxrows = k.maxrows;
    q.FROMPREDICTIONOPT = read.formattype;
    q.topicid = static_cast<int>(read.topicid);
    q.streamstojoin = read.streams;
    q.comingfrompreprocess = "preprocessproducetotopicstream";
    return streamreader::consumetopicstream(q).envelope;
  };
  context.lookup = LookUpQztIds;
  context.sender = [producer = kafkaproducer::ProducerFor(static_cast<int>(k.enabletls))](
                       const std::string& topic, const std::string& key, const std::string& value) {
    return kafkaproducer::Startproducerfast(producer, topic, value, key);
  };
  context.busy = [&ep] { ep.SetBusy(); };
  (void)Streamcorr(InputOf(k, topicid), context);
}

}  // namespace zento
