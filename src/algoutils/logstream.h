#pragma once
// Log-stream records: errors (and a few start-up facts) also go to the Kafka
// topic LOGSTREAMTOPIC as one JSON object per line, closed by "Unixtime".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/logline.h"
#include "algoutils/result.h"

namespace algoutils {

// What a Kafka send answers: the error (none on success) and the partition
// and offset as decimal text, "-1" each on failure.
struct SendOutcome {
  std::optional<Error> error;
  std::string partition = "-1";
  std::string offset = "-1";
  bool ok() const { return !error && partition != "-1" && offset != "-1"; }
};

// Sends one message (topic, key, value) and waits for the broker's answer.
using MessageSender =
    std::function<SendOutcome(const std::string& topic, const std::string& key,
                              const std::string& value)>;

// The outcome of one send, handed over when the broker has answered.
using SendDone = std::function<void(const SendOutcome&)>;
// Queues one message (topic, key, value) without waiting for the broker;
// `done` receives the outcome later, on another thread, or at once when the
// message could not be queued.
using AsyncMessageSender = std::function<void(const std::string& topic, const std::string& key,
                                              const std::string& value, SendDone done)>;

// The sender of the shared asynchronous producer; empty until start-up opens
// it, which makes every record fail with "Cannot write".
void SetLogStreamSender(AsyncMessageSender sender);
AsyncMessageSender LogStreamSender();

// {"MESSAGE":line,"SERVICE":"ZENTO","HOST":ZENTOHOST,"PORT":ZENTOPORT,
//  "KAFKA_CONNECT_BOOTSTRAP_SERVERS":...}
std::string BuildLogRecord(std::string_view line);

// Publishes the record with "Unixtime" appended under a fresh identifier key;
// its result line is printed when the broker has answered.
void Writezentocloudlogs(const std::string& topic, const std::string& record,
                         const AsyncMessageSender& producer);

// When LOGSTREAMTOPIC is set, sends the line's record in a background task.
// With the background queue full the record is dropped and counted; the count
// is printed at most once a minute.
void SendToLogStream(const std::string& line);
// Prints the count of records dropped since the last report, if any.
void ReportDroppedLogStreamRecords();

// The common pair: an ERROR line and its log-stream record. Returns the line.
std::string ReportError(std::string_view text, log::Place where = log::Place::current());
std::string ReportWarn(std::string_view text, log::Place where = log::Place::current());

}  // namespace algoutils
