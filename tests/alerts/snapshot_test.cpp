// Snapshot files: which rows a run reports, what the baseline holds after it,
// and the difference of two snapshot files.
#include "alerts/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/logcapture.h"
#include "support/workdir.h"

namespace {

using alerts::AlertRows;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Rows = std::vector<std::string>;

const std::string kHeader = "Last,Consumerid,Topic,MaxDays";

class SnapshotTest : public testsupport::WorkdirTest {
 protected:
  // One scan of the check "check" with these current rows.
  AlertRows Scan(const Rows& rows, bool scheduled) {
    auto out = alerts::UpdateSnapshot({"check", "Checkdb", "Checkdb Found Consumer Alerts to Send"}, kHeader,
                                      rows, scheduled);
    EXPECT_TRUE(out.ok()) << out.error().text;
    return out.ok() ? *out : AlertRows{};
  }
  static std::string Lines(const Rows& rows) {
    std::string text = kHeader + "\n";
    for (const auto& r : rows) text += r + "\n";
    return text;
  }
};

TEST_F(SnapshotTest, ScheduledRunsReportEachRowOnceUntilItGoesAwayAndComesBack) {
  const std::string a4 = "2025-03-01,CID-a,t,4", a5 = "2025-03-01,CID-a,t,5";
  const std::string b6 = "2025-02-20,CID-b,t,6", b7 = "2025-02-20,CID-b,t,7";
  const std::string c2 = "2025-03-10,CID-c,t,2";

  // First run: every row is new and becomes the baseline; no ".tmp".
  testsupport::LogCapture cap;
  AlertRows first = Scan({a4, b6}, true);
  EXPECT_EQ(first.rows, (Rows{a4, b6}));
  EXPECT_EQ(first.header, kHeader);
  EXPECT_TRUE(cap.Contains("INFO [Checkdb Found Consumer Alerts to Send]"));
  EXPECT_EQ(ReadFile("check.txt"), Lines({a4, b6}));
  EXPECT_FALSE(std::filesystem::exists("check.tmp"));

  // Same consumers, grown day counts: nothing to report; the baseline keeps
  // its text and ".tmp" holds the latest scan.
  AlertRows same = Scan({a5, b7}, true);
  EXPECT_TRUE(same.rows.empty());
  EXPECT_EQ(same.header, "");
  EXPECT_EQ(ReadFile("check.txt"), Lines({a4, b6}));
  EXPECT_EQ(ReadFile("check.tmp"), Lines({a5, b7}));

  // b read again and c turned idle in the same cycle: c is reported, b leaves
  // the baseline, which ends as header, remaining old rows, new row.
  AlertRows mixed = Scan({a5, c2}, true);
  EXPECT_EQ(mixed.rows, (Rows{c2}));
  EXPECT_EQ(mixed.header, kHeader);
  EXPECT_EQ(ReadFile("check.txt"), Lines({a4, c2}));
  EXPECT_FALSE(std::filesystem::exists("check.tmp")) << "renamed onto the baseline";

  // Nothing changed: byte-equal files report nothing.
  EXPECT_TRUE(Scan({a4, c2}, true).rows.empty());

  // b idle again: reported again.
  EXPECT_EQ(Scan({a5, b7, c2}, true).rows, (Rows{b7}));
  EXPECT_EQ(ReadFile("check.txt"), Lines({a4, c2, b7}));
}

TEST_F(SnapshotTest, OnDemandRunsReportEveryRowAndMakeThemTheBaseline) {
  const std::string a = "d,CID-a,t,9", b = "d,CID-b,t,9";
  Scan({a}, true);
  AlertRows demand = Scan({a, b}, false);
  EXPECT_EQ(demand.rows, (Rows{a, b}));
  EXPECT_EQ(ReadFile("check.txt"), Lines({a, b}));
  EXPECT_TRUE(Scan({a, b}, true).rows.empty()) << "a scheduled run right after reports nothing";

  // With no rows an on-demand run still gets the header line; a first
  // scheduled run gets nothing.
  EXPECT_EQ(Scan({}, false).header, kHeader);
  std::filesystem::remove("check.txt");
  EXPECT_EQ(Scan({}, true).header, "");
}

TEST_F(SnapshotTest, ForgottenRowsAreReportedAgain) {
  const std::string a = "d,CID-a,t,9", b = "d,CID-b,t,9";
  Scan({a, b}, true);
  ASSERT_TRUE(alerts::ForgetRows("check", {b}).ok());
  EXPECT_EQ(ReadFile("check.txt"), Lines({a}));
  EXPECT_EQ(Scan({a, b}, true).rows, (Rows{b}));
}

TEST_F(SnapshotTest, RowsOfAnyLengthAreCompared) {
  const std::string big = "d,CID-big," + std::string(100 * 1024, 'x') + ",9";
  const std::string after = "d,CID-after,t,9";
  Scan({big, after}, true);
  EXPECT_TRUE(Scan({big, after}, true).rows.empty());
}

TEST_F(SnapshotTest, SnapshotFilesAreReadableByAllWritableByTheService) {
  Scan({"d,CID-a,t,9"}, true);
  Scan({"d,CID-b,t,9"}, true);
  EXPECT_EQ(testsupport::FileMode("check.txt"), 0644u);
  Scan({"d,CID-b,t,10"}, true);
  EXPECT_EQ(testsupport::FileMode("check.tmp"), 0644u);
}

TEST_F(SnapshotTest, DifferenceCollectsRowsByTheirSecondField) {
  WriteFile("one.txt", "H,Id,X\nr,1,a\nr,2,a\n");
  WriteFile("two.txt", "H,Id,X\nr,2,changed\nr,3,a\nno identity\nr,Id,matches the header\n");

  auto first = alerts::difference("one.txt", "two.txt", "first");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->header, "H,Id,X");
  EXPECT_EQ(first->rows, (Rows{"r,1,a", "r,2,a"}));

