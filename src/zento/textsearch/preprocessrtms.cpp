// "/preprocessrtms": one RTMS scoring pass. The handler binds and checks the
// request, decodes the search terms, checks the names that become paths,
// reads the entity topics and every RTMS stream, and hands the reads to
// runrtms, which searches, writes the window files, scores and publishes.
// On success the answer is empty.
#include <string>
#include <utility>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/send.h"
#include "mainemail/logmail.h"
#include "streamreader/reader.h"
#include "streamreader/window.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"
#include "zento/offsetcounts.h"
#include "zento/routetable.h"
#include "zento/textsearch/rtmspass.h"
#include "zento/textsearch/rtmssearch.h"
#include "zento/textsearch/rtmsterms.h"
#include "zento/textsearch/rtmstext.h"

namespace zento {
namespace {

namespace log = algoutils::log;
namespace ts = textsearch;

constexpr const char* kOp = "preprocessrtms";
// The RTMS record layout of the stream reader (whole topics).
constexpr int kRtmsReadOption = -77;
constexpr int kEntityReadOption = 4;

void Defaults(KafkaProduce& d) {
  d.offset = 0;
  d.maxrows = 100;
  d.rememberpastwindows = 0;
  d.patternwindowthreshold = 0;
  d.enabletls = 0;
  d.delay = 100;
  d.array = 0;
  d.saveasarray = 0;
  d.partition = -1;
  d.topicid = -999;
}

void Bind(ParamBinder& b, KafkaProduce& d) {
  b.Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Text("topicname", d.topic)
      .Text("zentotoken", d.token)
      .Text("producerid", d.producerid)
      .Int("offset", d.offset)
      .Int("rawdataoutput", d.rawdataoutput)
      .Int("maxrows", d.maxrows)
      .Int("rememberpastwindows", d.rememberpastwindows)
      .Int("patternwindowthreshold", d.patternwindowthreshold)
      .Int("enabletls", d.enabletls)
      .Int("delay", d.delay)
      .Int("array", d.array)
      .Int("saveasarray", d.saveasarray)
      .Int("partition", d.partition)
      .Int("topicid", d.topicid)
      .Text("mainstreamtopic", d.mainstreamtopic)
      .Text("rtmsstream", d.rtmsstream)
      .Text("preprocesslogic", d.preprocesslogic)
      .Text("searchterms", d.rtmssearchterms)
      .Text("identifier", d.identifier)
      .Text("preprocesstopic", d.preprocesstopic)
      .Text("rtmsscorethreshold", d.rtmsthreshold)
      .Text("rtmsscorethresholdtopic", d.rtmsthresholdtopic)
      .Text("attackscorethreshold", d.attackthreshold)
      .Text("attackscorethresholdtopic", d.attackthresholdtopic)
      .Text("patternscorethreshold", d.patternthreshold)
      .Text("patternscorethresholdtopic", d.patternthresholdtopic)
      .Text("rtmsmaxwindows", d.rtmsmaxwindows);
}

std::string Line(const std::string& text) { return std::string(kOp) + " " + text; }

streamreader::StreamReadRequest ReadOf(const KafkaProduce& d, const std::string& cluster,
                                       std::vector<std::string> topics, int option, int topicid) {
  streamreader::StreamReadRequest r;
  r.offset = d.offset;
  r.mpval = std::move(topics);
  r.kafkacluster = cluster;
  r.enabletls = static_cast<int>(d.enabletls);
  r.delay = d.delay;
  r.maxrows = d.maxrows;
  r.FROMPREDICTIONOPT = option;
  r.topicid = topicid;
  r.preprocess = {""};
  r.comingfrompreprocess = "preprocessproducetotopicstream";
  return r;
}

// A binding failure is mailed like other log records, but only for a caller
// whose token is valid: anyone could otherwise make the service send mail.
void MailBindingFailure(const Endpoint& ep, const ParamBinder& binder) {
  if (algoutils::settings().LOGSTREAMTOPIC.empty()) return;
  const std::string* token = ep.form().First("zentotoken");
  if (token == nullptr || gentoken::Checkzentotoken(*token).empty()) return;
  std::string record = algoutils::BuildLogRecord(Line(binder.error()->text));
  algoutils::RunInBackground([record = std::move(record)] { (void)mainemail::sendlogemail(record); });
}

// The reads that gave nothing because they failed, named in one bounded
// text: "Cannot read rtmsstream a (why), ...: nothing was scored".
class UnreadStreams {
 public:
  void Add(std::string_view param, std::string_view name, const std::string& failure) {
    if (failure.empty() || !shown_.Take()) return;
    text_ += (text_.empty() ? "" : ", ") + std::string(param) + " " + algoutils::Excerpt(name) + " (" + failure + ")";
  }
  bool empty() const { return shown_.count() == 0; }
  std::string Text() const {
    const std::string more = shown_.More("streams");
    return "Cannot read " + text_ + (more.empty() ? "" : ", " + more) + ": nothing was scored";
  }

