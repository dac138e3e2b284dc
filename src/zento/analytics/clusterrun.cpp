/*
 * Runs one k-means analysis over a document of messages and gathers its results: chart, PDF
 * report, alert, mail and output message. Streamclusterrun parses the document and passes the
 * input to performclustering, which reduces the messages to distinct points, clusters them,
 * summarises the items and fills a ClusterRunOutcome. The chart is drawn before the report, which
 * embeds it, and renamed after. A failed chart or report is noted in the outcome and does not stop
 * the run. Per-run file names carry the run id to keep concurrent runs apart.
 * PublishClusterMessage later sends the message or falls back to disk.
 */
#include "zento/analytics/clusterrun.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/jsonfile.h"
#include "algoutils/listhelpers.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "algoutils/sorting.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "zento/analytics/clustersummary.h"

namespace zento::analytics {
namespace {

using algoutils::Error;
using algoutils::OJson;
namespace log = algoutils::log;

constexpr const char* kDefaultTitle = "ZENTO (QZT) Auto-Generated PDF for Cluster Analysis For ";

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf.
std::string Fixed(const char* fmt, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// A JSON number for a number text; null when the text holds none.
OJson NumberOf(const std::string& text) {
  auto v = algoutils::ReadFloat(text);
  return v ? algoutils::JsonNumber(*v) : OJson(nullptr);
}

// One selected message, kept under its point's key.
struct PointRecord {
  // performclustering fills this struct by position, so the order of the fields must match its
  // initialiser.
  std::string subject;
  // The message's value, which ClusterItem reports as Correlation.
  double value = 0;
  std::string group;
  // The group text read as a number. It gives the point its x and is reported as both Topicid and
  // Valuex.
  double group_number = 0;
  std::string factor;
  std::string datetime;
  // The number that stands for the factor. It gives the point its y and is reported as Valuey.
  int64_t code = 0;
  std::string latitude, longitude, location, joined;
};

// The keys written here are those DecodeField reads back for the PDF, so a renamed key would leave
// its report column at the default without an error.
OJson ClusterItem(int cluster, const PointRecord& r) {
  OJson item = OJson::object();
  item["Cluster"] = cluster;
  item["Subject"] = r.subject;
  item["Factor"] = r.factor;
  item["Topicid"] = algoutils::JsonNumber(r.group_number);
  item["Datetime"] = r.datetime;
  item["Valuex"] = algoutils::JsonNumber(r.group_number);
  item["Valuey"] = r.code;
  // The detour through text rounds to two decimals, so 0.8766 is stored as 0.88.
  item["Correlation"] = NumberOf(Fixed("%.2f", r.value));
  item["Latitude"] = r.latitude;
  item["Longitude"] = r.longitude;
  item["Location"] = r.location;
  item["Extendedinfo"] = r.joined;
  return item;
}

// Turns a row of text cells into typed JSON. A count that cannot be read becomes 0, while the
// other numeric cells become null. The row must have all the columns used here, since no length is
// checked.
OJson FactorGroupItem(const FactorGroupRow& row) {
  OJson item = OJson::object();
  item["Count"] = algoutils::ReadInt(row[kGroupCount]).value_or(0);
  item["Subject"] = WithoutQuotes(row[kGroupSubjects]);
  item["Factor"] = WithoutQuotes(row[kGroupFactor]);
  item["Topicid"] = NumberOf(row[kGroupTopicid]);
  item["Datetime"] = row[kGroupDatetime];
  item["Valuex"] = NumberOf(row[kGroupValuex]);
  item["Valuey"] = NumberOf(row[kGroupValuey]);
  item["Correlation"] = NumberOf(row[kGroupCorrelation]);
  item["Latitude"] = row[kGroupLatitude];
  item["Longitude"] = row[kGroupLongitude];
  item["Location"] = row[kGroupLocation];
  item["Extendedinfo"] = row[kGroupExtendedinfo];
  return item;
}

std::string ListForm(const ClusterPoint& p) {
  return "[" + algoutils::FormatShortest(p.x) + " " + algoutils::FormatShortest(p.y) + "]";
}

std::string JoinSizes(const std::vector<int64_t>& sizes) {
  std::string out;
  // The comma goes before every size but the first: 12, 5 and 9 give "12,5,9", and an empty list
  // gives an empty text.
  for (size_t i = 0; i < sizes.size(); ++i) out += (i ? "," : "") + std::to_string(sizes[i]);
  return out;
}

std::string FileIn(const ClusterContext& c, const std::string& name) {
  return (c.folder / name).string();
}

// Moves a finished per-run file to its fixed name, so the last finished run
// is what the fixed name shows and per-run files do not pile up.
std::string Publish(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return to;
  log::Error("performclustering Cannot rename " + from + " to " + to + ": " + ec.message());
  // A failed rename leaves the file where it was, so its per-run name is returned and the outcome
  // still points to it.
  return from;
}

// A run without an alert keeps its test report under a name of its own, so
// that concurrent runs never hand each other's report on; the fixed name
// shows a copy of the last one finished (written aside and renamed, so a
// reader never sees half of it), and only the newest kKeptTestReports
// per-run test reports stay.
constexpr size_t kKeptTestReports = 20;

void ShowUnderFixedName(const std::string& from, const std::string& to, const std::string& run_id) {
  // The run id keeps two runs from writing the same side file, and staying next to the target lets
  // the rename replace it in one step.
  const std::string aside = to + "." + run_id + ".tmp";
  std::error_code ec;
  std::filesystem::copy_file(from, aside, std::filesystem::copy_options::overwrite_existing, ec);
  // Runs only after a good copy, so ec afterwards holds the failure of whichever step went wrong.
  if (!ec) std::filesystem::rename(aside, to, ec);
  if (ec) {
    log::Error("performclustering Cannot copy " + from + " to " + to + ": " + ec.message());
    std::filesystem::remove(aside, ec);
  }
}

// Deletes the oldest reports beyond the newest kKeptTestReports. The prefix ends in "_", so the
// copy under the fixed name, "details_<port>_testing.pdf", does not match, and neither do files
// still being written, which end in ".tmp".
void KeepNewestTestReports(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> reports;
  std::error_code ec;
  // With an error code passed in, a folder that cannot be opened yields no entries instead of an
  // exception, and nothing is deleted.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".pdf")) continue;
    // A file may vanish between the listing and this call, for instance when another run prunes
    // the folder. It is then skipped.
    std::error_code time_ec;
    const auto written = entry.last_write_time(time_ec);
    if (!time_ec) reports.emplace_back(written, entry.path());
  }
  if (reports.size() <= kKeptTestReports) return;
  // Newest first, so with 23 reports those at index 20 to 22 are removed.
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = kKeptTestReports; i < reports.size(); ++i) std::filesystem::remove(reports[i].second, ec);
}

}  // namespace

