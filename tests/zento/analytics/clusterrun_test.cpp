// One clustering run on fixture windows: the result message byte for byte,
// the alert rules, the report files of a run and the fallback file.
#include <gtest/gtest.h>

#include <filesystem>

#include "algoutils/settings.h"
#include "support/logcapture.h"
#include "zento/analytics/clusterfixture.h"
#include "zento/analytics/clusterinput.h"
#include "zento/analytics/clusterrun.h"

namespace {
using algoutils::OJson;
using namespace zento::analytics;
using clustertest::FixedContext;
using clustertest::FixtureRequest;
namespace fs = std::filesystem;

// The tests name files relative to the working folder, and one of them compares that folder's
// whole listing, so they depend on the base fixture giving each test a folder with nothing in it
// but the font.
class ClusterRunTest : public clustertest::ClusterTest {
 protected:
  // The default context is built anew on each call, so a test that changes a run id or folder in
  // its own copy does not affect later runs.
  algoutils::Result<ClusterRunOutcome> RunFixture(const ClusterRequest& request,
                                                  const ClusterContext& context = FixedContext()) {
    return Streamclusterrun(clustertest::FixtureText("cluster/window.json"), request, context);
  }
};

// Messages of (subject, group, factor, value), one second apart.
ClusterInput Input(const std::vector<std::tuple<std::string, std::string, std::string, double>>& rows) {
  // The vectors of a ClusterInput are parallel: index i in each of them describes the same
  // message. A column added here must get one entry per row, or the later columns no longer line
  // up.
  ClusterInput in;
  // Nanoseconds since the epoch for 2024-03-01 12:00:00 UTC. The loop adds a second before it
  // stores, so the first row is at 12:00:01. Steps of 1e9 stay exact in a double of this size.
  double t = 1709294400e9;
  for (const auto& [subject, group, factor, value] : rows) {
    in.unix_times.push_back(t += 1e9);
    in.subjects.push_back(subject);
    in.values.push_back(value);
    in.groups.push_back(group);
    in.factors.push_back(factor);
    in.message_ids.push_back("id-" + subject);
    // The same text for every row, although the unix times differ. When a test expects the later
    // of two messages to win, this text cannot be what decided it.
    in.datetimes.push_back("2024-03-01T12:00:00");
    in.latitudes.push_back(kNotDefined);
    in.longitudes.push_back(kNotDefined);
    in.locations.push_back(kNotAvailable);
    in.joined_identifiers.push_back(kNotDefined);
  }
  return in;
}

TEST_F(ClusterRunTest, ResultMessageByteForByte) {
  auto out = RunFixture(FixtureRequest());
  ASSERT_TRUE(out.ok()) << out.error().text;
  // The last four fields are the same in every cluster entry and every item. The piece starts
  // after a comma and also closes the object, so the texts before it must end in a comma.
  const std::string tail =
      R"("Latitude":"not-defined","Longitude":"not-defined","Location":"n/a","Extendedinfo":"not-defined"})";
  // Comparing the whole text pins the order of the keys and which numbers are quoted: Unixtime is
  // a number, the window's unix times are strings. Points of one cluster are joined per factor, so
  // cluster 2 with size 3 gives two entries, with counts 2 and 1. In a joined entry the other
  // fields are not those of the first subject: the entry for s1,s2,s3 has Topicid 3 and
  // Correlation 0.3, while the item of s1 alone, checked below, has 1 and 0.9.
  EXPECT_EQ(out->message,
            R"({"hyperprediction":"1","Maintopic":"corr-topic","Produceto":"cluster-out","Topic":"streamclusters",)"
            R"("Type":"External","TimeStamp":"2024-03-01 12:05:00","Unixtime":1709294700000000000,)"
            R"("kafkakey":"KJW-fixedkey","Preprocesstype":"Clusters",)"
            R"("WindowStartTime":"2024-03-01 12:00:00 +0000 UTC","WindowEndTime":"2024-03-01 12:00:25 +0000 UTC",)"
            R"("WindowStartUnixTime":"1709294400000000000","WindowEndUnixTime":"1709294425000000000",)"
            R"("Description":"pump trends","Identifier":"Identifier","ClusterAlgorithm":"EuclideanDistance",)"
            R"("Numclusters":2,"Clustersize":[3,3],"Iterations":1000,"Valuecondition":"none","Clusterdata":[)"
            R"({"Count":3,"Subject":"s1,s2,s3","Factor":"temp-pressure","Topicid":3,"Datetime":"2024-03-01T12:00:10",)"
            R"("Valuex":3,"Valuey":3,"Correlation":0.3,)" + tail + "," +
            R"({"Count":2,"Subject":"s4,s5","Factor":"flow-level","Topicid":11,"Datetime":"2024-03-01T12:00:20",)"
            R"("Valuex":11,"Valuey":1,"Correlation":0.95,)" + tail + "," +
            R"({"Count":1,"Subject":"s6","Factor":"speed-load","Topicid":12,"Datetime":"2024-03-01T12:00:25",)"
            R"("Valuex":12,"Valuey":2,"Correlation":0.2,)" + tail + "]}");
  EXPECT_EQ(out->topic, "cluster-out");
  // The same key stands in the message as kafkakey, so a consumer can match the record's key with
  // its content.
  EXPECT_EQ(out->key, "KJW-fixedkey");
  // Cluster data items: ordered by cluster, then by point.
  auto items = algoutils::ParseJson(out->items);
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 6u);
  EXPECT_EQ(algoutils::DumpJson((*items)[0]),
            R"({"Cluster":1,"Subject":"s1","Factor":"temp-pressure","Topicid":1,"Datetime":"2024-03-01T12:00:00",)"
            R"("Valuex":1,"Valuey":3,"Correlation":0.9,)" + tail);
  // Cluster 1 fills indexes 0 to 2 with its three points, so index 3 is the first point of cluster
  // 2.
  EXPECT_EQ((*items)[3]["Subject"], "s4");
  EXPECT_EQ((*items)[3]["Cluster"], 2);
  // Chart points: (factor code, subjects sharing the factor).
  ASSERT_EQ(out->chart_points.size(), 3u);
  // The x is the number that stands for temp-pressure, the same 3 as Valuey in its items. The y is
  // 3 because s1, s2 and s3 share that factor.
  EXPECT_EQ(out->chart_points[0].x, 3);
  EXPECT_EQ(out->chart_points[0].y, 3);
}

