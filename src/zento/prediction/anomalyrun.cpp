/*
 * Carries an anomaly run from its settings to a stored dataset, and makes the engine call that
 * follows. BuildAndStore gets the JSON text from ReadMainJson, has the dataset built, books the
 * read, and then writes a file or a Kafka message; the topic id decides both where it reads and
 * where it stores. What the engine needs to find the dataset comes back in a StoredDataset: a
 * path, or a partition and offset. Failures are answered through the Endpoint before an empty
 * optional or false is returned, so a caller has only to return.
 */
#include "zento/prediction/anomalyrun.h"

#include "algoutils/clock.h"
#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/jsonfile.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "datasets/anomalydataset.h"
#include "datasets/datafolder.h"
#include "envelopes/substreamenvelope.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "streamreader/training.h"
#include "usage/usagefiles.h"

namespace zento::prediction {
namespace {

namespace log = algoutils::log;

// `refused` takes the Kafka client budget's text when the read was refused a
// client for it.
std::string ReadMainJson(const AnomalyRun& run, std::string& refused) {
  // Only this branch hands `refused` on. The topic-id read below leaves it empty, so the refusal
  // check in BuildAndStore can only end a plain topic read.
  if (run.topicid == kNoTopicId) {
    return streamreader::consumetopicstreamtraining(
        run.offset, run.readtopic, run.cluster, run.readconsumer, static_cast<int>(run.enabletls),
        run.delay, 0, static_cast<int>(run.readpartition), static_cast<int>(kNoTopicId), &refused);
  }
  streamreader::StreamReadRequest read;
  // The run's own offset is not used with a topic id; how far back the read goes is set through
  // maxrows from the rollback window.
  read.offset = -1;
  read.mpval = {run.maintopic};
  read.kafkacluster = run.cluster;
  read.enabletls = static_cast<int>(run.enabletls);
  read.delay = run.delay;
  read.maxrows = run.rollbackoffsets;
  read.FROMPREDICTIONOPT = 4;
  read.topicid = static_cast<int>(run.topicid);
  read.streamstojoin = run.names;
  // run.partition goes into the envelope here, not into the read request above.
  return envelopes::SubStreamTrainingEnvelope(run.topicid, run.partition,
                                              streamreader::consumetopicstream(read).envelope,
                                              algoutils::SystemClock().now());
}

// The dataset text with its send details, as the write usage counts it.
int64_t ExtendedWriteCount(const std::string& document, const StoredDataset& stored) {
  // One clock reading serves both "Createdon" and "Unixtime", so the two name the same instant.
  const auto now = algoutils::SystemClock().now();
  const std::string tail =
      "{\"Createdon\":" + algoutils::JsonQuote(log::FormatTime(now)) +
      ",\"Unixtime\":" +
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()) +
      ",\"Partition\":" + stored.partition + ",\"Offset\":" + stored.offset + "}";
  // The tail is measured, not sent: a document of 1000 bytes with a tail of 90 is booked as 1091.
  return static_cast<int64_t>(document.size() + tail.size() + 1);
}

}  // namespace

// One blank piece refuses the whole list: "a, b" gives "a" and "b", while "a, ,b" is an error.
algoutils::Result<std::vector<std::string>> StreamNames(std::string_view streamstoanalyse) {
  std::vector<std::string> names;
  for (std::string_view piece : algoutils::SplitText(algoutils::TrimBlanks(streamstoanalyse), ',')) {
    std::string_view name = algoutils::TrimBlanks(piece);
    if (name.empty()) {
      return algoutils::Error{algoutils::BadRequestErrc::kMissingParameter,
                              "streamstoanalyse must name the streams to analyse, separated by commas"};
    }
    // The pieces are views into the caller's text, so each name is copied to outlive it.
    names.emplace_back(name);
  }
  return names;
}

// With topic id 7, "temp" and "hum" become "topicid7_temp,topicid7_hum"; without one, "temp,hum".
// The comma test looks at the text built so far, so it relies on the names not being empty, which
// StreamNames ensures.
std::string VariableList(const std::vector<std::string>& names, int64_t topicid) {
  const std::string prefix =
      topicid == kNoTopicId ? std::string() : "topicid" + std::to_string(topicid) + "_";
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ',';
    out += prefix + name;
  }
  return out;
}

// "Flags=a" gives "a", but a bare "flags=" is exactly six characters long and comes back
// unchanged.
std::string WithoutFlagsPrefix(const std::string& flags) {
  if (flags.size() > 6 && algoutils::ToLower(flags.substr(0, 6)) == "flags=") return flags.substr(6);
  return flags;
}

// Folder "/data", kind "peergroup" and topic id 7 give "/data/anomaly_peergroup_topicid7_.json".
// The same folder, kind and id give the same path on each run.
std::string AnomalyFilePath(std::string_view folder, std::string_view kind, int64_t topicid) {
  return std::string(folder) + "/anomaly_" + std::string(kind) + "_topicid" +
         std::to_string(topicid) + "_.json";
}

// A batch text wins over the request's number. Text that is not a whole number gives 0, which
// differs from kNoTopicId, so the run still goes on as a topic-id run.
int64_t RunTopicId(const std::string& topicidbatch, int64_t topicid) {
  if (topicidbatch.empty()) return topicid;
  return algoutils::ReadInt(topicidbatch).value_or(0);
}

// The address is formed only to see whether it can be; the result is dropped and AskEngine later
// gets the call itself.
bool EngineAddressUsable(Endpoint& ep, const vrux::EngineCall& call) {
  auto address = vrux::EngineAddress(call);
  if (address.ok()) return true;
  ep.Fail(" Cannot create GET request: " + address.error().text, address.error().text);
  return false;
}

