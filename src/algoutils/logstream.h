#pragma once
// Log-stream records: errors (and a few start-up facts) also go to the Kafka
// topic LOGSTREAMTOPIC as one JSON object per line, closed by "Unixtime".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The sender of the shared synchronous producer (Mainproducersync); empty
// until start-up opens it, which makes every record fail with "Cannot write".
void SetLogStreamSender(MessageSender sender);
MessageSender LogStreamSender();

// {"MESSAGE":line,"SERVICE":"ZENTO","HOST":ZENTOHOST,"PORT":ZENTOPORT,
//  "KAFKA_CONNECT_BOOTSTRAP_SERVERS":...}
std::string BuildLogRecord(std::string_view line);

// Publishes the record with "Unixtime" appended under a fresh identifier key.
void Writezentocloudlogs(const std::string& topic, const std::string& record,
                         const MessageSender& producer);

// When LOGSTREAMTOPIC is set, sends the line's record in a background task.
void SendToLogStream(const std::string& line);

// The common pair: an ERROR line and its log-stream record. Returns the line.
std::string ReportError(std::string_view text);
std::string ReportWarn(std::string_view text);

}  // namespace algoutils