TEST_F(ClusterRunTest, AlertRules) {
  const std::string share50 =
      "Percentage of subjects, exceeding alert threshold, with high correlated factors found: 50.0; ";
  struct Case {
    const char* name;
    // The fixture window has six subjects, so a minimum of 7 leaves out all of them. The share
    // then counts as 0.0, which still reaches a threshold of 0 and fires, but not one of 50.
    int64_t size_threshold, subject_percentage, minimum_subjects;
    bool custom_input;  // 4 + 3 points of one factor, else the window fixture
    std::string alert;
  } cases[] = {
      {"defaults: every cluster with a point", 0, 50, 2, false,
       "CLUSTER 1 exceeds 0 with a size of 3; CLUSTER 2 exceeds 0 with a size of 3; " + share50},
      {"size alert off", -1, 50, 2, false, share50},
      {"neither", 3, 51, 2, false, ""},
      {"too few subjects", -1, 50, 7, false, ""},
      {"too few subjects, threshold 0", -1, 0,  7, false,
       "Percentage of subjects, exceeding alert threshold, with high correlated factors found: 0.0; "},
      {"4 above 3, 3 not", 3, 101, 2, true, "CLUSTER 1 exceeds 3 with a size of 4; "},
  };
  for (const auto& c : cases) {
    auto req = FixtureRequest();
    req.alertonclustersize = c.size_threshold;
    req.alertonsubjectpercentage = c.subject_percentage;
    req.minimumsubjects = c.minimum_subjects;
    // Groups 1 to 4 and 100 to 102 lie far apart, so the two clusters get 4 and 3 points. With the
    // size threshold at 3 just one of them is reported, and a percentage of 101 keeps the other
    // rule out of the result.
    auto out = c.custom_input
                   ? performclustering(Input({{"a", "1", "f", 0.1}, {"b", "2", "f", 0.1},
                                              {"c", "3", "f", 0.1}, {"d", "4", "f", 0.1},
                                              {"e", "100", "f", 0.1}, {"g", "101", "f", 0.1},
                                              {"h", "102", "f", 0.1}}),
                                       req, FixedContext())
                   : RunFixture(req);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().text;
    EXPECT_EQ(out->alert_text, c.alert) << c.name;
    // The flag and the text must agree: an alert has fired exactly when there is text for it. The
    // mail carries its own copy of the flag, which must not differ.
    EXPECT_EQ(out->alert_fired, !c.alert.empty()) << c.name;
    EXPECT_EQ(out->mail.alert_fired, out->alert_fired);
    if (c.minimum_subjects == 7) {
      // Too few subjects empties the cluster list but does not fail the run; the message is still
      // complete and ends with an empty array.
      EXPECT_NE(out->message.find(R"("Clusterdata":[]})"), std::string::npos) << c.name;
    }
  }
}