std::optional<StoredDataset> BuildAndStore(Endpoint& ep, AnomalyRun& run) {
  const std::string& op = ep.op();
  const bool by_topicid = run.topicid != kNoTopicId;
  std::string refused;
  const std::string mainjson = ReadMainJson(run, refused);
  // Checked before the build, so that a refused client is reported as such and not as a topic with
  // nothing in it.
  if (!refused.empty()) {
    const std::string text = kafkaproducer::RefusedReadText(run.readtopic, refused);
    ep.Fail(text, text);
    return std::nullopt;
  }
  if (by_topicid) {
    // Replaced only after the read, so these names reach the dataset and the read accounting but
    // not ReadMainJson, which uses readconsumer.
    run.consumer = "StreamAnomalyConsumer";
    if (run.topicid_renames_producer) run.producer = "StreamAnomalyProducer";
  }
  if (log::DebugEnabled()) {
    log::Info(op + ": Here is the MAIN JSON to build training dataset=" + algoutils::Excerpt(mainjson));
  }

  // Made once because the same key goes into the dataset's head and along with the Kafka message.
  const std::string kkey = gentoken::GenerateRandomStringConsumer(30);
  const std::string variables = VariableList(run.names, run.topicid);
  // The builder's own parse tells whether anything was read (an empty read too).
  auto built = datasets::parsejsonforanomaly(mainjson, variables,
                                             {run.consumer, run.producer, kkey, run.cluster});
  if (built.ok() && !built->envelope_read) {
    log::Error(op + " Cannot parse JSON.  It does not seem to be a valid JSON.");
    log::Plain(algoutils::Excerpt(mainjson));
    ep.Fail(" Nothing could be read from " + (by_topicid ? run.maintopic : run.readtopic),
            "Nothing could be read from topic " + (by_topicid ? run.maintopic : run.readtopic));
    return std::nullopt;
  }
  // Booked after the empty-read check but before the two below: a read that yields no envelope is
  // not counted, while one that fails to build or holds none of the variables is.
  usage::StartReadAccounting(run.consumer, run.offset, by_topicid ? run.maintopic : run.readtopic,
                             static_cast<int64_t>(mainjson.size()), ep.client());
  if (!built.ok()) {
    ep.Fail(" " + built.error().text, built.error().text);
    return std::nullopt;
  }
  if (built->variables == 0) {
    const std::string text = "No records of " + algoutils::Excerpt(variables) + " in the window read";
    ep.Fail(" " + text, text);
    return std::nullopt;
  }
  // The document is moved out of `built`, so from here on only `stored` holds it.
  StoredDataset stored{std::move(built->document), "", "", ""};
  log::Info(op + " Here is the Anomaly Dataset=" + algoutils::Excerpt(stored.document));

  if (by_topicid) {
    const std::string path = AnomalyFilePath(run.folder, run.filekind, run.topicid);
    // A folder that cannot be made skips the write and passes its error into `written`, so both
    // failures share one answer.
    algoutils::Status made = datasets::MakeDataFolder(run.folder);
    algoutils::Result<std::string> written =
        made.ok() ? algoutils::WriteJsontodisk(run.folder, path, stored.document)
                  : algoutils::Result<std::string>(made.error());
    if (!written.ok()) {
      ep.Fail(": Cannot create anomaly data file here:" + path + ", Error=" + written.error().text,
              "Cannot create anomaly data file " + path + ": " + written.error().text);
      return std::nullopt;
    }
    // Partition and offset stay empty on this branch, as the path does on the other.
    stored.path = *written;
  } else {
    algoutils::SendToLogStream(log::Info(op + " Writing to Kafka topic - " + run.publishto));
    if (run.enabletls == 1) log::Info(op + " SSL/TLS enabled");
    const algoutils::SendOutcome sent = kafkaproducer::Startproducerfast(
        kafkaproducer::ProducerFor(static_cast<int>(run.enabletls)), run.publishto,
        stored.document, kkey);
    if (!sent.ok()) {
      // A send can fail without an error object, so there is a text for that case too.
      const std::string why = sent.error ? sent.error->text : "the broker did not confirm the message";
      ep.Fail(" Cannot write Streams to Kafka:" + why,
              "Cannot write the dataset to topic " + run.publishto + ": " + why);
      return std::nullopt;
    }
    stored.partition = sent.partition;
    stored.offset = sent.offset;
    log::Info(op + " Success Writing Streams to Kafka at Partition=" + sent.partition +
              ", Offset=" + sent.offset);
  }
  // The longer count needs the partition and offset set just above, so it applies only to a
  // published dataset; a file is counted by its plain size.
  const int64_t written_bytes = !by_topicid && run.extended_write_count
                                    ? ExtendedWriteCount(stored.document, stored)
                                    : static_cast<int64_t>(stored.document.size());
  if (!run.usagetopic.empty()) {
    usage::StartWriteAccounting(run.usagetopic, "na", -1, "na", written_bytes, ep.client());
  }
  return stored;
}

std::optional<std::string> AskEngine(Endpoint& ep, const vrux::EngineCall& call) {
  const std::string& op = ep.op();
  log::Info(op + " CALLING VRUX - " + algoutils::Excerpt(call.host) + ":" + std::to_string(call.port) + call.path);
  vrux::EngineAnswer answer = vrux::CallEngine(call, false);
  if (!answer.ok()) {
    ep.Fail(" sending request " + answer.error().text,
            "The VRUX engine did not answer as it should: " + answer.error().text);
    return std::nullopt;
  }
  return std::move(answer).value();
}

}  // namespace zento::prediction
