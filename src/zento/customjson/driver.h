#pragma once
// The custom-JSON driver: finds the devices (uids) of a window of JSON records
// of any layout, gives each a QZT id, finds the subtopics, and then either
// reduces every device's subtopic values to preprocessed messages (statistics
// mode) or checks a custom condition over every device's records and reports
// each record that meets it once (condition mode). The QZT id table, the
// position lookups, the duplicate history and the Kafka sender come in as
// functions, so the driver runs without MySQL or Kafka in tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/jsonpath.h"
#include "algoutils/logstream.h"
#include "algoutils/qztids.h"
#include "algoutils/result.h"

namespace zento::customjson {

struct DriverRequest {
  std::string document;  // the preprocess data document
  // The same document parsed already (window.h); `document` is not read then.
  std::optional<algoutils::jsonpath::Document> window;
  std::string jsoncriteria;
  std::string maintopic;  // "preprocesstopic": every result goes there
  std::string preprocesslogic;
  std::string condition;  // "preprocessconditions"; "custom:" selects condition mode
  int64_t enabletls = 0;
  int64_t rawdataoutput = 0;
  int64_t usemysql = 0;
  std::string pathtoqztattrs;
  std::vector<std::string> joincriteria;  // the join paths
  std::string customidentifier;
  std::vector<std::string> streamstojoin;
  std::string rawtopic;  // "topicname", named in condition messages
  int64_t numpartitions = -1;
  std::string mainsourcetopic;
};

// The records already reported, per cluster and preprocess topic.
struct DuplicateHistory {
  std::function<algoutils::Result<std::vector<std::string>>()> read;
  // Remembers a key once its message was sent; `checked_at` in Unix nanoseconds.
  std::function<void(const std::string& key, const std::string& checked_at)> store;
  // Deletes the oldest keys beyond `keep`.
  std::function<void(int64_t keep)> prune;
};

struct DriverServices {
  algoutils::QztIdLookup lookup;  // the QZT id table ("usemysql" 1)
  // Position rows "DSN,LATITUDE,LONGITUDE" of the device rows named by the values.
  std::function<std::vector<std::string>(const std::vector<std::string>& dsns)> rows_by_dsn;
  // uid -> "LATITUDE,LONGITUDE"; nothing when no row was found.
  std::function<std::optional<std::map<std::string, std::string>>(const std::vector<std::string>& uids)>
      positions_by_uid;
  DuplicateHistory history;
  algoutils::MessageSender send;
  // Sends many messages to one topic side by side and waits for every
  // answer: one outcome per message, in order. Without it, `send` is used.
  std::function<std::vector<algoutils::SendOutcome>(
      const std::string& topic, const std::vector<std::pair<std::string, std::string>>& keyed_values)>
      send_all;
  std::string cluster;     // the bootstrap servers, named in condition messages
  std::string numwindows;  // NUMWINDOWSFORDUPLICATECHECK; "" keeps the history whole
  int64_t maxrows = 0;     // the reader's last window size
  std::function<std::chrono::system_clock::time_point()> now;
};

struct DriverReport {
  size_t sent = 0;
  size_t duplicates = 0;  // condition results not sent again
};

// Errors: a refused uid filter, criteria or custom condition, or a window in
// which the filter finds no device (std::errc::invalid_argument); the QZT id
// table or the duplicate history out of reach; messages that could not be
// sent. Each is also logged.
algoutils::Result<DriverReport> parsecustomjson(const DriverRequest& request, const DriverServices& services);

}  // namespace zento::customjson