TEST_F(ClusterRunTest, ClustererSettings) {
  auto req = FixtureRequest();
  // Too many clusters are cut to 20, not refused. The window has only six points, yet sizes still
  // has 20 entries, so clusters without points are counted too.
  req.numclusters = 50;
  req.distancealgo = 2;
  auto out = RunFixture(req);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->numclusters, 20);
  EXPECT_EQ(out->sizes.size(), 20u);
  EXPECT_NE(out->message.find(R"("ClusterAlgorithm":"EuclideanDistanceSquared","Numclusters":20,)"),
            std::string::npos);

  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and the braced list could not be looped over. Each changes one setting of a
  // valid request, so the refusal can only come from that setting.
  for (auto change : {+[](ClusterRequest& r) { r.numclusters = 1; },
                      +[](ClusterRequest& r) { r.iterations = 0; }}) {
    auto bad = FixtureRequest();
    change(bad);
    testsupport::LogCapture cap;
    auto refused = RunFixture(bad);
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(cap.Contains("performclustering Error="));
  }
}

TEST_F(ClusterRunTest, MessagesOfOnePointAndGroupsThatAreNoNumber) {
  testsupport::LogCapture cap;
  // "first" and "later" have the same group and factor, so they fall on one point and the later
  // message replaces the earlier one. "pump" cannot be a coordinate, so that message is dropped
  // with a log line. Four messages thus leave two items.
  auto out = performclustering(Input({{"first", "5", "f", 0.1}, {"later", "5", "f", 0.7},
                                      {"other", "9", "f", 0.2}, {"text", "pump", "f", 0.3}}),
                               FixtureRequest(), FixedContext());
  ASSERT_TRUE(out.ok()) << out.error().text;
  auto items = algoutils::ParseJson(out->items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0]["Subject"], "later");
  EXPECT_EQ((*items)[0]["Correlation"], 0.7);
  EXPECT_TRUE(cap.Contains("group value is not a number: pump"));
  // Only texts: nothing to cluster, nothing written.
  auto none = performclustering(Input({{"t", "pump", "f", 0.3}}), FixtureRequest(), FixedContext());
  EXPECT_FALSE(none.ok());
}

