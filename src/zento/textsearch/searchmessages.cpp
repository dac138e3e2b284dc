/*
 * Turns one set of search hits into a JSON result message and hands it to the sender the caller
 * supplies. writesearchanomalyresults checks the found flag, draws a random key and has
 * BuildSearchAnomalyMessage lay out the fields; the same key goes into the message and to the send
 * call. The allentities flag chooses between two layouts that share their leading keys. A failed
 * send is reported, and the built message is still returned.
 */
#include "zento/textsearch/searchmessages.h"

#include "algoutils/cleandata.h"
#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/timehelpers.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/kafkaerror.h"

namespace zento::textsearch {

namespace {

using algoutils::OJson;

OJson Lines(const std::vector<std::string>& lines, bool na_when_empty) {
  OJson out = OJson::array();
  for (const auto& line : lines) out.push_back(line);
  if (out.empty() && na_when_empty) out.push_back("na");
  return out;
}

}  // namespace

// The round trip decides the type: "42" becomes the number 42, while "007" stays a string because
// JSON numbers have no leading zeros.
OJson MessageId(const std::string& text) {
  if (!text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) {
    auto number = algoutils::ParseJson(text);
    // Only numbers that are written back exactly as they stand (a huge
    // integer would pass through a double) stay numbers.
    if (number.ok() && number->is_number() && algoutils::DumpJson(*number) == text) return *number;
  }
  return text;
}

OJson BuildSearchAnomalyMessage(const SearchResultFields& f, std::chrono::system_clock::time_point now,
                                const std::string& key) {
  OJson m = OJson::object();
  m["hyperprediction"] = f.allentities ? "2" : "1";
  m["Topic"] = f.topic;
  m["Produceto"] = f.preprocesstopic;
  m["Testtopic"] = "na";
  m["Type"] = "External";
  m["ProducerId"] = "searchanomalyjson";
  m["TimeStamp"] = algoutils::LocalDateTime(now);
  // Nanoseconds, not seconds, since the epoch.
  m["Unixtime"] = static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  m["kafkakey"] = key;
  m["Preprocesstype"] = "Searchanomaly";
  if (f.allentities) {
    OJson items = OJson::array();
    for (const auto& item : f.anomalyitems) items.push_back(item);
    m["AnomalyResults"] = std::move(items);
  } else {
    // Worked out on a copy, so the caller's unixtimes keep their order and content.
    std::vector<double> times = f.unixtimes;
    const auto window = algoutils::Gettimewindow(times);
    m["WindowStartTime"] = window.earliest_local;
    m["WindowEndTime"] = window.latest_local;
    m["WindowStartUnixTime"] = window.earliest_unix;
    m["WindowEndUnixTime"] = window.latest_unix;
    m["UID"] = f.uid;
    m["Identifier"] = f.identifier;
    m["AnomalyResults"] = Lines(f.anomalyresults, true);
    m["EntityResults"] = Lines(f.entityresults, true);
    // Unlike the two lists above, an empty tag list stays [] instead of becoming ["na"].
    m["TagResults"] = Lines(f.tagresults, false);
    // Present when the ids joined by "," are not empty.
    bool any = f.msgids.size() > 1 || (f.msgids.size() == 1 && !f.msgids[0].empty());
    // Two empty ids join to "," and so count as present, while one empty id does not.
    if (f.rawdataoutput == 1 && any) {
      OJson ids = OJson::array();
      for (const auto& id : f.msgids) ids.push_back(MessageId(id));
      m["Msgids"] = std::move(ids);
    }
  }
  // Runs after the last key is set, so that no text value is added uncleaned.
  algoutils::CleanJsonStrings(m);
  return m;
}

PublishedResult writesearchanomalyresults(const SearchResultFields& fields,
                                          const algoutils::MessageSender& send) {
  PublishedResult out;
  // The caller gets an empty message and an untouched send outcome here, and nothing is logged.
  if (fields.found != 1) return out;
  algoutils::log::Info("writesearchanomalyresults checksearch result for " +
                       (fields.allentities ? std::string("all entities") : algoutils::Excerpt(fields.uid)));
  const std::string key = gentoken::GenerateRandomStringConsumer(30);
  out.message = algoutils::DumpJson(BuildSearchAnomalyMessage(fields, algoutils::SystemClock().now(), key));
  if (send) {
    out.sent = send(fields.preprocesstopic, key, out.message);
  } else {
    // A missing sender is recorded as an error, so it takes the same reporting path as a failed
    // send.
    out.sent.error = algoutils::Error{kafkaproducer::KafkaErrc::kNoProducer, "no producer"};
  }
  if (!out.sent.ok()) {
    algoutils::ReportError("writesearchanomalyresults Cannot write to Topic=" + fields.preprocesstopic +
                           (out.sent.error ? " - " + out.sent.error->text : ""));
  } else {
    algoutils::log::Verbose("writesearchanomalyresults Success writing to Topic=" + fields.preprocesstopic);
  }
  return out;
}

}  // namespace zento::textsearch
