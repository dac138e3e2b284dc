#pragma once
// One "/streamcluster" run after the window was read: select the messages,
// cluster them by k-means, raise the alerts, draw the chart, write the report
// and build the stream cluster result message and the alert e-mail. The
// handler then publishes the message (PublishClusterMessage) and hands the
// mail to the mailbox (clustermail.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/logstream.h"
#include "algoutils/result.h"
#include "zento/analytics/clusterchart.h"
#include "zento/analytics/clusterinput.h"
#include "zento/analytics/clusterkmeans.h"
#include "zento/analytics/clustermail.h"
#include "zento/analytics/clusterpdf.h"

namespace zento::analytics {

inline constexpr int kMostClusters = 20;
inline constexpr const char* kClusterFallbackFile = "streamclusters.json";

// The request values the run reads (defaults as the route binds them).
struct ClusterRequest {
  ClusterSelection selection;
  std::string topic;            // "topicname": the main topic
  std::string preprocesstopic;  // the output topic
  int64_t iterations = 1000;
  int64_t numclusters = 8;
  int64_t distancealgo = 1;
  int64_t enabletls = 0;
  std::string description;
  int64_t alertonclustersize = 0;  // -1: no cluster-size alert
  std::string sendalertemailsto;
  int64_t emailfrequencyinseconds = 0;
  std::string companyname;
  std::string analysisdescription;
  std::string pdfformat;
  int64_t alertonsubjectpercentage = 50;
  int64_t minimumsubjects = 2;
};

// What the run takes from its surroundings; tests fix every member.
struct ClusterContext {
  std::string cluster_address;
  int listen_port = 0;                 // part of the file names
  std::filesystem::path folder = ".";  // chart, reports and the fallback file
  std::string font_file = kReportFontFile;
  std::chrono::system_clock::time_point now;
  uint64_t seed = 0;        // k-means seeding
  std::string message_key;  // "kafkakey"
  std::string run_id;       // keeps this run's files apart from other runs'
  std::string product_version;
  std::string zento_host;
  std::string os;
};
// The context of a request in this process: the clock, the settings, a fresh
// key, seed and run id.
ClusterContext MakeClusterContext(std::string cluster_address);

// The report format settings of "pdfformat".
struct ReportFormat {
  std::string title;
  std::string signature;
  std::string chart_title;
  std::string recipients_line;
};
ReportFormat ReadReportFormat(const std::string& pdfformat, const std::string& companyname,
                              const std::string& recipients);

struct ClusterRunOutcome {
  std::string topic;    // where the message goes
  std::string key;
  std::string message;  // the stream cluster result message
  int numclusters = 0;
  std::vector<int64_t> sizes;
  std::string items;  // "[" + cluster data items + "]"
  std::string alert_text;
  bool alert_fired = false;
  std::vector<ChartPoint> chart_points;
  std::string chart_file;   // "" when the chart failed
  std::string chart_error;
  std::string report_file;  // "" when the report failed
  std::string report_error;
  ClusterAlertMail mail;
};

// The clusterer of the request's "iterations" and "numclusters" (past
// kMostClusters: kMostClusters), or why none can be made (fewer than two
// clusters, no iteration): such a request can never cluster anything.
algoutils::Result<KMeans> ClustererOf(const ClusterRequest& req, uint64_t seed);

// Clusters the selected messages. Errors (settings the clusterer refuses, no
// point to cluster, a failed learning) stop the run before anything is
// written; a failed chart or report is logged and the run goes on.
algoutils::Result<ClusterRunOutcome> performclustering(const ClusterInput& input,
                                                       const ClusterRequest& request,
                                                       const ClusterContext& context);

// The whole run on a preprocess data document: parsejsonforclusters, then
// performclustering. No selected message is an error ("No data").
algoutils::Result<ClusterRunOutcome> Streamclusterrun(std::string_view document,
                                                      const ClusterRequest& request,
                                                      const ClusterContext& context);

// Produces the message to its topic; when that fails (or there is no topic)
// the message goes to the fallback file in the folder and the failure is
// reported.
algoutils::Status PublishClusterMessage(const ClusterRunOutcome& outcome,
                                        const algoutils::MessageSender& sender,
                                        const std::filesystem::path& folder);

}  // namespace zento::analytics
