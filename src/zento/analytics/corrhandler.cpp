// "/streamcorr": binds the request, checks the token and the TLS guard, and
// hands the run its stream reader, QZT id table and producer. On success the
// answer has no body; a run that published no summary (nothing read, no
// series, no pair kept, a summary the broker did not take) is answered with
// why.
#include <algorithm>
#include <filesystem>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "kafkaproducer/send.h"
#include "zento/analytics/corrpass.h"
#include "zento/analytics/corrrun.h"
#include "zento/analytics/corrsummary.h"
#include "zento/analytics/windowrequest.h"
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
  KafkaProduce k = WindowRequestDefaults();
  k.mincorrvectorlen = 5;
  k.topcorrnum = 5;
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
      .Text("identifierextractpos", k.identifierextractpos);
  BindWindowRequest(b, k);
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

// A numeric run correlates only the types its list names: a list that names
// none could never publish anything. A text run ("nlp") has its own type.
bool NamesACorrelationType(const KafkaProduce& k) {
  if (k.nlp != 0) return true;
  const auto types = CorrelationTypes(k.correlationtype);
  return std::any_of(types.begin(), types.end(), [](const std::string& t) { return !LabelOfType(t).empty(); });
}

}  // namespace

void CounterStore::streamcorr(ResponseWriter& w, const Request& r) {
  const RouteInfo* route = FindRoute("/streamcorr");
  if (route == nullptr) return;
  Endpoint ep(*route, r, w);
  if (!ep.Start()) return;
  KafkaProduce k = StreamcorrDefaults();
  if (!BoundOrBatch(ep, BindStreamcorr(ep, k), k)) return;
  if (!ep.CheckToken(k.token)) return;
  if (!ep.TlsGuard(k.enabletls)) return;
  if (algoutils::TrimBlanks(k.topic).empty()) {
    return ep.Fail("topicname cannot be empty", "topicname cannot be empty: it names the streams to correlate.");
  }
  if (!NamesACorrelationType(k)) {
    const std::string text = "correlationtype names no correlation type: \"" + algoutils::Excerpt(k.correlationtype) +
                             "\" (pearson, kendall, spearman or ks, separated by \",\")";
    return ep.Fail(text, text);
  }
  const int64_t topicid = RequestTopicId(k);
  if (!WindowTopicsNamed(ep, k, topicid == kNoTopicId || topicid == kEveryTopicId) ||
      !ep.CheckTopics({{"writecorrstotopic", k.writecorrstotopic}})) {
    return;
  }
  LogRollback(ep, k);

  StreamCorrContext context;
  std::string failure;
  context.reader = RequestReader(k, &failure);
  context.lookup = zentodb::LookUpQztIds;
  context.sender = [producer = kafkaproducer::ProducerFor(static_cast<int>(k.enabletls))](
                       const std::string& topic, const std::string& key, const std::string& value) {
    return kafkaproducer::Startproducerfast(producer, topic, value, key);
  };
  context.busy = [&ep] { ep.SetBusy(); };
  // The run reports its failures in the log; the caller hears of them too.
  const auto out = Streamcorr(InputOf(k, topicid), context);
  if (!failure.empty()) {
    // A window that could not be read is no empty window.
    const std::string text = "Cannot read the window of " + algoutils::Excerpt(k.topic) + ": " + failure;
    return ep.Fail(text, text);
  }
  if (!out.ok()) return ep.AnswerError("Cannot get all topics: " + out.error().text);
  // Nothing published is no success: the caller hears why.
  if (!out->window) {
    const std::string text = "Nothing to correlate: the window of " + algoutils::Excerpt(k.topic) +
                             " holds no records of the streams asked for; nothing was published";
    return ep.Fail(text, text);
  }
  if (!out->summary) {
    const std::string text =
        "No pair of series was correlated (too few series or common values, or none within threshhold and "
        "pvalue): nothing was published";
    return ep.Fail(text, text);
  }
  if (!out->published) {
    ep.AnswerError("Cannot write the correlation summary to " + out->topic +
                   (out->fallback_file.empty()
                        ? ""
                        : "; it was written to " + std::filesystem::path(out->fallback_file).filename().string() +
                              " in the working folder"));
  }
}

}  // namespace zento
