// "/streamquery" and "/streamquerybatch": binding and checks, then the run of
// queryrun.h with the real stream reader and the shared producer. On success
// the answer has no body; where items that do not match the streams, and
// results that could not be published, are answered as an error.
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "kafkaproducer/send.h"
#include "zento/analytics/queryeval.h"
#include "zento/analytics/queryrun.h"
#include "zento/analytics/windowrequest.h"
#include "zento/batchscheduler.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkacreatetrainingdata.h"
#include "zento/kafkaproduce.h"
#include "zento/routetable.h"

namespace zento {
namespace {

using namespace zento::analytics;

StreamQueryRequest QueryOf(const KafkaProduce& k) {
  StreamQueryRequest q;
  q.topicname = k.topic;
  q.streamstojoin = k.streamstojoin;
  q.wherecondition = k.wherecondition;
  q.wheresearchkey = k.wheresearchkey;
  q.preprocessconditions = k.preprocessconditions;
  q.identifier = k.identifier;
  q.preprocesstopic = k.preprocesstopic;
  q.description = k.description;
  q.rawdataoutput = k.rawdataoutput;
  q.array = k.array;
  q.topicid = RequestTopicId(k);
  return q;
}

}  // namespace

void CounterStore::streamqueryprocessing(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/streamquery"), r, w);
  if (!ep.Start()) return;
  KafkaProduce k = WindowRequestDefaults();
  ParamBinder b = ep.Binder();
  b.Text("topicidbatch", k.topicidbatch).Text("brokerhost", k.brokerhost).Int("brokerport", k.brokerport);
  BindWindowRequest(b, k);
  if (!BoundOrBatch(ep, b, k) || !ep.CheckToken(k.token) || !ep.TlsGuard(k.enabletls)) return;
  const int64_t topicid = RequestTopicId(k);
  if (!WindowTopicsNamed(ep, k, topicid == kNoTopicId || topicid == -1)) return;
  LogRollback(ep, k);
  const StreamQueryRequest query = QueryOf(k);
  // Refused before the window is read: the run would publish nothing.
  if (!WhereItemsMatchStreams(query)) return ep.Fail(kWhereItemsText, kWhereItemsText);
  if (const std::string past = QueryConditionsPastBound(query); !past.empty()) {
    w.SetStatus(413);
    return ep.Fail(past, past);
  }
  // Without a condition no window can give a result.
  if (algoutils::TrimBlanks(k.preprocessconditions).empty()) {
    return ep.Fail("preprocessconditions cannot be empty",
                   "preprocessconditions cannot be empty: they are the conditions to evaluate.");
  }
  // Nor from a condition none of whose sub-queries can be evaluated.
  for (const std::string& condition : algoutils::SplitToStrings(k.preprocessconditions, ';')) {
    if (auto why = UnusableCondition(condition)) {
      const std::string text = "preprocessconditions: the condition \"" + algoutils::Excerpt(condition) +
                               "\" cannot be evaluated: " + *why;
      return ep.Fail(text, text);
    }
  }
  if (!ep.ChecksPassed()) return;

  StreamQueryContext context;
  bool unreachable = false;
  std::string failure;
  context.reader = RequestElementReader(k, &unreachable, &failure);
  context.sender = kafkaproducer::AsyncSenderFor(static_cast<int>(k.enabletls));
  context.busy = [&ep] { ep.SetBusy(); };
  const StreamQueryOutcome out = Streamquery(query, context);
  if (!out.window && unreachable) {
    // A window that could not be read is no empty window.
    ep.AnswerError("Cannot read the window of " + algoutils::Excerpt(k.topic) + ": the Kafka cluster does not answer");
    return;
  }
  if (!failure.empty()) {
    // Nor is one of topics the cluster does not have.
    return ep.Fail("Cannot read the window of " + algoutils::Excerpt(k.topic) + ": " + failure,
                   "Cannot read the window of " + algoutils::Excerpt(k.topic) + ": " + failure);
  }
  if (!out.refused.empty()) {
    const std::string text = "Nothing was written to " + out.topic + ": " + out.refused;
    return ep.Fail(text, text);
  }
  if (out.failed > 0) {
    ep.AnswerError(std::to_string(out.failed) + " of " + std::to_string(out.messages.size()) +
                   " stream query results could not be written to " + out.topic);
  }
}

void CounterStore::streamqueryprocessingbatch(ResponseWriter& w, const Request& r) {
  // Bound here only to refuse what the workers could not read; each worker's
  // single call binds them again from its copy of the request.
  static constexpr TrainingParam kRows[] = {
      {"wherecondition", &KafkaCreateTrainingData::wherecondition},
      {"wheresearchkey", &KafkaCreateTrainingData::wheresearchkey},
      {"rawdataoutput", &KafkaCreateTrainingData::rawdataoutput},
  };
  ServeBatch(RouteOf("/streamquerybatch"), BatchKind::kStreamQuery, w, r,
             [this](ResponseWriter& answer, const Request& copy) { streamqueryprocessing(answer, copy); },
             nullptr, kRows);
}

}  // namespace zento