TEST_F(ClusterRunTest, ThePointOfSeveralMessagesIsTheNewestWhateverPartitionItCameFrom) {
  // Three correlations of one pair, read as a window of several partitions
  // comes: the newest first.
  auto message = [](const char* subject, double value, int64_t minute) {
    // TimeStamp is the same in all three messages; only Unixtime tells them apart, one minute
    // being 60000000000 nanoseconds.
    return OJson{{"hyperprediction", value},          {"Preprocesstype", "Kendall"},
                 {"Topicid", 5},                      {"VariablesCorrelated", "temp, load"},
                 {"Identifier", subject},             {"TimeStamp", "2024-03-01 12:00:00"},
                 {"Unixtime", 1709294400000000000 + minute * 60000000000}};
  };
  // "middle" is read last, so taking the last message read would give 0.4 here. Taking the first
  // one read would pass here but fail in the test above, where the newer message comes second.
  // Only a choice by time satisfies both tests.
  auto in = parsejsonforclusters(clustertest::Window({{message("newest", 0.7, 2), message("oldest", 0.1, 0),
                                                       message("middle", 0.4, 1)}}),
                                 {});
  ASSERT_TRUE(in.ok()) << in.error().text;
  auto out = performclustering(*in, FixtureRequest(), FixedContext());
  ASSERT_TRUE(out.ok()) << out.error().text;
  auto items = algoutils::ParseJson(out->items);
  // One point is enough for a run, even though the request asks for two clusters.
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0]["Subject"], "newest");
  EXPECT_EQ((*items)[0]["Correlation"], 0.7);
}

TEST_F(ClusterRunTest, EmptySelectionIsNoData) {
  testsupport::LogCapture cap;
  auto out = Streamclusterrun(clustertest::Window({{OJson{{"hyperprediction", "x"}}}}),
                              FixtureRequest(), FixedContext());
  EXPECT_FALSE(out.ok());
  EXPECT_TRUE(cap.Contains("streamcluster No data for clustering"));
  // This is the name a normal run gives its chart, so its absence shows that the run stopped
  // before drawing anything.
  EXPECT_FALSE(fs::exists("scatter_9000.png"));
}

TEST_F(ClusterRunTest, ReportFilesBelongToTheirRun) {
  auto alert_ctx = FixedContext();
  auto alert = RunFixture(FixtureRequest(), alert_ctx);
  // Only the run id changes between the two runs. It is part of the report's name, so the second
  // run cannot overwrite a report that the first run's mail still has to attach.
  alert_ctx.run_id = "run2";
  auto alert2 = RunFixture(FixtureRequest(), alert_ctx);
  ASSERT_TRUE(alert.ok() && alert2.ok());
  EXPECT_EQ(alert->report_file, (fs::current_path() / "details_9000_run1.pdf").string());
  EXPECT_EQ(alert2->report_file, (fs::current_path() / "details_9000_run2.pdf").string());
  EXPECT_EQ(alert->mail.attachment, alert->report_file);
  EXPECT_EQ(clustertest::PdfPages(alert->report_file), 5);
  EXPECT_EQ(clustertest::PdfPages(alert2->report_file), 5);
  // The chart's name has no run id, so runs share one file and each replaces the chart of the run
  // before.
  EXPECT_EQ(alert->chart_file, (fs::current_path() / "scatter_9000.png").string());

  auto quiet = FixtureRequest();
  // Both rules are kept quiet: -1 turns the size rule off, and the fixture's share of 50.0 does
  // not reach 100. Without an alert the report gets "testing" in its name and the mail has no
  // attachment.
  quiet.alertonclustersize = -1;
  quiet.alertonsubjectpercentage = 100;
  auto test_run = RunFixture(quiet);
  ASSERT_TRUE(test_run.ok());
  EXPECT_FALSE(test_run->alert_fired);
  EXPECT_TRUE(test_run->mail.attachment.empty());
  EXPECT_EQ(test_run->report_file, (fs::current_path() / "details_9000_testing_run1.pdf").string());
  const std::string text = clustertest::PdfText(test_run->report_file, 1);
  // The percentage threshold is printed as a fraction, so the 100 set above appears as 1.00.
  EXPECT_NE(text.find("ZENTO (QZT) Auto-Generated PDF for Cluster Analysis For ACME"), std::string::npos);
  EXPECT_NE(text.find("Cluster Details: [3,3], EuclideanDistance, Preprocesstype=Kendall, "
                      "Valuecondition: none, Subject Percentage Alert: 1.00"),
            std::string::npos)
      << text;
  // A test report exists twice, under its run's name and under a fixed name, and the two must be
  // equal byte for byte.
  EXPECT_EQ(testsupport::ReadFile("details_9000_testing.pdf"), testsupport::ReadFile(test_run->report_file));

  // Another run without an alert keeps its own test report: the first run's
  // is still its own; the fixed name shows the last one.
  quiet.description = "second quiet run";
  auto quiet_ctx = FixedContext();
  quiet_ctx.run_id = "run3";
  auto second = RunFixture(quiet, quiet_ctx);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->report_file, (fs::current_path() / "details_9000_testing_run3.pdf").string());
  // The new description tells the two reports apart: it must be missing from the first run's file
  // and present in the second's.
  EXPECT_EQ(clustertest::PdfText(test_run->report_file, 1).find("second quiet run"), std::string::npos);
  EXPECT_NE(clustertest::PdfText(second->report_file, 1).find("second quiet run"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile("details_9000_testing.pdf"), testsupport::ReadFile(second->report_file));

  // Only finished files under their final names remain.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before the comparison. Capitals sort
  // before small letters and '.' before '_', which gives the order of the expected list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ubuntu-L.ttf", "details_9000_run1.pdf",
                                             "details_9000_run2.pdf", "details_9000_testing.pdf",
                                             "details_9000_testing_run1.pdf",
                                             "details_9000_testing_run3.pdf", "scatter_9000.png"}));
}