// Collects what differs from run to run, so that performclustering takes its time, seed and
// identifiers from outside. The folder and font file are not set here.
ClusterContext MakeClusterContext(std::string cluster_address) {
  const auto& s = algoutils::settings();
  ClusterContext c;
  c.cluster_address = std::move(cluster_address);
  c.listen_port = s.ZENTOPORT;
  // Read once, so that the report, the output message and the mail of a run carry the same time.
  c.now = algoutils::SystemClock().now();
  auto seed = algoutils::RandomBytes(8);
  if (seed.ok()) {
    // Eight shifts by one byte fill all 64 bits of the seed from the random bytes.
    for (unsigned char b : algoutils::Bytes(*seed)) c.seed = c.seed << 8 | b;
  } else {
    // Without random bytes the clock serves as the seed, so the run can still go on.
    c.seed = static_cast<uint64_t>(algoutils::UnixNanos());
  }
  c.message_key = algoutils::RandomIdentifier(30);
  c.run_id = algoutils::RandomAlphabetText(12);
  c.product_version = s.MAINPRODUCTVERSION;
  c.zento_host = s.ZENTOHOST;
  c.os = s.MAINOS;
  return c;
}

ReportFormat ReadReportFormat(const std::string& pdfformat, const std::string& companyname,
                              const std::string& recipients) {
  ReportFormat f;
  f.recipients_line = "This PDF has been emailed to: " + recipients;
  // The default title is for an empty format only. A format that is given but has no title leaves
  // the title as ReportFormat sets it.
  if (pdfformat.empty()) {
    f.title = kDefaultTitle + companyname;
    return f;
  }
  // For example, "Title=Plant A|showpdfemaillist=0" sets the title and hides the recipients. Keys
  // match in any case, pieces without "=" and unknown keys are ignored, and a repeated key takes
  // its last value.
  for (auto piece : algoutils::SplitText(pdfformat, '|')) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = algoutils::ToLower(piece.substr(0, eq));
    std::string_view rest = piece.substr(eq + 1);
    // The value ends at a second "=", so "title=a=b" gives "a".
    const std::string value(rest.substr(0, rest.find('=')));
    if (key == "title") {
      f.title = value;
    } else if (key == "signature") {
      f.signature = value;
    } else if (key == "showpdfemaillist" && value == "0") {
      f.recipients_line = "This PDF has been emailed to [undisclosed]";
    } else if (key == "charttitle") {
      f.chart_title = value;
    }
  }
  return f;
}

