// "/zentovruxpredictprocess": every model of a model folder predicts the same
// input rows; per row one aggregated message (the largest, smallest or median
// prediction, their mean or trend, or every prediction) goes to `produceto`.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/textsplit.h"
#include "kafkaproducer/send.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/prediction/modelinfo.h"
#include "zento/prediction/predictaggregate.h"
#include "zento/prediction/predictinput.h"
#include "zento/prediction/predictroute.h"
#include "zento/prediction/predictsend.h"
#include "zento/prediction/predicttable.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using Data = KafkaCreateTrainingData;

// Spreads the start of one row's engine calls.
constexpr std::chrono::milliseconds kModelStagger{10};

// Publishes the aggregated messages of one row; false when any could not be.
bool processpredictionsandsend(Endpoint& ep, std::vector<prediction::ModelPrediction> entries,
                               const std::string& processtype, int64_t enabletls,
                               const std::string& produceto) {
  // A false result means at least one message of the row was not published; the reason has by then
  // been logged and written into the request's answer.
  const std::string op = "processpredictionsandsend";
  log::Info(op);
  // The predictions are moved into the aggregation, so `entries` must not be read afterwards. When
  // the aggregation fails, the whole row ends here and nothing is sent for it.
  auto messages = prediction::AggregatePredictions(std::move(entries), processtype);
  if (!messages.ok()) {
    algoutils::ReportError(op + ": " + messages.error().text);
    ep.AnswerError(messages.error().text);
    return false;
  }
  bool all_sent = true;
  // A failed send only marks the row and moves on, so with several messages a refused second one
  // does not hold back the third.
  for (const prediction::AggregatedMessage& m : *messages) {
    const algoutils::SendOutcome sent = kafkaproducer::Startproducerfast(
        kafkaproducer::ProducerFor(static_cast<int>(enabletls)), produceto, m.text, m.key);
    if (!sent.ok()) {
      // An outcome can be not ok without carrying an error, so the optional is tested before its
      // text is read.
      const std::string why = sent.error ? sent.error->text : "the broker did not confirm it";
      algoutils::ReportError(op + ": " + why);
      ep.AnswerError("Cannot write the processed prediction to " + produceto + ": " + why);
      all_sent = false;
      continue;
    }
    log::InfoAlways(op + ": Success writing processed predictions: " + algoutils::Excerpt(m.text));
  }
  return all_sent;
}

}  // namespace

void CounterStore::zentovruxpredictprocess(ResponseWriter& w, const Request& r) {
  Endpoint ep(prediction::PredictionRoute("/zentovruxpredictprocess"), r, w);
  if (!ep.Start()) return;
  Data d = prediction::PredictDefaults();
  if (!prediction::Admit(ep, prediction::kPredictTable, d, prediction::kHyperpredictPath)) return;
  // Needs the record that Admit has filled, and may itself write the broker host and port back
  // into `d`.
  const prediction::PredictContext c = prediction::PredictionContext(d);
  // Compared in lower case, so "MAX" is taken as "max"; the refusal below quotes the text as the
  // caller typed it.
  const std::string processtype = algoutils::ToLower(d.processtype);
  if (!prediction::KnownProcesstype(processtype)) {
    const std::string text = "processtype \"" + algoutils::Excerpt(d.processtype) +
                             "\" must be one of max, min, median, avg, trend, all";
    return ep.Fail(text, text);
  }
  auto folder = prediction::ModelFolder(d.pathtoalgos);
  if (!folder.ok()) {
    return ep.Fail("After zentovruxgetalgokeytids:" + folder.error().text, folder.error().text);
  }
  ep.SetBusy();
  // A negative row limit is read as 0 before it reaches the stream reader.
  if (d.maxrows < 0) d.maxrows = 0;
  auto table = prediction::zentovruxgetalgokeytids(*folder, std::nullopt);
  if (!table.ok()) {
    return ep.Fail("After zentovruxgetalgokeytids:" + table.error().text, table.error().text);
  }

  // Models whose independent variables are the same read their rows once;
  // a model is never asked about rows of another width.
  std::vector<std::string> sets;
  // `sets` keeps the order in which the sets were first met, while this map gives the models of
  // each. Models 1 and 2 with set "a,b" and model 3 with "c" give `sets` {"a,b", "c"} and the
  // groups {1, 2} and {3}.
  std::map<std::string, std::vector<int64_t>> models_of;
  for (const auto& [id, model] : table->models) {
    if (model.fieldnames.empty()) continue;
    const std::string set = prediction::IndependentSet(model.fieldnames);
    // Must come before the next line, whose operator[] creates the entry: the other way round
    // every set would look known and `sets` would stay empty.
    if (!models_of.contains(set)) sets.push_back(set);
    models_of[set].push_back(id);
  }

  // Holds `ep` by reference and is called from the parallel tasks below, so it must not outlive
  // this method.
  const prediction::ErrorSink errors = [&ep](std::string_view text) { ep.AnswerError(text); };

  size_t rows_seen = 0;
  for (const std::string& set : sets) {
    const std::vector<int64_t>& ids = models_of[set];
    prediction::InputRead read;
    read.topic = d.inputdata;
    read.kafkacluster = c.kafkacluster;
    // Any model of the group would do, as their names differ only in the "topicid<N>_" prefix,
    // which the suffix matching chosen below leaves out of the comparison.
    read.fieldnames = table->models.at(ids.front()).fieldnames;
    read.enabletls = d.enabletls;
    read.delay = d.delay;
    read.maxrows = d.maxrows;
    read.topicid = -1001;
    read.maintopic = d.maintopic;
    read.streamstojoin = d.streamstojoin;
    read.array = d.array;
    read.inprocess = 1;
    const prediction::InputRows rows = prediction::getpredictioninputdata(read);
    // Counts rows read, not rows predicted: a row whose engine calls all fail has its own errors
    // in the answer already.
    rows_seen += rows.rows.size();
    for (const std::string& row : rows.rows) {
      // Sized before the tasks start, so task i writes only slot i; no lock is needed and the
      // vector never reallocates under them.
      std::vector<prediction::ModelPrediction> entries(ids.size());
      algoutils::ParallelFor(ids.size(), ids.size(), [&](size_t i) {
        // Task i waits i times 10 ms: the first model starts at once, the third after 20 ms.
        algoutils::SleepFor(kModelStagger * static_cast<int64_t>(i));
        // Each task works on its own copy of the model and the row.
        const prediction::ModelFields model = table->models.at(ids[i]);
        // Called with `publish` false, so the message comes back for aggregation instead of going
        // to Kafka; a failed call leaves "" as this model's text.
        entries[i] = {ids[i], prediction::zentohyperpredictsend(c, model, std::string(row), ids[i],
                                                                false, errors)};
      });
      // The result is dropped on purpose of the loop: a row that could not be published does not
      // stop the rows after it.
      processpredictionsandsend(ep, std::move(entries), processtype, d.enabletls, d.produceto);
    }
  }
  // Also reached when no model in the folder has field names, since `sets` is then empty and no
  // stream is read.
  if (rows_seen == 0) ep.Fail("Cannot predict", "Cannot predict");
}

}  // namespace zento