// Test reports of earlier runs do not pile up: the newest twenty stay.
TEST_F(ClusterRunTest, OldTestReportsAreRemoved) {
  auto quiet = FixtureRequest();
  quiet.alertonclustersize = -1;
  quiet.alertonsubjectpercentage = 100;
  // Ages run from 100 hours for old0 down to 79 hours for old21. The times are set by hand because
  // files written in one quick loop would be too close together to rank.
  for (int i = 0; i < 22; ++i) {
    testsupport::WriteFile("details_9000_testing_old" + std::to_string(i) + ".pdf", "%PDF");
    fs::last_write_time("details_9000_testing_old" + std::to_string(i) + ".pdf",
                        fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
  }
  auto ctx = FixedContext();
  ctx.run_id = "new";
  // With the new report there are 23 test reports with a run's name. The twenty newest are the new
  // one and old21 down to old3, so old2, old1 and old0 go. The copy under the fixed name takes
  // none of the twenty places, or old3 would be gone too.
  ASSERT_TRUE(RunFixture(quiet, ctx).ok());
  EXPECT_TRUE(fs::exists("details_9000_testing_new.pdf"));
  EXPECT_TRUE(fs::exists("details_9000_testing_old21.pdf"));
  EXPECT_TRUE(fs::exists("details_9000_testing_old3.pdf"));
  EXPECT_FALSE(fs::exists("details_9000_testing_old2.pdf"));
  EXPECT_FALSE(fs::exists("details_9000_testing_old0.pdf"));
}

TEST_F(ClusterRunTest, UnwritableFolderIsReportedAndTheRunGoesOn) {
  auto ctx = FixedContext();
  // The folder is never created, so neither the chart nor the report can be written. Each failure
  // is kept in its own field and logged, while the message and the alert are still produced.
  ctx.folder = fs::current_path() / "missing";
  testsupport::LogCapture cap;
  auto out = RunFixture(FixtureRequest(), ctx);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->chart_error.empty());
  EXPECT_FALSE(out->report_error.empty());
  EXPECT_TRUE(out->report_file.empty());
  EXPECT_TRUE(cap.Contains("performclustering Cannot generate graph Error="));
  EXPECT_TRUE(cap.Contains("performclustering Cannot generate PDF Error="));
  EXPECT_FALSE(out->message.empty());
  EXPECT_TRUE(out->mail.alert_fired);  // the mail then fails for want of its attachment
}