namespace {

// The request's cluster count, clamped before the narrowing so that no huge
// value wraps into range; a value below the least is passed as it came, for
// the refusal to name.
int ClusterCount(const ClusterRequest& req) {
  return static_cast<int>(std::clamp<int64_t>(req.numclusters, INT32_MIN, kMostClusters));
}

}  // namespace

algoutils::Result<KMeans> ClustererOf(const ClusterRequest& req, uint64_t seed) {
  const int k = ClusterCount(req);
  // Clamped before the cast for the same reason as the cluster count, here to at most 2^30. Low
  // values pass through unchanged for KMeans::Make to judge.
  const int iterations = static_cast<int>(std::clamp<int64_t>(req.iterations, INT32_MIN, 1 << 30));
  return KMeans::Make(iterations, k,
                      req.distancealgo == 1 ? ClusterDistance::kEuclidean : ClusterDistance::kSquaredEuclidean,
                      seed);
}

// Returns an error for refused settings, no usable points or failed learning. Trouble with the
// chart or the report after that is logged and stored in the outcome, so the message and the mail
// are still prepared.
algoutils::Result<ClusterRunOutcome> performclustering(const ClusterInput& in,
                                                       const ClusterRequest& req,
                                                       const ClusterContext& ctx) {
  log::Info("performclustering");
  // Computed the same way as in ClustererOf, so the count reported is the one the clusterer was
  // made with.
  const int k = ClusterCount(req);
  const bool euclidean = req.distancealgo == 1;
  const std::string algorithm = euclidean ? "EuclideanDistance" : "EuclideanDistanceSquared";
  auto kmeans = ClustererOf(req, ctx.seed);
  if (!kmeans.ok()) {
    algoutils::ReportError("performclustering Error=" + kmeans.error().text);
    return kmeans.error();
  }

  // Points: one per distinct (group value, factor code), the later message
  // of a point replacing the earlier one.
  std::vector<std::string> factors = in.factors;
  // codes.at below throws for a factor that has no code, so the table has to cover every entry of
  // in.factors.
  const auto codes = algoutils::Dohotencode(factors);
  std::map<std::string, PointRecord> records;
  std::vector<std::string> keys;
  std::vector<ClusterPoint> points;
  for (size_t i = 0; i < in.message_ids.size() && i < in.size(); ++i) {
    auto group = algoutils::ReadFloat(in.groups[i]);
    if (!group) {
      log::Warn("performclustering Skipping a message whose group value is not a number: " +
                algoutils::Excerpt(in.groups[i]));
      continue;
    }
    PointRecord r{in.subjects[i], in.values[i], in.groups[i], *group, in.factors[i],
                  in.datetimes[i], codes.at(in.factors[i]), in.latitudes[i], in.longitudes[i],
                  in.locations[i], in.joined_identifiers[i]};
    // Both parts are rounded to two decimals: group 2.004 with code 3 gives "2.00_3.00", the same
    // point as group 2.001 with that code.
    const std::string key = Fixed("%.2f", r.group_number) + "_" + Fixed("%.2f", static_cast<double>(r.code));
    if (records.find(key) == records.end()) {
      // keys and points grow together, so index p means the same point in both. The lookup of
      // records after learning depends on this.
      keys.push_back(key);
      size_t cut = key.find('_');
      // The coordinates are read back from the key, so the clusterer sees the rounded values:
      // 2.004 becomes 2.
      points.push_back({algoutils::ReadFloat(key.substr(0, cut)).value_or(0),
                        algoutils::ReadFloat(key.substr(cut + 1)).value_or(0)});
    }
    // The latest message supplies the details, while the point keeps the position of its first
    // message.
    records[key] = std::move(r);
  }
  // Reached when there were no messages or every one was skipped for its group value.
  if (points.empty()) return Error{std::make_error_code(std::errc::invalid_argument), "no points to cluster"};
  if (auto st = kmeans->Learn(points); !st.ok()) {
    algoutils::ReportError("performclustering Error=" + st.error().text);
    return st.error();
  }

  ClusterRunOutcome out;
  out.numclusters = k;
  out.sizes = kmeans->Sizes();
  for (size_t c = 0; c < out.sizes.size(); ++c) {
    // A limit of -1 turns this alert off. The size must exceed the limit, so 10 points against a
    // limit of 10 raise nothing. Clusters are numbered from 1 in the text.
    if (req.alertonclustersize != -1 && out.sizes[c] > req.alertonclustersize) {
      out.alert_text += "CLUSTER " + std::to_string(c + 1) + " exceeds " +
                        std::to_string(req.alertonclustersize) + " with a size of " +
                        std::to_string(out.sizes[c]) + "; ";
    }
  }

  // Items ordered by cluster letter and number, then by point.
  std::map<std::string, std::pair<int, const PointRecord*>> ordered;
  for (size_t p = 0; p < points.size(); ++p) {
    // Cluster numbers start at 1, giving keys such as "a1_" and "b2_". The letter puts cluster 10
    // ("j10_") after cluster 2, which the number alone as text would not. Points within a cluster
    // are in text order.
    const int n = kmeans->Guesses()[p];
    const std::string okey = std::string(1, static_cast<char>('a' + n - 1)) + std::to_string(n) +
                             "_" + ListForm(points[p]);
    // The pointer stays good because records is not changed any more and a std::map does not move
    // its elements.
    ordered[okey] = {n, &records.at(keys[p])};
  }
  OJson items = OJson::array();
  for (const auto& [okey, entry] : ordered) items.push_back(ClusterItem(entry.first, *entry.second));
  out.items = algoutils::DumpJson(items);

  const std::string port = std::to_string(ctx.listen_port);
  const std::string chart_run = FileIn(ctx, "scatter_" + port + "_" + ctx.run_id + ".png");
  const std::string alert_report = FileIn(ctx, "details_" + port + "_" + ctx.run_id + ".pdf");
  const std::string test_run = FileIn(ctx, "details_" + port + "_testing_" + ctx.run_id + ".pdf");
  std::vector<double> times = in.unix_times;
  const auto window = algoutils::Gettimewindow(times);
  const ReportFormat format = ReadReportFormat(req.pdfformat, req.companyname, req.sendalertemailsto);
  const bool mail_asked = ClusterMailAsked(req.sendalertemailsto);

  ClusterSummary summary = DodataqueryList(items, req.minimumsubjects);
  if (log::VerboseEnabled()) {
    std::string printed;
    for (const auto& [key, texts] : summary.summary) {
      printed += key + ":[";
      for (size_t i = 0; i < texts.size(); ++i) printed += (i ? " " : "") + texts[i];
      printed += "] ";
    }
    log::Verbose("performclustering Query map=map[" + printed + "]");
  }
  const auto rows = algoutils::SortMapStringInt(summary.groups, kGroupCount);
  // Relies on the sort placing the row with the highest count first.
  const int64_t largest = rows.empty() ? 0 : algoutils::ReadInt(rows[0][kGroupCount]).value_or(0);

  OJson clusterdata = OJson::array();
  for (const auto& row : rows) {
    clusterdata.push_back(FactorGroupItem(row));
    // A group whose Valuey is not a number gets no chart point but stays in the message data. The
    // chart sets the factor's Valuey against its count.
    if (auto y = algoutils::ReadFloat(row[kGroupValuey])) {
      out.chart_points.push_back({*y, static_cast<double>(algoutils::ReadInt(row[kGroupCount]).value_or(0))});
    }
  }

  if (auto st = Doscatterplot(out.chart_points, req.description, "Factors", "Values", chart_run,
                              ctx.font_file);
      !st.ok()) {
    out.chart_error = st.error().text;
    log::Error("performclustering Cannot generate graph Error=" + st.error().text);
  }

  // The test for more than one subject also rules out a division by zero; otherwise the share
  // worked out by the summary is used.
  const double share = summary.total_subjects > 1
                           ? static_cast<double>(largest) / static_cast<double>(summary.total_subjects)
                           : summary.high_share;
  const double threshold = static_cast<double>(req.alertonsubjectpercentage) / 100;
  // With 6 of 8 subjects the share is 0.75, which meets a setting of 70 percent, and the text
  // shows "75.0". Reaching the threshold is enough, so a setting of 0 fires at a share of 0.
  if (share >= threshold) {
    out.alert_text += "Percentage of subjects, exceeding alert threshold, with high correlated "
                      "factors found: " + Fixed("%.1f", share * 100) + "; ";
  }
  // Cluster sizes and the subject share both add to the same text, and either one is enough to
  // fire the alert.
  out.alert_fired = !out.alert_text.empty();

  const std::string valuecondition =
      req.selection.valuecondition.empty() ? "none" : req.selection.valuecondition;
  ClusterReport report;
  report.title = format.title;
  report.description = req.description;
  report.items = out.items;
  // A borrowed pointer that spares Genpdf from parsing out.items again. The list must stay alive
  // and unchanged until Genpdf returns.
  report.parsed_items = &items;
  report.details = "Cluster Details: [" + JoinSizes(out.sizes) + "], " + algorithm + ", " +
                   req.selection.filterkey + ", Valuecondition: " + valuecondition +
                   ", Subject Percentage Alert: " + Fixed("%.2f", threshold);
  report.recipients_line = format.recipients_line;
  report.analysis_description = req.analysisdescription;
  report.report_file = out.alert_fired ? alert_report : test_run;
  // These are the factor groups from the chart, not the points that were clustered, so the data
  // page of the report matches the chart.
  report.points = out.chart_points;
  report.window_start = window.earliest_local;
  report.window_end = window.latest_local;
  // After a chart failure the path is empty, which makes the report leave the image out.
  report.chart_image = out.chart_error.empty() ? chart_run : "";
  report.cluster_address = ctx.cluster_address;
  report.main_topic = req.topic;
  report.output_topic = req.preprocesstopic;
  report.signature = format.signature;
  report.chart_title = format.chart_title;
  report.summary = summary.summary;
  report.group_rows = rows;
  report.generated = ctx.now;
  report.font_file = ctx.font_file;
  if (auto st = Genpdf(report); !st.ok()) {
    out.report_error = st.error().text;
    log::Error("performclustering Cannot generate PDF Error=" + st.error().text);
  } else if (out.alert_fired && !mail_asked) {
    // Nobody to mail the alert report to: it stays under the fixed name,
    // which shows the last one finished.
    out.report_file = Publish(alert_report, FileIn(ctx, "details_" + port + ".pdf"));
  } else {
    // An alert report to be mailed keeps its per-run name, since the mail names it as the
    // attachment and a later run must not replace it.
    out.report_file = out.alert_fired ? alert_report : test_run;
    if (!out.alert_fired) {
      ShowUnderFixedName(test_run, FileIn(ctx, "details_" + port + "_testing.pdf"), ctx.run_id);
      KeepNewestTestReports(ctx.folder, "details_" + port + "_testing_");
    }
  }
  // Done only now because the report reads the chart from its per-run path.
  if (out.chart_error.empty()) out.chart_file = Publish(chart_run, FileIn(ctx, "scatter_" + port + ".png"));

  OJson msg = OJson::object();
  msg["hyperprediction"] = "1";
  msg["Maintopic"] = req.topic;
  msg["Produceto"] = req.preprocesstopic;
  msg["Topic"] = "streamclusters";
  msg["Type"] = "External";
  msg["TimeStamp"] = LocalDateTime(ctx.now);
  // Nanoseconds since the epoch, from the same instant as TimeStamp.
  msg["Unixtime"] = std::chrono::duration_cast<std::chrono::nanoseconds>(ctx.now.time_since_epoch()).count();
  msg["kafkakey"] = ctx.message_key;
  msg["Preprocesstype"] = "Clusters";
  msg["WindowStartTime"] = window.earliest_local;
  msg["WindowEndTime"] = window.latest_local;
  msg["WindowStartUnixTime"] = window.earliest_unix;
  msg["WindowEndUnixTime"] = window.latest_unix;
  msg["Description"] = req.description;
  msg["Identifier"] = req.selection.identifier;
  msg["ClusterAlgorithm"] = algorithm;
  msg["Numclusters"] = k;
  msg["Clustersize"] = out.sizes;
  msg["Iterations"] = req.iterations;
  msg["Valuecondition"] = valuecondition;
  // Holds one entry per factor group. The entries per clustered point are in out.items instead.
  msg["Clusterdata"] = std::move(clusterdata);
  out.topic = req.preprocesstopic;
  out.key = ctx.message_key;
  out.message = algoutils::DumpJson(msg);
  log::Info("performclustering Writing stream correlation results to Topic=" + out.topic);
  log::VerboseValue(out.message);

  out.mail.alert_fired = out.alert_fired;
  out.mail.recipients = req.sendalertemailsto;
  out.mail.body = ClusterAlertBody({req.companyname, out.alert_text, req.emailfrequencyinseconds,
                                    req.sendalertemailsto, ctx.product_version, ctx.zento_host,
                                    ctx.listen_port, ctx.os, req.topic, req.preprocesstopic});
  // The attachment is named only if there is both an alert and somebody to mail it to, which is
  // the case in which the report was not renamed.
  out.mail.attachment = out.alert_fired && mail_asked ? alert_report : "";
  out.mail.frequency_seconds = req.emailfrequencyinseconds;
  out.mail.timestamp = ctx.now;
  return out;
}

