/*
 * Builds one JSON message text that carries many rows, for two uses: one only returns the text,
 * the other also cleans it and sends it to Kafka. Both write the head as text with its row list
 * left open, append the JSON of each row with commas between, then add the closing brackets. The
 * rows are never parsed into the envelope, and both uses share the same head and ending.
 */
#include "envelopes/arrayenvelope.h"

#include "algoutils/cleandata.h"
#include "algoutils/clock.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/timehelpers.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/send.h"

namespace envelopes {
namespace {

namespace log = algoutils::log;

// The head up to and including the opening bracket of "Row".
std::string Head(const std::string& maintopic, int64_t topicid, const std::string& key,
                 const std::string& identifier) {
  // One clock reading feeds both time fields, so they name the same instant.
  auto now = algoutils::SystemClock().now();
  algoutils::OJson head;
  head["Maintopic"] = maintopic;
  head["Topic"] = "_array_";
  head["Topicid"] = topicid;
  head["TimeStamp"] = algoutils::LocalDateTime(now);
  head["Unixtime"] =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  head["kafkakey"] = key;
  head["Identifier"] = identifier;
  head["COMPRESSIONTYPE"] = algoutils::settings().COMPRESSIONTYPE;
  head["Row"] = algoutils::OJson::array();
  std::string text = algoutils::DumpJson(head);
  // Cutting two characters leaves the text ending in the open bracket, which holds only while
  // "Row" is the last key set and its array is empty.
  text.resize(text.size() - 2);  // the closing "]}"
  return text;
}

std::string Close(std::string rows) { return rows + " ] }"; }

}  // namespace

std::string formatjsonforproducer(int64_t topicid, const std::string& Vkey,
                                  const std::string& identifier, const std::string& maintopic,
                                  const std::vector<std::string>& substreams,
                                  const std::vector<std::string>& values) {
  std::string text = Head(maintopic, topicid, Vkey, identifier);
  // Stops at the end of the shorter list, so a sub-stream without a value gets no row.
  for (size_t i = 0; i < substreams.size() && i < values.size(); ++i) {
    algoutils::OJson row;
    row["hyperprediction"] = values[i];
    // Topic id 5 with sub-stream "temp" gives "topicid5_temp".
    row["Topic"] = topicid == -999 ? substreams[i]
                                   : "topicid" + std::to_string(topicid) + "_" + substreams[i];
    if (i > 0) text += ',';
    text += algoutils::DumpJson(row);
  }
  return Close(std::move(text));
}

std::string formatjsonforpreprocessproducer(const std::string& maintopic,
                                            const std::vector<std::string>& messages,
                                            const std::string& identifier, int64_t topicid,
                                            int64_t enabletls) {
  if (messages.empty()) return "";
  // The same key goes into the head and to the send.
  const std::string key = gentoken::GenerateRandomStringConsumer(30);
  std::string text = Head(maintopic, topicid, key, identifier);
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) text += ',';
    text += messages[i];
  }
  // Cleaning runs on the closed envelope, head and rows together, and its result is both sent and
  // returned.
  text = algoutils::CleanJsonText(Close(std::move(text)));

  // Only the value 1 picks producer 1; any other value picks producer 0 and the other name in the
  // log lines.
  const bool tls = enabletls == 1;
  const std::string op = tls ? "formatjsonforpreprocessproducer" : "startpreprocessing";
  algoutils::SendOutcome sent =
      kafkaproducer::Startproducerfast(kafkaproducer::ProducerFor(tls ? 1 : 0), maintopic, text, key);
  if (sent.error) {
    algoutils::ReportError(op + (tls ? " Cannot write to Kafka Topic=" : " Cannot write to Kafka topic=") +
                           maintopic + ".  Error=" + sent.error->text);
  } else {
    log::Info(op + " Success writing preprocess to maintopic=" + maintopic +
              " to Kafka partition=" + sent.partition + " offset=" + sent.offset);
  }
  return text;
}

}  // namespace envelopes