  auto other = alerts::difference("one.txt", "two.txt", "other");
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->rows.empty());
  EXPECT_EQ(other->header, "");

  auto added = alerts::difference("one.txt", "two.txt", "add");
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added->rows, (Rows{"r,3,a"}));
  EXPECT_EQ(added->header, "H,Id,X");
  EXPECT_EQ(ReadFile("one.txt"), "H,Id,X\nr,1,a\nr,2,a\nr,3,a\n");

  // Row 1 is in one.txt only: gone. two.txt becomes one.txt without it.
  auto deleted = alerts::difference("two.txt", "one.txt", "delete");
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(deleted->rows.empty());
  EXPECT_EQ(ReadFile("one.txt"), "H,Id,X\nr,2,a\nr,3,a\n");
  EXPECT_FALSE(std::filesystem::exists("two.txt"));

  // A missing file reads as empty: every row of the other is new.
  auto from_nothing = alerts::difference("missing.txt", "one.txt", "add");
  ASSERT_TRUE(from_nothing.ok());
  EXPECT_EQ(from_nothing->rows, (Rows{"r,2,a", "r,3,a"}));
}

TEST_F(SnapshotTest, UnwritableFilesAreErrors) {
  // A file where the snapshot's folder should be.
  WriteFile("notafolder", "x");
  testsupport::LogCapture cap;
  auto out = alerts::UpdateSnapshot({"notafolder/check", "Checkdbegress", "found"}, kHeader, {"d,CID-a,t,1"},
                                    true);
  EXPECT_FALSE(out.ok());
  EXPECT_TRUE(cap.Contains("ERROR [Checkdbegress Cannot create file - "));

  std::filesystem::create_directory("folder");
  EXPECT_FALSE(alerts::fileExists("folder"));
  EXPECT_TRUE(alerts::fileExists("notafolder"));
  EXPECT_FALSE(alerts::fileExists("missing"));
}

}  // namespace
