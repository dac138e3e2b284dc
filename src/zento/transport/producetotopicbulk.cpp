// "/producetotopicbulk": long value lists, one per topic, each value sent as
// its own short prediction message. A topic's list is cut into chunks that
// concurrent senders publish, the values of one chunk in order.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/send.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"
#include "zento/transport/answers.h"
#include "zento/transport/bulkchunks.h"
#include "zento/transport/predictionmessage.h"
#include "zento/transport/produce.h"
#include "zentodb/rights.h"

namespace zento {
namespace {

namespace log = algoutils::log;

std::string BulkLine(const std::string& text) { return "producetotopicbulk " + text; }

// One chunk of one topic's values.
struct Chunk {
  const std::string* topic;
  const std::string* producerid;
  const std::vector<std::string>* values;
  transport::IdxRange range;
};

// Sends the values of the chunk in order; a failed send does not stop the
// others, and the chunk's failures are answered once.
void producebulkchannel(const Chunk& c, const std::string& timestamp,
                        const kafkaproducer::ProducerPtr& producer, transport::Failures& failures) {
  int64_t failed = 0;
  std::string first_error;
  for (int64_t i = c.range.Low; i < c.range.High; ++i) {
    const std::string key = gentoken::GenerateRandomStringConsumer(30);
    transport::PredictionFields f;
    f.value = (*c.values)[static_cast<size_t>(i)];
    f.topic = *c.topic;
    f.producerid = *c.producerid;
    f.timestamp = timestamp;
    f.unixtime = algoutils::UnixNanos();
    f.key = key;
    std::string message = transport::PredictionMessage(transport::PredictionForm::kShort, f);
    algoutils::SendOutcome sent = kafkaproducer::Startproducerfastone(
        producer, kafkaproducer::ProducerMessage{*c.topic, std::move(message), key, std::nullopt,
                                                 std::nullopt});
    if (!sent.ok()) {
      if (failed++ == 0) first_error = sent.error ? sent.error->text : "no partition and offset";
    }
  }
  if (failed == 0) return;
  std::string text = "Cannot write to Kafka Topic=" + *c.topic + ": " + std::to_string(failed) +
                     " of the values " + std::to_string(c.range.Low + 1) + " to " +
                     std::to_string(c.range.High) + " were not written - " + first_error;
  failures.Report(BulkLine(text), text);
}

}  // namespace

void CounterStore::producetotopicbulk(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/producetotopicbulk"), r, w);
  if (!ep.Start()) return;
  KafkaProduce d;
  d.enabletls = 0;
  d.delay = 1000;
  d.partitionsize = 100;
  ParamBinder binder = ep.Binder();
  binder.Text("topic", d.topic)
      .Text("zentotoken", d.token)
      .Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Int("partitionsize", d.partitionsize)
      .Text("producerid", d.producerid)
      .Text("externalprediction", d.externalprediction)
      .Int("enabletls", d.enabletls)
      .Int("delay", d.delay);
  if (!ep.Bound(binder)) return;
  if (!ep.TlsGuard(d.enabletls)) return;
  if (!ep.CheckToken(d.token)) return;
  if (d.topic.empty() || d.producerid.empty()) {
    return ep.Fail("Topic and producer id cannot be empty", "Topic and producer id cannot be empty.");
  }
  if (d.externalprediction.empty()) {
    // Nothing to write: without this a record of one empty value would go out.
    return ep.Fail("externalprediction cannot be empty",
                   "externalprediction cannot be empty: it holds the values, one list per topic.");
  }
  if (d.partitionsize < 1) {
    w.SetStatus(400);
    return ep.Fail("partitionsize must be at least 1", "partitionsize must be a whole number of at least 1.");
  }
  if (!ep.CheckTopics({{"topic", d.topic, true}})) return;
  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  ep.SetBusy();
  const std::string timestamp = algoutils::LocalDateTime(algoutils::SystemClock().now());
  log::Info(BulkLine("Writing to Kafka cluster - " + algoutils::Excerpt(cluster)));

  std::replace(d.externalprediction.begin(), d.externalprediction.end(), ' ', '_');
  const std::vector<std::string> topics = algoutils::SplitToStrings(d.topic, ',');
  const std::vector<std::string> lists = algoutils::SplitToStrings(d.externalprediction, '~');
  const std::vector<std::string> producerids = algoutils::SplitToStrings(d.producerid, ',');
  if (topics.size() != lists.size() || topics.size() != producerids.size()) {
    algoutils::ReportError(BulkLine(
        "The number of topics must equal the producer ids and external predictions. They are not."));
    log::Plain("TOPICS=" + transport::ListedForLog(topics));
    log::Plain("VALUES=" + transport::ListedForLog(lists));
    log::Plain("PRODUCERIDS=" + transport::ListedForLog(producerids));
    ep.AnswerError("The number of topics must equal the producer ids and externalprediction. They are not.");
    return;
  }

  transport::Failures failures;
  std::vector<std::vector<std::string>> values(topics.size());
  std::vector<Chunk> chunks;
  std::atomic<size_t> quieted{0};
  for (size_t i = 0; i < topics.size(); ++i) {
    int active = 0;
    {
      const log::QuietLines quiet(quieted, algoutils::QuietItem(i));
      active = zentodb::checktopicactive(topics[i], producerids[i], cluster, static_cast<int>(d.enabletls));
    }
    if (active == 0) {
      failures.Report(BulkLine("Topic not active or deleted - " + topics[i]),
                      transport::RefusalText(topics[i], producerids[i]));
      continue;
    }
    values[i] = algoutils::SplitToStrings(lists[i], ',');
    for (const transport::IdxRange& range :
         transport::Partition(static_cast<int64_t>(values[i].size()), d.partitionsize)) {
      chunks.push_back({&topics[i], &producerids[i], &values[i], range});
    }
  }
  const kafkaproducer::ProducerPtr producer = kafkaproducer::ProducerFor(static_cast<int>(d.enabletls));
  // Sends wait on the broker, so more of them run than there are cores.
  algoutils::ParallelFor(chunks.size(), transport::kSendWorkers, [&](size_t i) {
    producebulkchannel(chunks[i], timestamp, producer, failures);
  });
  if (const std::string lines = algoutils::QuietedLines(quieted); !lines.empty()) log::InfoAlways(BulkLine(lines));
  failures.ReportHidden("producetotopicbulk");
  ep.Answer(failures.Answer());
}

}  // namespace zento
