// The consume routes: "/consumefromtopic" answers the latest window of topics
// (or of the sub-streams of one topic id), "/consumefromtopicbatch" repeats it
// for a list of topic ids in the batch loop, and "/consumefromstreamtopic"
// answers the newest joined-stream snapshot of every partition of a join topic.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "kafkaconsumer/formats.h"
#include "kafkaproducer/admin.h"
#include "streamreader/envelope.h"
#include "streamreader/reader.h"
#include "zento/batchscheduler.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/offsetcounts.h"
#include "zento/transport/kafkaconsume.h"

namespace zento {
namespace {

namespace log = algoutils::log;

// The parts a window's answer is sent in.
constexpr size_t kAnswerPartBytes = size_t{256} << 10;

// A topic id as "/consumefromtopic" reads it: text that is not a whole number
// (a blank before it included) counts as 0.
int TopicIdOf(const std::string& text) {
  return static_cast<int>(algoutils::ReadInt(text).value_or(0));
}

// The partition count to read: every partition of the topic (-1 when it
// cannot be had) or the one partition asked for. `refused` takes the text
// of a spent client budget, which the answer gives.
int PartitionCount(const transport::KafkaConsume& d, const std::string& cluster, std::string& refused) {
  if (d.partition != -1) return 1;
  return kafkaproducer::gettopicpartition(d.topic, static_cast<int>(d.enabletls), cluster, &refused);
}

void FailPartitions(Endpoint& ep, const std::string& topic, const std::string& refused) {
  if (refused.empty()) return ep.Fail("Cannot not get partitions", "Cannot not get partitions.");
  const std::string text = kafkaproducer::RefusedReadText(topic, refused);
  ep.Fail(text, text);
}

std::string UnreachableText(const std::string& topics) {
  return "Cannot read " + algoutils::Excerpt(topics) + ": the Kafka cluster does not answer";
}

// The parameters both consume routes bind first, in this order.
ParamBinder& BindWhere(ParamBinder& b, transport::KafkaConsume& d) {
  return b.Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Text("topic", d.topic)
      .Int("offset", d.offset)
      .Int("partition", d.partition);
}

// The token, the topic and company name (`missing` answers their absence),
// the topic names (a list when `topics` is set) and the TLS guard.
bool Checked(Endpoint& ep, const transport::KafkaConsume& d, const std::string& missing, bool topics) {
  if (!ep.CheckToken(d.token)) return false;
  if (d.topic.empty() || d.companyname.empty()) {
    log::Error(ep.op() + " Data entry");
    ep.AnswerError(missing);
    return false;
  }
  return ep.CheckTopics({{"topic", d.topic, topics}}) && ep.TlsGuard(d.enabletls);
}

}  // namespace

void CounterStore::consumefromtopic(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/consumefromtopic"), r, w);
  if (!ep.Start()) return;
  transport::KafkaConsume d;
  d.partition = -1;
  d.delay = 100;
  d.offset = -1;
  d.topicidstr = "-999";
  ParamBinder binder = ep.Binder();
  BindWhere(binder, d)
      .Int("delay", d.delay)
      .Text("zentotoken", d.token)
      .Text("companyname", d.companyname)
      .Text("consumerid", d.consumerid)
      .Int("enabletls", d.enabletls)
      .Text("topicidbatch", d.topicidbatch)
      .Int("rollbackoffsets", d.rollbackoffsets)
      .Text("preprocesstype", d.preprocesstype)
      .Text("topicid", d.topicidstr);
  if (!ep.Bound(binder)) return;
  if (!Checked(ep, d, "Topic, company name must be specified.", true) || !ep.ChecksPassed()) return;
  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  std::string refused;
  const int partitions = PartitionCount(d, cluster, refused);
  ep.SetBusy();
  if (partitions == -1) return FailPartitions(ep, d.topic, refused);
  log::Info("consumefromtopic Partitions in Topic=" + d.topic + " are:" + std::to_string(partitions));
  log::Info("consumefromtopic ZENTO attempting to read from - " + algoutils::Excerpt(cluster));

  streamreader::StreamReadRequest read;
  read.FROMPREDICTIONOPT = 4;
  if (!d.topicidbatch.empty()) {
    read.topicid = TopicIdOf(d.topicidbatch);
  } else {
    const std::vector<std::string> ids = algoutils::SplitToStrings(d.topicidstr, ',');
    if (ids.size() == 1) {
      read.topicid = TopicIdOf(ids.front());
    } else {
      // Several topic ids ask for a read option the reader does not serve:
      // every topic's object comes back without records.
      read.topicid = -999;
      read.FROMPREDICTIONOPT = 10;
    }
  }
  read.offset = d.offset;
  read.mpval = algoutils::SplitToStrings(d.topic, ',');
  read.kafkacluster = cluster;
  read.enabletls = static_cast<int>(d.enabletls);
  read.delay = d.delay;
  read.maxrows = d.rollbackoffsets;

  const int64_t newest = streamreader::getlastoffsetadd(cluster, read.mpval, read.enabletls);
  MAINLASTOFFSETCOUNT.store(newest);
  if (MAINPREVIOUSOFFSETCOUNT.load() != newest) MAINPREVIOUSOFFSETCOUNT.store(newest);

  // The answer goes out as the window is read, in parts, so that the window
  // is never held whole (a batch run's writer keeps it all, as it must). Its
  // first part is held here until it is sent: a read that stops short
  // before then is answered with its error alone.
  const bool verbose = log::VerboseEnabled();
  algoutils::RunningExcerpt shown;  // of the answer, never the answer kept again
  std::string unsent;
  bool sent = false;
  size_t unflushed = 0;  // written since the last part went, once one has
  transport::ConsumeAnswerWriter answer(read.mpval.size() > 1, [&](std::string_view text) {
    if (verbose) shown.Add(text);
    if (sent) {
      w.Write(text);
      unflushed += text.size();
      if (unflushed < kAnswerPartBytes) return;
      unflushed = 0;
    } else {
      unsent.append(text);
      if (unsent.size() < kAnswerPartBytes) return;
      w.Write(unsent);
      std::string().swap(unsent);
      sent = true;
    }
    (void)w.Flush();  // a client gone drops the rest; the read ends as usual
  });
  streamreader::StreamReadResult got =
      streamreader::consumetopicstreamto(read, [&](std::string_view piece) { answer.Piece(piece); });
  if (got.unreachable && !answer.started()) {
    // Not the answer of a window without records: nothing could be read.
    const std::string text = got.failure.empty() || got.failure == streamreader::kUnreachableFailure
                                 ? UnreachableText(d.topic)
                                 : "Cannot read " + algoutils::Excerpt(d.topic) + ": " + got.failure;
    return ep.Fail(text, text);
  }
  if (!got.refused.empty()) {
    const std::string text = "Cannot read the window of " + algoutils::Excerpt(d.topic) + ": " + got.refused;
    if (!sent) return ep.Fail(text, text);
    algoutils::ReportError("consumefromtopic " + text);
  }
  answer.Finish(got.numpartitions, got.refused.empty() ? "" : "the answer ends short: " + got.refused);
  w.Write(unsent);
  if (verbose) log::Verbose("consumefromtopic ZENTODEBUG=2 " + shown.Text());
}

void CounterStore::consumefromtopicbatch(ResponseWriter& w, const Request& r) {
  ServeBatch(RouteOf("/consumefromtopicbatch"), BatchKind::kConsume, w, r,
             [this](ResponseWriter& answer, const Request& copy) { consumefromtopic(answer, copy); });
}

void CounterStore::consumefromstreamtopic(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/consumefromstreamtopic"), r, w);
  if (!ep.Start()) return;
  transport::KafkaConsume d;
  d.partition = -1;
  d.delay = 100;
  d.offset = 0;
  d.topicid = -999;
  ParamBinder binder = ep.Binder();
  BindWhere(binder, d)
      .Text("protocol", d.protocol)
      .Int("delay", d.delay)
      .Text("zentotoken", d.token)
      .Text("companyname", d.companyname)
      .Text("consumerid", d.consumerid)
      .Int("enabletls", d.enabletls)
      .Int("topicid", d.topicid);
  if (!ep.Bound(binder)) return;
  if (!Checked(ep, d, "Topic, company name, protocol,and delay must be specified.", false)) return;
  if (d.partition < -1 || d.partition > INT32_MAX || d.topicid < INT32_MIN || d.topicid > INT32_MAX) {
    return ep.Fail("partition or topicid out of range",
                   "partition must be -1 or a partition number and topicid a whole number.");
  }
  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  log::Info("consumefromstreamtopic Reading from Kafka - " + d.topic);

  streamreader::ChannelRequest read;
  std::string refused;
  read.numpartitions = PartitionCount(d, cluster, refused);
  ep.SetBusy();
  if (read.numpartitions == -1) {
    // No partitions to read (the cluster does not answer, or has no such
    // topic): no empty snapshot stands in for that.
    return FailPartitions(ep, d.topic, refused);
  }
  read.enabletls = static_cast<int>(d.enabletls);
  read.maxrows = 0;  // the newest message of each partition: its latest snapshot
  read.offset = d.offset;
  read.formattype = 2;
  read.kafkacluster = cluster;
  read.topic = d.topic;
  read.consumerid = d.consumerid;
  read.topicid = static_cast<int>(d.topicid);
  if (d.topicid != -999) {
    read.filter = "topicid" + std::to_string(d.topicid) + "_";
    read.comingfrom = "consumefromstreamtopic";
  }
  streamreader::ChannelsResult got =
      streamreader::consumelinuxchannels(read, static_cast<int>(d.partition));
  if (!got.refused.empty()) return FailPartitions(ep, d.topic, got.refused);
  if (!got.records.empty()) {
    log::Info("consumefromstreamtopic Success reading message(s) from: " + d.topic + " - 0 bytes read");
  }
  const auto now = algoutils::SystemClock().now();
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::string answer = streamreader::BuildTrainingEnvelope(
      got.lastoffset, algoutils::Excerpt(d.consumerid), kafkaconsumer::FormatGenerated(now), nanos, got.records);
  if (log::DebugEnabled()) log::Debug("consumefromstreamtopic ZENTODEBUG= " + algoutils::Excerpt(answer));
  ep.Answer(answer);
}

}  // namespace zento
