/*
 * Turns log lines into JSON records and publishes them through one process-wide sender.
 * SendToLogStream builds the record on the calling thread and queues a background task; that task
 * fetches the sender only when it runs, then Writezentocloudlogs stamps the record and hands it
 * over. Records the queue refuses are only counted, and the count is printed later. One mutex
 * guards the sender, another the drop count and the time of its last report.
 */
#include "algoutils/logstream.h"

#include <mutex>

#include "algoutils/clock.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"

namespace algoutils {
namespace {
std::mutex g_sender_mutex;
AsyncMessageSender g_sender;
}  // namespace

void SetLogStreamSender(AsyncMessageSender sender) {
  std::lock_guard<std::mutex> lock(g_sender_mutex);
  g_sender = std::move(sender);
}

AsyncMessageSender LogStreamSender() {
  std::lock_guard<std::mutex> lock(g_sender_mutex);
  // A copy is returned, so the lock is not held during a send, and a send under way keeps its
  // sender when another is set.
  return g_sender;
}

std::string BuildLogRecord(std::string_view line) {
  const Settings& s = settings();
  OJson record;
  record["MESSAGE"] = std::string(line);
  record["SERVICE"] = "ZENTO";
  record["HOST"] = s.ZENTOHOST;
  record["PORT"] = s.ZENTOPORT;
  record["KAFKA_CONNECT_BOOTSTRAP_SERVERS"] = s.KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  return DumpJson(record);
}

void Writezentocloudlogs(const std::string& topic, const std::string& record,
                         const AsyncMessageSender& producer) {
  if (topic.empty() || record.empty()) return;
  auto object = ParseJson(record);
  if (!object.ok() || !object->is_object()) {
    // Failures are printed with log::Error, not ReportError, which would queue a further record
    // for each failed one.
    log::Error("Writezentocloudlogs the record is not a JSON object");
    return;
  }
  (*object)["Unixtime"] = UnixNanos();
  std::string key = RandomIdentifier(30);
  std::string value = DumpJson(*object);
  // The topic is captured by value because the report may run on another thread after this call
  // has returned.
  auto report = [topic](const SendOutcome& out) {
    if (out.error) {
      log::Error("Writezentocloudlogs " + out.error->text);
    } else if (out.partition == "-1" || out.offset == "-1") {
      log::Error("Writezentocloudlogs Cannot write to " + topic);
    } else {
      log::InfoAlways("Writezentocloudlogs Log written to " + topic);
    }
  };
  if (!producer) {
    // A default outcome has no error but "-1" for partition and offset, so it takes the "Cannot
    // write" branch.
    report(SendOutcome{});  // no producer: a failed write
    return;
  }
  producer(topic, key, value, report);
}

namespace {

std::mutex g_drop_mutex;
uint64_t g_dropped = 0;
// Starts at the clock's epoch, so the first drop is reported at once.
std::chrono::system_clock::time_point g_last_drop_report{};

// The caller must hold g_drop_mutex; the lock is not taken again here.
void ReportDroppedLocked() {
  if (g_dropped == 0) return;
  log::Warn("SendToLogStream " + std::to_string(g_dropped) +
            " log-stream record(s) dropped: the background queue was full");
  g_dropped = 0;
  g_last_drop_report = SystemClock().now();
}

}  // namespace

void ReportDroppedLogStreamRecords() {
  std::lock_guard<std::mutex> lock(g_drop_mutex);
  ReportDroppedLocked();
}

void SendToLogStream(const std::string& line) {
  const std::string& topic = settings().LOGSTREAMTOPIC;
  if (topic.empty() || log::QuietLines::Active()) return;
  std::string record = BuildLogRecord(line);
  bool queued =
      TryRunInBackground([topic, record] { Writezentocloudlogs(topic, record, LogStreamSender()); });
  std::lock_guard<std::mutex> lock(g_drop_mutex);
  if (!queued) ++g_dropped;
  // Checked on successful sends too, so a held count comes out with a later line: after a report
  // at 0 s, drops at 10 s and 20 s wait, and a line queued at 60 s prints 2.
  if (g_dropped > 0 && SystemClock().now() - g_last_drop_report >= std::chrono::minutes(1)) {
    ReportDroppedLocked();
  }
}

std::string ReportError(std::string_view text, log::Place where) {
  std::string line = log::Error(text, where);
  SendToLogStream(line);
  return line;
}

std::string ReportWarn(std::string_view text, log::Place where) {
  std::string line = log::Warn(text, where);
  SendToLogStream(line);
  return line;
}

}  // namespace algoutils