 private:
  algoutils::ItemSummary shown_;
  std::string text_;
};

}  // namespace

void CounterStore::preprocessrtms(ResponseWriter& w, const Request& r) {
  // Looked up at run time: the compile-time lookup fails in the sanitizer build.
  Endpoint ep(*FindRoute("/preprocessrtms"), r, w);
  if (!ep.Start()) return;
  KafkaProduce d;
  Defaults(d);
  ParamBinder binder = ep.Binder();
  Bind(binder, d);
  if (!ep.Bound(binder)) return MailBindingFailure(ep, binder);
  if (!ep.CheckToken(d.token)) return;
  if (!ep.TlsGuard(d.enabletls)) return;
  // The streams ("rtmsstream") are checked below with the folder name.
  if (!ep.CheckTopics({{"topicname", algoutils::TrimBlanks(d.topic), true},
                       {"preprocesstopic", d.preprocesstopic},
                       {"rtmsscorethresholdtopic", d.rtmsthresholdtopic},
                       {"attackscorethresholdtopic", d.attackthresholdtopic},
                       {"patternscorethresholdtopic", d.patternthresholdtopic}})) {
    return;
  }

  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  ts::RtmsCall call;
  call.cluster = cluster;
  auto terms = ts::decodesearchterms(d.rtmssearchterms);
  if (!terms.ok()) {
    ts::QuietableError(Line("error=" + terms.error().text), false);
    return ep.AnswerError("searchterms: " + terms.error().text);
  }
  call.terms = std::move(*terms);
  // An expression that does not compile would find nothing, pass after pass.
  for (const std::string& item : call.terms.items) {
    for (const ts::Term& term : ts::PlanSearch(item).terms) {
      if (term.text.find("rgx:") == std::string::npos || term.regex != nullptr) continue;
      const std::string text = "searchterms: the regular expression \"" + algoutils::Excerpt(term.expression) +
                               "\" does not compile";
      return ep.Fail(text, text);
    }
  }
  const std::vector<std::string> entitytopics = ts::SplitNames(d.topic);
  const std::vector<std::string> streams = ts::SplitNames(d.rtmsstream);
  if (streams.empty()) {
    return ep.Fail("rtmsstream length cannot be 0 length", "rtmsstream length cannot be 0 length");
  }
  const ts::RtmsSettings settings = ts::LoadRtmsSettings();
  call.foldername = ts::rtmsfoldername(settings.paths);
  // Stream and folder names become file names: refused before anything is read.
  if (auto names = ts::CheckRtmsNames(streams, call.foldername); !names.ok()) {
    return ep.Fail(names.error().text, names.error().text);
  }

  call.offsetsum = streamreader::getlastoffsetadd(cluster, streams, static_cast<int>(d.enabletls));
  MAINLASTOFFSETCOUNT.store(call.offsetsum);
  call.datestamp = ts::RtmsDateStamp(algoutils::SystemClock().now());
  if (d.topicid == -999) {
    log::Info(Line("ROLLBACK Stream(s) by " + std::to_string(d.maxrows) +
                   " offsets, with WindowSize=" + std::to_string(d.offset) + " offsets"));
  } else {
    log::Info(Line("ROLLBACK Stream(s) for Topic=" + (d.topic.empty() ? d.rtmsstream : d.topic) +
                   " with Topicid=" + std::to_string(d.topicid) + " by " +
                   std::to_string(d.maxrows) + " with WindowSize=" + std::to_string(d.offset)));
  }

  // Why a read gave nothing, per stream (and for the entity topics): a pass
  // over a stream that could not be read would score it as empty.
  UnreadStreams unread;
  if (!entitytopics.empty()) {
    call.entitytopic = d.topic;
    streamreader::StreamReadResult got =
        streamreader::consumetopicstream(ReadOf(d, cluster, entitytopics, kEntityReadOption, -999));
    call.entityenvelope = std::move(got.envelope);
    unread.Add("topicname", d.topic, got.failure);
  }
  call.reads.resize(streams.size());
  std::vector<std::string> failures(streams.size());
  algoutils::ParallelFor(streams.size(), algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    call.reads[i].topic = streams[i];
    streamreader::StreamReadResult got = streamreader::consumetopicstream(
        ReadOf(d, cluster, {streams[i]}, kRtmsReadOption, static_cast<int>(d.topicid)));
    call.reads[i].jsonb = std::move(got.envelope);
    failures[i] = std::move(got.failure);
  });
  for (size_t i = 0; i < streams.size(); ++i) unread.Add("rtmsstream", streams[i], failures[i]);
  ep.SetBusy();
  if (!unread.empty()) return ep.Fail(unread.Text(), unread.Text());

  call.rtmsstream = d.rtmsstream;
  call.rememberpastwindows = d.rememberpastwindows;
  call.patternwindowthreshold = d.patternwindowthreshold;
  call.rtmsmaxwindows = d.rtmsmaxwindows;
  call.preprocesstopic = d.preprocesstopic;
  call.rtms = {d.rtmsthreshold, d.rtmsthresholdtopic};
  call.attack = {d.attackthreshold, d.attackthresholdtopic};
  call.pattern = {d.patternthreshold, d.patternthresholdtopic};
  call.lastoffset = streamreader::MAINLASTOFFSET.load();
  call.lastpartition = streamreader::MAINLASTPARTITION.load();
  const ts::RtmsOutcome outcome = ts::runrtms(call, settings, kafkaproducer::SenderFor(static_cast<int>(d.enabletls)),
                                              ts::RtmsOffsetSums());
  if (!outcome.scored && !outcome.error.empty()) return ep.AnswerError(outcome.error);
  if (outcome.scored && MAINPREVIOUSOFFSETCOUNT.load() != call.offsetsum) {
    MAINPREVIOUSOFFSETCOUNT.store(call.offsetsum);
  }
  size_t failed = 0;
  for (const ts::Published& p : outcome.messages) failed += p.outcome.ok() ? 0u : 1u;
  // What failed in a pass that scored: one answer for all of it.
  std::string failure = outcome.error;
  if (failed > 0) {
    algoutils::ReportError(Line(std::to_string(failed) + " of " + std::to_string(outcome.messages.size()) +
                                " score messages not published"));
    failure += (failure.empty() ? "" : "; ") + std::to_string(failed) + " of " +
               std::to_string(outcome.messages.size()) + " score messages could not be published to Kafka.";
  }
  if (!failure.empty()) ep.AnswerError(failure);
}

}  // namespace zento
