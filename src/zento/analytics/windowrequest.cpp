/*
 * Turns a bound request into stream reads and settles the checks and the log line that go with
 * them. A reader is built in two layers: what the request fixes is captured once, and each call
 * lays one window's topics, format type, topic id and streams over a copy of it. The defaults go
 * in before the binding, and a binding error is judged before the topic id is taken, since that
 * judgement may fill the batch id which RequestTopicId prefers.
 */
#include "zento/analytics/windowrequest.h"

#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "streamreader/reader.h"
#include "zento/clusteraddress.h"

namespace zento::analytics {

namespace {

streamreader::StreamReadRequest ReadRequestOf(const KafkaProduce& k) {
  streamreader::StreamReadRequest base;
  base.offset = k.offset;
  base.kafkacluster = ClusterAddress(k.brokerhost, k.brokerport);
  base.enabletls = static_cast<int>(k.enabletls);
  base.delay = k.delay;
  base.maxrows = k.maxrows;
  base.comingfrompreprocess = "preprocessproducetotopicstream";
  return base;
}

// Takes the request by value, so the caller's base stays as it was and can serve the next window.
streamreader::StreamReadRequest WithWindow(streamreader::StreamReadRequest q, const WindowRead& read) {
  q.mpval = read.topics;
  q.FROMPREDICTIONOPT = read.formattype;
  q.topicid = static_cast<int>(read.topicid);
  q.streamstojoin = read.streams;
  return q;
}

}  // namespace

StreamReader RequestReader(const KafkaProduce& k, std::string* failure) {
  // The base is captured by value, so the reader does not need the KafkaProduce once it is made.
  return [base = ReadRequestOf(k), failure](const WindowRead& read) {
    streamreader::StreamReadResult got = streamreader::consumetopicstream(WithWindow(base, read));
    // Written after each read, so the text belongs to the latest one and not to an earlier
    // failure.
    if (failure != nullptr) *failure = got.failure;
    // A member of a local is not moved implicitly; without the move the whole envelope would be
    // copied.
    return std::move(got.envelope);
  };
}

StreamElementReader RequestElementReader(const KafkaProduce& k, bool* unreachable, std::string* failure) {
  return [base = ReadRequestOf(k), unreachable, failure](const WindowRead& read, const ElementTaker& take) {
    return streamreader::consumetopicstreameach(WithWindow(base, read), take, unreachable, failure);
  };
}

KafkaProduce WindowRequestDefaults() {
  KafkaProduce k;
  k.maxrows = 100;
  k.delay = 100;
  k.partition = -1;
  k.topicid = kNoTopicId;
  return k;
}

// With "topicid" bound last, a failure on it leaves no other field of this chain unbound, which is
// what lets BoundOrBatch go on.
ParamBinder& BindWindowRequest(ParamBinder& b, KafkaProduce& k) {
  return b.Text("topicname", k.topic)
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
}

bool BoundOrBatch(Endpoint& ep, const ParamBinder& bound, KafkaProduce& k) {
  if (bound.ok()) return true;
  const std::string* batch = ep.form().First("topicidbatch");
  // Only a failure on "topicid" is forgiven, and only with a non-empty batch id: a "maxrows" that
  // does not convert is answered with 400 for a batch worker too.
  if (batch != nullptr && !batch->empty() && FailedOn(*bound.error(), "topicid")) {
    k.topicidbatch = *batch;
    return true;
  }
  ep.writer().SetStatus(400);
  ep.Answer(bound.error()->text + "\n");
  algoutils::ReportError(ep.op() + " Error=" + bound.error()->text);
  return false;
}

bool WindowTopicsNamed(Endpoint& ep, const KafkaProduce& k, bool list) {
  return ep.CheckTopics({{"topicname", list ? algoutils::TrimBlanks(k.topic) : std::string_view(k.topic), list},
                         {"preprocesstopic", k.preprocesstopic}});
}

void LogRollback(const Endpoint& ep, const KafkaProduce& k) {
  if (k.topicid == kNoTopicId) {
    algoutils::log::Info(ep.op() + " ROLLBACK Stream(s) by " + std::to_string(k.maxrows) +
                         " offsets, with WindowSize=" + std::to_string(k.offset) + " offsets");
  } else {
    algoutils::log::Info(ep.op() + " ROLLBACK Stream(s) for Topic=" + k.topic + " with Topicid=" +
                         std::to_string(k.topicid) + " by " + std::to_string(k.maxrows) +
                         " percentage with WindowSize=" + std::to_string(k.offset));
  }
}

// With "topicidbatch" "12" the result is 12 whatever "topicid" holds; with "abc" it is 0 and not
// -999, so the call is not taken for a read of whole topics.
int64_t RequestTopicId(const KafkaProduce& k) {
  return k.topicidbatch.empty() ? k.topicid : algoutils::ReadInt(k.topicidbatch).value_or(0);
}

}  // namespace zento::analytics