algoutils::Result<ClusterRunOutcome> Streamclusterrun(std::string_view document,
                                                      const ClusterRequest& request,
                                                      const ClusterContext& context) {
  auto input = parsejsonforclusters(document, request.selection);
  // A failed parse and an input without messages both end here before any clustering. The first
  // returns the parser's error and the second no_message_available, so a caller can tell them
  // apart.
  if (!input.ok() || input->size() == 0) {
    if (log::InfoEnabled()) log::Warn("streamcluster No data for clustering");
    return input.ok() ? Error{std::make_error_code(std::errc::no_message_available), "No data for clustering"} : input.error();
  }
  return performclustering(*input, request, context);
}

algoutils::Status PublishClusterMessage(const ClusterRunOutcome& outcome,
                                        const algoutils::MessageSender& sender,
                                        const std::filesystem::path& folder) {
  // Holds the reason for the returned error. It starts with the case of an empty topic and is
  // replaced as the later steps fail.
  std::string failure = "no output topic";
  if (!outcome.topic.empty()) {
    if (!sender) {
      failure = "no producer";
    } else {
      auto sent = sender(outcome.topic, outcome.key, outcome.message);
      // The one way to success. An empty topic, no sender, a send error or a missing confirmation
      // all go on to the copy on disk.
      if (sent.ok()) return {};
      failure = sent.error ? sent.error->text : "the broker did not confirm the message";
    }
  }
  log::Warn("performclustering Your message is likely too big for Kafka - Zento will try to write to local disk.");
  (void)algoutils::WriteJsontodisk(folder.string(), (folder / kClusterFallbackFile).string(),
                                   outcome.message);
  algoutils::ReportError("performclustering Potentional JSON Integrity issue: JSON maybe too large");
  // An error is returned whether or not the copy on disk was written, because the message did not
  // reach the topic.
  return Error{std::make_error_code(std::errc::io_error), "cannot publish the cluster message: " + failure};
}

}  // namespace zento::analytics
