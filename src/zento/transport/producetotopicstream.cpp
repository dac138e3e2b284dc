// "/producetotopicstream": reads the latest window of every topic a join
// topic joins (or of sub-streams of one topic) and publishes the whole read
// as one snapshot message to the join topic.
#include <string>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "usage/usagefiles.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"
#include "zento/transport/jointopics.h"
#include "zentodb/opendb.h"

namespace zento {
namespace {

namespace log = algoutils::log;

std::string StreamLine(const std::string& text) { return "producetotopicstream " + text; }

}  // namespace

// Every check answers the request itself and returns, so the cluster is read and written only for
// a request that passed them all. The topic id picks what is read: at -999 the topics stored for
// the join topic, otherwise sub-streams of the one main stream topic. Either way the result goes
// out as one message and the answer is its partition.
void CounterStore::producetotopicstream(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/producetotopicstream"), r, w);
  if (!ep.Start()) return;
  KafkaProduce d;
  d.maxrows = 100;
  d.delay = 100;
  d.partition = -1;
  // -999 stands for "no topic id" and is tested again below, so the value here and in those tests
  // must stay the same.
  d.topicid = -999;
  ParamBinder binder = ep.Binder();
  binder.Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Text("topicname", d.topic)
      .Text("zentotoken", d.token)
      .Text("producerid", d.producerid)
      .Int("offset", d.offset)
      .Int("maxrows", d.maxrows)
      .Int("enabletls", d.enabletls)
      .Int("delay", d.delay)
      .Int("partition", d.partition)
      .Int("topicid", d.topicid)
      .Text("mainstreamtopic", d.mainstreamtopic)
      .Text("streamstojoin", d.streamstojoin);
  if (!ep.Bound(binder)) return;
  // The token arrives as a parameter, so this check can only follow the binding.
  if (!ep.CheckToken(d.token)) return;
  if (!ep.TlsGuard(d.enabletls)) return;
  // The id is cast to int for the reader further down. Without this check 3000000000 would turn
  // into -1294967296 there and select other sub-streams.
  if (d.topicid < INT32_MIN || d.topicid > INT32_MAX) {
    return ep.Fail("topicid out of range", "topicid must be a whole number.");
  }
  // Trimmed once, so that the name check, the store key, the send and the accounting all use the
  // same name.
  const std::string jointopic(algoutils::TrimBlanks(d.topic));
  // With a topic id the main stream topic is read (its sub-streams are no topics).
  if (!ep.CheckTopics({{"topicname", jointopic},
                       {"mainstreamtopic", d.topicid != -999 ? std::string_view(d.mainstreamtopic) : ""}})) {
    return;
  }
  // For a join topic "joined" the key is "TopicId-joined". The entry must exist in both modes,
  // although its reply is used only without a topic id. A failed lookup and an empty reply get the
  // same answer.
  auto joined = zentodb::Opendb(zentodb::kStoreFile, "TopicId-" + jointopic, 24, "");
  if (!joined.ok() || joined->reply.empty()) {
    log::Warn(StreamLine("Joined topics is empty! "));
    ep.AnswerError("Joined topics is empty!");
    return;
  }
  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);

  streamreader::StreamReadRequest read;
  read.offset = d.offset;
  read.kafkacluster = cluster;
  read.enabletls = static_cast<int>(d.enabletls);
  read.delay = d.delay;
  read.maxrows = d.maxrows;
  read.topicid = static_cast<int>(d.topicid);
  read.comingfrompreprocess = "producetotopicstream";
  if (d.topicid == -999) {
    log::Info(StreamLine("ROLLBACK Stream(s) by " + std::to_string(d.maxrows) + " offsets "));
    // The stored reply is a comma-separated list: "raw1,raw2" makes the reader take two topics.
    read.mpval = algoutils::SplitToStrings(algoutils::TrimBlanks(joined->reply), ',');
    read.FROMPREDICTIONOPT = 0;
  } else {
    log::Info(StreamLine("ROLLBACK Stream(s) for Topic=" + d.mainstreamtopic + " with Topicid=" +
                   std::to_string(d.topicid) + " by " + std::to_string(d.maxrows) + " hours "));
    // A list of one topic here; the sub-streams to pick from it travel in streamstojoin.
    read.mpval = {d.mainstreamtopic};
    read.FROMPREDICTIONOPT = 4;
    read.streamstojoin = algoutils::SplitToStrings(algoutils::TrimBlanks(d.streamstojoin), ',');
  }
  ep.SetBusy();
  streamreader::StreamReadResult got = streamreader::consumetopicstream(read);
  // A read that failed publishes nothing: an empty snapshot would hide the
  // last good one from every reader of the join topic.
  if (!got.failure.empty()) {
    return ep.Fail("Cannot read Streams from Kafka - " + algoutils::Excerpt(cluster) + ": " + got.failure,
                   "Cannot read the joined streams from the Kafka cluster " + algoutils::Excerpt(cluster) + ": " +
                       got.failure + "; nothing was written to " + jointopic + ".");
  }
  // The text is moved out, so code after this must read envelope and no longer got.envelope.
  const std::string envelope = std::move(got.envelope);

  const std::string key = gentoken::GenerateRandomStringConsumer(30);
  if (log::DebugEnabled()) log::Debug(StreamLine("ZENTODEBUG= [" + algoutils::Excerpt(envelope) + "]"));
  log::Info(StreamLine("Writing to Kafka - " + algoutils::Excerpt(cluster)));
  const std::string snapshot = transport::JoinedStreamSnapshot(envelope);
  // Taken before the send, while the formatted time in the receipt is taken after it: the two can
  // differ by as long as the send took.
  const int64_t unixtime = algoutils::UnixNanos();
  algoutils::SendOutcome sent = kafkaproducer::Startproducerfast(
      kafkaproducer::ProducerFor(static_cast<int>(d.enabletls)), jointopic, snapshot, key);

  // Stays the bare snapshot when the send fails, so the accounting below still has a size to
  // count. After a good send the receipt's size is counted instead; the receipt itself is not part
  // of the answer.
  std::string receipt = snapshot;
  std::string answer;
  if (sent.ok()) {
    log::Info(StreamLine("Success Writing Streams to Kafka at Partition=" + sent.partition +
                   ", Offset=" + sent.offset));
    receipt = transport::ProduceReceipt(snapshot, log::FormatTime(algoutils::SystemClock().now()),
                                        unixtime, sent.partition, sent.offset);
    if (log::DebugEnabled()) log::Debug(StreamLine("ZENTODEBUG= " + algoutils::Excerpt(receipt)));
    algoutils::OJson partition;
    // The partition comes back as text: "3" is answered as the number 3, and text that is no
    // number as -1.
    partition["Partition"] = algoutils::ReadInt(sent.partition).value_or(-1);
    answer = algoutils::DumpJson(partition);
  } else {
    // A send can fail without an error object, so it is tested before its text is read.
    const std::string why = sent.error ? sent.error->text : std::string("the send was not confirmed");
    algoutils::ReportError(StreamLine("Cannot write Streams to Kafka:" + why));
    answer = ErrorObject("Cannot write Streams to Kafka: " + why);
  }
  // A failed send still counts: the snapshot was handed to the producer.
  usage::StartWriteAccounting(jointopic, "na", -1, "na", static_cast<int64_t>(receipt.size()),
                              ep.client());
  // Success and failed send both end here, after the accounting was started; an early return in
  // the failure branch would skip that.
  ep.Answer(answer);
}

}  // namespace zento
