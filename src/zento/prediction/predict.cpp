// "/zentovruxpredict": finds a model (the registry, the newest model record
// of `consumefrom`, or the model info file of each topic id of the join
// topic), takes the input rows from the request or the latest window of the
// input streams, and publishes one engine prediction per row to `produceto`.
// "/zentovruxpredictbatch" runs it once per topic id in the batch loop.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"
#include "kafkaproducer/admin.h"
#include "streamreader/reader.h"
#include "zento/batchscheduler.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/prediction/modelinfo.h"
#include "zento/prediction/predictinput.h"
#include "zento/prediction/predictroute.h"
#include "zento/prediction/predictsend.h"
#include "zento/prediction/predicttable.h"
#include "zentodb/opendb.h"

namespace zento {
namespace prediction {

// Two topicid values steer zentovruxpredict: -999, set here, means that no id was given, and -1
// selects the flow over the ids of the join topic. With no id, a maxrows of 0 makes
// getpredictioninputdata use read option 3 instead of 2.
KafkaCreateTrainingData PredictDefaults() {
  KafkaCreateTrainingData d;
  d.totmaxrows = -1;
  d.vruxport = -1;
  d.timeout = 120;
  d.usedeploy = 0;
  d.enabletls = 0;
  d.delay = 100;
  d.partition = -1;
  d.maxrows = 0;
  d.topicid = -999;
  d.array = 0;
  return d;
}

}  // namespace prediction

namespace {

namespace log = algoutils::log;
using prediction::ModelFields;
using Data = KafkaCreateTrainingData;

// What an input row is sent with.
struct Sending {
  // A reference, not a copy: the record must outlive this struct, and later changes to it show
  // through. The errors callback likewise refers to the request's endpoint.
  const Data& d;
  prediction::PredictContext context;
  prediction::ErrorSink errors;
};

// The model of the registry entry of `consumefrom` (its variables and key).
ModelFields RegistryModel(const Data& d) {
  // A failed read, an empty reply or a reply that is not a JSON object leaves the registry fields
  // empty and reports nothing. The caller detects it by the empty algokey. The model path is set
  // either way.
  ModelFields m;
  auto read = zentodb::Opendb(zentodb::kStoreFile, "TopicId-" + d.consumefrom,
                              zentodb::Op::kReadModel, "");
  if (read.ok() && !read->reply.empty()) {
    if (auto reply = algoutils::ParseJson(read->reply); reply.ok() && reply->is_object()) {
      m.depvar = reply->value("Depvar", "");
      m.fieldnames = reply->value("Indepvar", "");
      m.algokey = reply->value("Algokey", "");
    }
  }
  m.fullpathtomodels = prediction::ModelPath("");
  return m;
}

// The topic ids found in the join topic.
std::vector<int64_t> JoinTopicIds(const Data& d, const std::string& cluster) {
  streamreader::StreamReadRequest read;
  read.offset = -1;
  read.mpval = {d.maintopic};
  read.kafkacluster = cluster;
  read.enabletls = static_cast<int>(d.enabletls);
  read.delay = d.delay;
  read.maxrows = d.maxrows;
  read.FROMPREDICTIONOPT = 4;
  read.topicid = -999;
  read.comingfrompreprocess = "preprocessproducetotopicstream";
  const std::string envelope = streamreader::consumetopicstream(read).envelope;
  // An empty read and a list that cannot be parsed both give an empty vector, so the caller cannot
  // tell them apart.
  if (envelope.empty()) return {};
  auto ids = algoutils::parsetopicids(algoutils::PreprocessDocument(envelope));
  return ids.ok() ? *ids : std::vector<int64_t>{};
}

prediction::InputRead RowsRead(const Data& d, const std::string& cluster,
                               const std::string& fieldnames, int64_t topicid) {
  prediction::InputRead read;
  read.topic = d.inputdata;
  read.kafkacluster = cluster;
  read.fieldnames = fieldnames;
  read.enabletls = d.enabletls;
  read.delay = d.delay;
  read.maxrows = d.maxrows;
  read.topicid = topicid;
  read.maintopic = d.maintopic;
  read.streamstojoin = d.streamstojoin;
  read.array = d.array;
  read.inprocess = 0;
  return read;
}

// Rows of every topic id with a model info file, each sent with its own
// model; the count of rows sent, or the error that ends the request.
algoutils::Result<size_t> PredictEveryTopicId(Sending& s, const std::vector<int64_t>& ids,
                                              const std::string& cluster) {
  auto folder = prediction::ModelFolder(s.d.pathtoalgos);
  if (!folder.ok()) return folder.error();
  auto table = prediction::zentovruxgetalgokeytids(*folder, ids);
  if (!table.ok()) return table.error();
  size_t sent = 0;
  // Walks the id list rather than the map, so rows go out in the order of table->ids, and an id
  // without a model is passed over.
  for (int64_t id : table->ids) {
    auto it = table->models.find(id);
    if (it == table->models.end()) continue;
    ModelFields m = it->second;
    // A model lacking its key, path or variables is skipped and the other ids still run. The copy
    // in m lets hasconst default to "0" without touching the table.
    if (m.algokey.empty() || m.fullpathtomodels.empty() || m.fieldnames.empty()) continue;
    if (m.hasconst.empty()) m.hasconst = "0";
    const prediction::InputRows rows =
        prediction::getpredictioninputdata(RowsRead(s.d, cluster, m.fieldnames, id));
    for (const std::string& row : rows.rows) {
      prediction::zentohyperpredictsend(s.context, m, row, id, true, s.errors);
      // Counts rows handed to the sender, not confirmed deliveries.
      ++sent;
    }
  }
  return sent;
}

size_t CountOf(std::string_view list) { return algoutils::SplitText(list, ',').size(); }

}  // namespace

// Finds the model first, then the rows, then sends. The model comes from the registry, from the
// join topic's ids or from the newest model record; the rows come from the request or from
// streams. The all-ids flow leaves early because each id brings its own model and rows.
void CounterStore::zentovruxpredict(ResponseWriter& w, const Request& r) {
  Endpoint ep(prediction::PredictionRoute("/zentovruxpredict"), r, w);
  if (!ep.Start()) return;
  Data d = prediction::PredictDefaults();
  if (!prediction::Admit(ep, prediction::kPredictTable, d, prediction::kHyperpredictPath)) return;
  const std::string& op = ep.op();
  const prediction::PredictContext context = prediction::PredictionContext(d);
  // Refers into context, so context has to stay alive while cluster is in use.
  const std::string& cluster = context.kafkacluster;
  // A given folder is resolved here just to reject a bad one before the endpoint is marked busy;
  // PredictEveryTopicId resolves it again for use.
  if (!d.pathtoalgos.empty()) {
    if (auto folder = prediction::ModelFolder(d.pathtoalgos); !folder.ok()) {
      return ep.Fail(folder.error().text, folder.error().text);
    }
  }
  if (!ep.ChecksPassed()) return;
  ep.SetBusy();

  ModelFields model;
  // Being set is what marks the all-ids flow, not the number of ids: an empty vector still takes
  // that branch.
  std::optional<std::vector<int64_t>> ids;  // the all-ids flow
  if (!d.algokey.empty()) {
    model = RegistryModel(d);
    log::Info(op + " User specified Algorithm Key=" + model.algokey + ", with Dependent Variable=" +
              model.depvar + ", and Independent variables=" + model.fieldnames +
              " Model Path=" + model.fullpathtomodels);
    if (model.algokey.empty()) return ep.Fail("Key not found", "Key not found");
  } else if (d.topicid == -1) {
    ids = JoinTopicIds(d, cluster);
  } else {
    log::Info(op + " Consuming from Topic=" + d.consumefrom + ", Consumerid=" + d.consumerid +
              ", Formattype=1, Topicid=" + std::to_string(d.topicid));
    std::string refused;
    const std::string text = prediction::NewestModelRecord(d, cluster, d.maxrows, op, refused);
    if (!refused.empty()) {
      const std::string answer = kafkaproducer::RefusedReadText(d.consumefrom, refused);
      return ep.Fail(answer, answer);
    }
    if (log::VerboseEnabled()) {
      log::Verbose(op + " Returned from consumelinuxchannels. Returning JSON=" + algoutils::Excerpt(text));
    }
    if (text.empty()) return ep.Fail("No data ", "No data ");
    auto found = prediction::zentovruxgetalgokey(text, d.topicid);
    if (!found.ok() || found->algokey.empty() || found->mainalgo.empty()) {
      log::Warn(op + ": Key not found");
      return ep.AnswerError("Key not found");
    }
    model = std::move(*found);
    log::Info(op + " Got algorithm key details: Algo Key=" + model.algokey + ", Fieldnames=" +
              model.fieldnames + ", Dependent Variable=" + model.depvar + " Model Path=" +
              model.fullpathtomodels);
  }
  // A negative maxrows becomes 0 for the input reads that follow; the model and join topic reads
  // above have used the value as given.
  if (d.maxrows < 0) d.maxrows = 0;

  Sending s{d, context, [&ep](std::string_view text) { ep.AnswerError(text); }};

  std::vector<std::string> rows;
  const std::string_view first = std::string_view(d.inputdata).substr(0, d.inputdata.find(','));
  // The first comma-separated piece decides the source: "3.5,2" starts with a number and is taken
  // as a row, while "sensor,2" is treated as a stream. Without a comma, find gives npos and substr
  // keeps the whole text. The test precedes the ids branch, so typed input wins over it.
  if (algoutils::ReadFloat(first)) {
    log::Info(op + " Using user-defined inputdata INPUTDATASTREAM=" + algoutils::Excerpt(d.inputdata));
    // The dependent variable is counted in fieldnames, hence the extra one: "y,a,b" has three
    // names and fits "1.5,2" with two values. In the all-ids flow model was not filled, so its
    // empty fieldnames fail here.
    if (CountOf(model.fieldnames) != CountOf(d.inputdata) + 1 || model.fieldnames.empty()) {
      const std::string text =
          "Cannot predict - user specified inputata is empty or contains less (or more) variables "
          "than the independent variables in the model";
      return ep.Fail(text, text);
    }
    rows.push_back(d.inputdata);
  } else if (ids) {
    auto sent = PredictEveryTopicId(s, *ids, cluster);
    if (!sent.ok()) {
      return ep.Fail("After zentovruxgetalgokeytids:" + sent.error().text, sent.error().text);
    }
    if (*sent == 0) return ep.Fail("Cannot predict", "Cannot predict");
    return;
  } else {
    rows = prediction::getpredictioninputdata(RowsRead(d, cluster, model.fieldnames, d.topicid)).rows;
  }
  if (rows.empty()) return ep.Fail("Cannot predict", "Cannot predict");
  if (log::DebugEnabled()) {
    log::Info(op + " Returned from getpredictioninputdata.  Here is the inputstream for predictions Topic=" +
              d.consumefrom +
              (d.maintopic.empty() ? "" : ", Topicid=" + std::to_string(d.topicid) + ", Maintopic=" +
                                              d.maintopic + ", Streamstojoin=" + d.streamstojoin));
  }
  // A row's failure is reported through s.errors; the loop itself has no early exit, so the
  // remaining rows are still tried.
  for (const std::string& row : rows) {
    prediction::zentohyperpredictsend(context, model, row, d.topicid, true, s.errors);
  }
}

// The writer and the request copy come from ServeBatch for each pass through zentovruxpredict; the
// captured this must stay valid until those calls end.
void CounterStore::zentovruxpredictbatch(ResponseWriter& w, const Request& r) {
  ServeBatch(prediction::PredictionRoute("/zentovruxpredictbatch"), BatchKind::kPredict, w, r,
             [this](ResponseWriter& answer, const Request& copy) { zentovruxpredict(answer, copy); });
}

}  // namespace zento
