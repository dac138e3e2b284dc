// "/producetotopicbulk": long value lists, one per topic, each value sent as
// its own short prediction message. A topic's list is cut into chunks that
// concurrent senders publish, the values of one chunk in order.
#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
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
  const std::string* topic = nullptr;
  const std::string* producerid = nullptr;
  transport::ChunkCursor::Chunk values;
};

// Sends the values of the chunk in order; a failed send does not stop the
// others, and the chunk's failures are answered once. The send helper's own
// line is not written: the request's first few failed sends are logged here
// and the rest counted (`send_errors`).
void producebulkchannel(const Chunk& c, const std::string& timestamp, const kafkaproducer::ProducerPtr& producer,
                        transport::Failures& failures, algoutils::ItemSummary& send_errors) {
  int64_t failed = 0;
  std::string first_error;
  size_t from = 0;
  const std::string_view values = c.values.values;
  for (int64_t i = c.values.range.Low; i < c.values.range.High; ++i) {
    size_t comma = values.find(',', from);
    if (comma == std::string_view::npos) comma = values.size();
    const std::string key = gentoken::GenerateRandomStringConsumer(30);
    transport::PredictionFields f;
    f.value = std::string(values.substr(from, comma - from));
    from = comma + 1;
    f.topic = *c.topic;
    f.producerid = *c.producerid;
    f.timestamp = timestamp;
    f.unixtime = algoutils::UnixNanos();
    f.key = key;
    std::string message = transport::PredictionMessage(transport::PredictionForm::kShort, f);
    algoutils::SendOutcome sent;
    {
      std::atomic<size_t> unwritten{0};
      const log::QuietLines quiet(unwritten);
      sent = kafkaproducer::Startproducerfastone(
          producer, kafkaproducer::ProducerMessage{*c.topic, std::move(message), key, std::nullopt, std::nullopt});
    }
    if (sent.ok()) continue;
    const std::string error = sent.error ? sent.error->text : "no partition and offset";
    if (send_errors.Take()) {
      log::Error(BulkLine("Cannot write value " + std::to_string(i + 1) + " to Topic=" + *c.topic + " - " + error));
    }
    if (failed++ == 0) first_error = error;
  }
  if (failed == 0) return;
  std::string text = "Cannot write to Kafka Topic=" + *c.topic + ": " + std::to_string(failed) +
                     " of the values " + std::to_string(c.values.range.Low + 1) + " to " +
                     std::to_string(c.values.range.High) + " were not written - " + first_error;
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
  // Views of the one text of values: a long list is never copied value by value.
  const std::vector<std::string_view> lists = algoutils::SplitText(d.externalprediction, '~');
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
  // Names the registry does not know are registered in one write, after
  // every name was checked.
  std::vector<bool> refused =
      transport::MayProduceEach("producetotopicbulk", topics, producerids, cluster, static_cast<int>(d.enabletls), failures, w);
  refused.flip();
  // No more senders than chunks: a list of n separators holds n + 1 values.
  size_t chunks = 0;
  for (size_t i = 0; i < lists.size() && chunks < transport::kSendWorkers; ++i) {
    if (refused[i]) continue;
    const auto values = static_cast<int64_t>(std::count(lists[i].begin(), lists[i].end(), ',')) + 1;
    chunks += static_cast<size_t>(1 + (values - 1) / d.partitionsize);
  }
  const size_t senders = std::min(chunks, transport::kSendWorkers);
  transport::ChunkCursor cursor(lists, std::move(refused), d.partitionsize);
  const kafkaproducer::ProducerPtr producer = kafkaproducer::ProducerFor(static_cast<int>(d.enabletls));
  // Sends wait on the broker, so more of them run than there are cores.
  algoutils::ItemSummary send_errors;
  algoutils::ParallelFor(senders, senders, [&](size_t) {
    for (Chunk c; cursor.Next(c.values);) {
      c.topic = &topics[c.values.list];
      c.producerid = &producerids[c.values.list];
      producebulkchannel(c, timestamp, producer, failures, send_errors);
    }
  });
  if (const std::string more = send_errors.More("failed sends"); !more.empty()) {
    log::Error(BulkLine(more + " (not written one by one)"));
  }
  failures.ReportHidden("producetotopicbulk");
  ep.Answer(failures.Answer());
}

}  // namespace zento
