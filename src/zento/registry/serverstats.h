#pragma once
// What the server statistics document is built from: the Kafka data folder size,
// the host's address text, the alert summary, and the document itself.
#include <optional>
#include <string>

#include "algoutils/result.h"

namespace zento::registry {

// Size of the Kafka data folder (KAFKA_ROOT) in megabytes of 1,000,000 bytes.
// The first entry that cannot be read ends the walk with its error; the size
// counted so far stands. A missing folder is 0 without error.
struct LogSize {
  std::optional<algoutils::Error> error;
  double megabytes = 0;
};
LogSize getlogsize(const std::string& folder);

// "host (a.b.c.d)" for the last IPv4 address the host name resolves to
// (IPv4 carried in IPv6 form included); "" when there is none.
std::string HostAddressText(const std::string& hostname);

// {"Consumer":<rules>,"Producer":<rules>} from "consumeralerts.json" and
// "produceralerts.json" in the working folder, each member only when its file
// holds an object with that top-level key; "{}" when neither does.
std::string AlertSummary();

// What the document is made of: the registry replies as they came.
struct StatsParts {
  std::string host_address;
  int64_t broker_port = 0;
  std::string hostname;
  double log_megabytes = 0;
  std::string active_groups;     // operation 82
  std::string active_consumers;  // operation 8: "count,kilobytes"
  std::string active_topics;     // operation 81: "count,kilobytes"
  std::string details;           // operation 9
  std::string group_details;     // operation 83
  std::string alerts = "{}";  // AlertSummary
};

// The document on one line; an error when a reply is not what the registry
// gives, so that an invalid JSON text never goes out.
algoutils::Result<std::string> BuildStatsDocument(const StatsParts& parts);

}  // namespace zento::registry