TEST_F(ClusterRunTest, ReportFormatSettings) {
  // Settings are key=value pairs separated by '|', with keys in any letter case. The default title
  // is used only when the whole text is empty: a format that sets just a chart title leaves the
  // title blank. A value ends at a second '=', so "charttitle=A=B" gives "A", and a part without
  // '=' is ignored.
  struct Case {
    const char* pdfformat;
    const char* title;
    const char* chart_title;
    const char* recipients_line;
  } cases[] = {
      {"", "ZENTO (QZT) Auto-Generated PDF for Cluster Analysis For ACME", "",
       "This PDF has been emailed to: a@x.com"},
      {"title=Weekly|showpdfemaillist=0", "Weekly", "", "This PDF has been emailed to [undisclosed]"},
      {"TITLE=Weekly", "Weekly", "", "This PDF has been emailed to: a@x.com"},
      {"charttitle=A=B|nokey", "", "A", "This PDF has been emailed to: a@x.com"},
      {"signature=Ops team", "", "", "This PDF has been emailed to: a@x.com"},
  };
  for (const auto& c : cases) {
    auto f = ReadReportFormat(c.pdfformat, "ACME", "a@x.com");
    EXPECT_EQ(f.title, c.title) << c.pdfformat;
    EXPECT_EQ(f.chart_title, c.chart_title) << c.pdfformat;
    EXPECT_EQ(f.recipients_line, c.recipients_line) << c.pdfformat;
  }
  EXPECT_EQ(ReadReportFormat("signature=Ops team", "", "").signature, "Ops team");
}

TEST_F(ClusterRunTest, PublishFallsBackToTheFileWhenTheSendFails) {
  auto out = RunFixture(FixtureRequest());
  ASSERT_TRUE(out.ok());
  std::vector<std::string> sent;
  algoutils::MessageSender good = [&](const std::string& topic, const std::string& key,
                                      const std::string& value) {
    // Recording each call lets the test check what was sent and, at the end, that no further send
    // took place.
    sent.push_back(topic + "|" + key + "|" + value);
    return algoutils::SendOutcome{std::nullopt, "0", "12"};
  };
  ASSERT_TRUE(PublishClusterMessage(*out, good, ".").ok());
  EXPECT_EQ(sent, std::vector<std::string>{"cluster-out|KJW-fixedkey|" + out->message});
  // The fallback file is for failures only; a successful send must not leave one.
  EXPECT_FALSE(fs::exists(kClusterFallbackFile));

  algoutils::MessageSender too_big = [](const std::string&, const std::string&, const std::string&) {
    return algoutils::SendOutcome{algoutils::Error{std::make_error_code(std::errc::message_size), "Broker: Message size too large"}};
  };
  auto no_topic = *out;
  no_topic.topic.clear();
  // Three ways to fail: the sender returns an error, the message has no topic, and there is no
  // sender at all. All three must give the same log lines and store the same message.
  for (const auto& [outcome, sender] :
       {std::pair{*out, too_big}, std::pair{no_topic, good}, std::pair{*out, algoutils::MessageSender{}}}) {
    // Removing the file first makes sure that the one read below was written in this round and is
    // not left from the round before.
    fs::remove(kClusterFallbackFile);
    testsupport::LogCapture cap;
    EXPECT_FALSE(PublishClusterMessage(outcome, sender, ".").ok());
    EXPECT_TRUE(cap.Contains("performclustering Your message is likely too big for Kafka"));
    EXPECT_TRUE(cap.Contains("performclustering Potentional JSON Integrity issue: JSON maybe too large"));
    // The file holds the message as one JSON string, not as an object. Parsing it once gives back
    // the message text, which must equal the original exactly.
    auto stored = algoutils::ParseJson(testsupport::ReadFile(kClusterFallbackFile));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->get<std::string>(), out->message);
  }
  // Still only the send from the start of the test: with an empty topic the working sender must
  // not be called.
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
