/*
 * Pins down the text files an RTMS search leaves in its folder: their names, their exact bytes,
 * their modes and what is read back from them. A search item gives the name of a hash file; beside
 * it stand a .csv file of rows and a .csv.last.txt file with the last state. writetortmsfiles
 * consults both the hash file and the last state before it adds a row for a find, so the row tests
 * build on the behaviour of the small readers and writers tested before them. Failed writes are
 * checked by their result and their log line.
 */
#include "zento/textsearch/rtmsfiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "rtmsfixture.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "zento/textsearch/rtmssearch.h"
#include "zento/textsearch/rtmstext.h"

namespace {

using namespace zento::textsearch;
using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// A topicid of -1 leaves the id out of the name, while 7 and 3 are put between topic and item.
// Letters become lower case.
TEST(RtmsFiles, HashFileNamesComeFromTopicTopicIdAndCleanedItem) {
  struct Case {
    int64_t topicid;
    std::string item;
    std::string name;
  };
  const std::string a60(60, 'a');
  const std::string a49(49, 'a');
  // The limit of 50 bytes applies before the cleaning: "[" and 60 times a is cut to the bracket
  // and 49 a, so 49 remain. With 49 a and a two-byte character the cut would fall inside that
  // character, which is dropped with the b after it; with 48 a it fits and is written as .c3.a4.
  // Dots in the item are removed, so "a.7eb" gives a7eb and cannot collide with the a.7eb made
  // from "a~b".
  const std::vector<Case> cases = {
      {-1, "Failed password", "/rawdata/rtms/syslog_failedpassword.txt"},
      {-1, "Rgx:[0-9]{3}: Error!", "/rawdata/rtms/syslog_rgx0-93error.txt"},
      {7, "a/../b\\c", "/rawdata/rtms/syslog_7_abc.txt"},
      // Cut to 50 bytes first, brackets removed afterwards.
      {-1, "[" + a60, "/rawdata/rtms/syslog_" + a49 + ".txt"},
      // A cut never splits a character.
      {-1, a49 + "\xC3\x84" "b", "/rawdata/rtms/syslog_" + a49 + ".txt"},
      {-1, "^`:,; ./+?><{}()#%&\\*=|$\"'@!", "/rawdata/rtms/syslog_.txt"},
      // What cleaning leaves outside letters, digits, "-" and "_" is written
      // as "." and its hex digits: the name stays a plain file name, and
      // distinct items keep distinct names.
      {-1, "\xC3\xBC" "berlauf", "/rawdata/rtms/syslog_.c3.bcberlauf.txt"},
      {3, "a~b\tc", "/rawdata/rtms/syslog_3_a.7eb.09c.txt"},
      {-1, "a.7eb", "/rawdata/rtms/syslog_a7eb.txt"},
      {-1, std::string(48, 'a') + "\xC3\xA4", "/rawdata/rtms/syslog_" + std::string(48, 'a') + ".c3.a4.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(creatertmsfile(c.topicid, "syslog", "/rawdata/rtms", c.item), c.name);
  }
}

TEST(RtmsFiles, HashLinesAreUrlSafeSha1) {
  // Plain base64 of this digest has a + where the expected text has a -. The 20 bytes of a SHA-1
  // give 28 characters with the padding, also for empty input.
  EXPECT_EQ(genhash("abc"), "qZk-NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(genhash("").size(), 28u);
}

class RtmsFilesTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    fs::create_directory("rtms");
  }
};

TEST_F(RtmsFilesTest, LinesAreComparedWhole) {
  // The three lines end in CRLF, LF and the end of the file. The ending is not part of the
  // compared line, so "one\r" is not found, and neither is the prefix "tw".
  WriteFile("f.txt", "one\r\ntwo\nthree");
  for (const char* line : {"one", "two", "three"}) EXPECT_EQ(checkiflineexists("f.txt", line), 1);
  for (const char* line : {"tw", "one\r", ""}) EXPECT_EQ(checkiflineexists("f.txt", line), 0);
  EXPECT_EQ(checkiflineexists("missing.txt", "one"), 0);
}

TEST_F(RtmsFilesTest, LastStateIsReadWhateverIsLeftOfIt) {
  struct Case {
    const char* name;
    std::string content;
    LastState expected;
  };
  const std::string found = EncodeBase64("\"Message Found: x\"]]");
  const std::vector<Case> cases = {
      {"all seven lines", "2\n3\n1.50\n4\n5\n" + found + "\nerror;\n",
       {2, 3, 1.5, "\"Message Found: x\"]]", "error;", 4, 5}},
      {"four lines", "2\n3\n1.50\n4\n", {2, 3, 1.5, "", "", 4, 0}},
      {"cut short in line 2, no line end", "2\n3", {2, 3, 0, "", "", 0, 0}},
      {"numbers that are not numbers", "x\nNaN\n\n1.5\n-\nnot base64!\nitems\n",
       {0, 0, 0, "", "items", 0, 0}},
      {"line ends with carriage returns", "1\r\n1\r\n1.00\r\n2\r\n2\r\n" + found + "\r\nx;\r\n",
       {1, 1, 1, "\"Message Found: x\"]]", "x;", 2, 2}},
      {"empty", "", {0, 0, 0, "", "", 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("state.txt", c.content);
    const LastState s = readoutlast("state.txt");
    EXPECT_EQ(s.windows, c.expected.windows);
    EXPECT_EQ(s.patterns, c.expected.patterns);
    EXPECT_EQ(s.attacks, c.expected.attacks);
    EXPECT_EQ(s.counter, c.expected.counter);
    EXPECT_EQ(s.remember, c.expected.remember);
    EXPECT_EQ(s.found, c.expected.found);
    EXPECT_EQ(s.items, c.expected.items);
  }

  // Without a file counter and remember start at 1, whereas an empty file gives 0 for both.
  const LastState missing = readoutlast("missing.txt");
  EXPECT_EQ(missing.counter, 1);
  EXPECT_EQ(missing.remember, 1);
  EXPECT_EQ(missing.found, "");

  // A file that opens but cannot be read: the counters of the lost lines are 1.
  fs::create_directory("unreadable");
  testsupport::LogCapture log;
  const LastState unreadable = readoutlast("unreadable");
  EXPECT_EQ(unreadable.counter, 1);
  EXPECT_EQ(unreadable.remember, 1);
  EXPECT_EQ(unreadable.windows, 0);
  EXPECT_TRUE(log.Contains("ERROR [readoutlast "));
}

TEST_F(RtmsFilesTest, LastStateIsWrittenWholeAndReadBack) {
  const std::string found = "\"Message Found: a, b\"]]";
  ASSERT_TRUE(writeoutlast("rtms/s.csv.last.txt", "3", "2", "3.00", found, "error;", 9, 4).ok());
  EXPECT_EQ(ReadFile("rtms/s.csv.last.txt"),
            "3\n2\n3.00\n9\n4\n" + EncodeBase64(found) + "\nerror;\n");
  EXPECT_EQ(FileMode("rtms/s.csv.last.txt"), 0644u);
  const LastState s = readoutlast("rtms/s.csv.last.txt");
  EXPECT_EQ(s.found, found);
  EXPECT_EQ(s.counter, 9);
  // The first entry of the folder must be the state file itself; a leftover temporary file could
  // show up here instead.
  EXPECT_EQ(fs::directory_iterator("rtms")->path().filename(), "s.csv.last.txt");

  testsupport::LogCapture log;
  EXPECT_FALSE(writeoutlast("nofolder/s.csv.last.txt", "1", "1", "1.00", "", "", 1, 1).ok());
  EXPECT_TRUE(log.Contains("ERROR [writeoutlast Cannot write to file: write nofolder/s.csv.last.txt: "));
}

TEST_F(RtmsFilesTest, LogFileHoldsEachMessageOnce) {
  ASSERT_TRUE(writelogfile("{\"a\":1}", "rtms/s.txt.log").ok());
  ASSERT_TRUE(writelogfile("{\"a\":2}", "rtms/s.txt.log").ok());
  // This repeats the first message, not the latest one: earlier lines are compared too, so the
  // file stays at two lines.
  ASSERT_TRUE(writelogfile("{\"a\":1}", "rtms/s.txt.log").ok());
  EXPECT_EQ(ReadFile("rtms/s.txt.log"), "{\"a\":1}\n{\"a\":2}\n");
  EXPECT_EQ(FileMode("rtms/s.txt.log"), 0644u);
  testsupport::LogCapture log;
  EXPECT_FALSE(writelogfile("x", "nofolder/s.txt.log").ok());
  EXPECT_TRUE(log.Contains("ERROR [writelogfile Cannot write to file nofolder/s.txt.log"));
}

TEST_F(RtmsFilesTest, SettingsFilesNameTheFolderAndTheRepositoryLink) {
  RtmsPaths paths;
  paths.settingsdir = "settings";
  paths.gitusername = "octo";
  fs::create_directory("settings");
  // A missing file and an empty first line both fall back to rtms; otherwise the first line counts
  // and the later one is ignored.
  EXPECT_EQ(rtmsfoldername(paths), "rtms");
  WriteFile("settings/rtmsfoldername.txt", "\n");
  EXPECT_EQ(rtmsfoldername(paths), "rtms");
  WriteFile("settings/rtmsfoldername.txt", "watch-1\nother\n");
  EXPECT_EQ(rtmsfoldername(paths), "watch-1");

  EXPECT_EQ(RepositoryLink(paths, "/rawdata/watch-1/syslog_x.txt.log", "watch-1"), "");
  // The repository name is not taken from the first line: "old\nrepo\n" gives repo, and "repo\n\n"
  // gives no link, as do missing settings files. The link keeps just the file name of the path and
  // puts user, repository, solution and folder before it.
  WriteFile("settings/reponame.txt", "old\nrepo\n");
  WriteFile("settings/step1solution.txt", "sol");
  EXPECT_EQ(RepositoryLink(paths, "/rawdata/watch-1/syslog_x.txt.log", "watch-1"),
            "https://github.com/octo/repo/blob/main/qzt-airflow/dags/qzt-solutions/sol/watch-1/"
            "syslog_x.txt.log");
  WriteFile("settings/reponame.txt", "repo\n\n");
  EXPECT_EQ(RepositoryLink(paths, "/rawdata/watch-1/syslog_x.txt.log", "watch-1"), "");
}

// Builds a search result for topic syslog. The result value also serves as occurs, and paroff is
// filled for a value above 0, so a search without a find has an empty offsets column.
SearchResult Result(std::string searchtext, double result, std::string item = "error,timeout",
                    int64_t topicid = -1, std::string mainuid = "-1") {
  SearchResult r;
  r.topicid = topicid;
  r.mainuid = mainuid;
  r.topic = "syslog";
  r.searchtext = std::move(searchtext);
  r.result = result;
  r.occurs = result;
  r.searchtermsdash = SearchTermsDash(item);
  r.paroff = result > 0 ? "0:5;" : "";
  return r;
}

TEST_F(RtmsFilesTest, RowsAreWrittenOncePerFinding) {
  const std::string found = "\"Message Found: Disk ERROR on node - using search term: error.\"]]";
  // Both results have the same topic, file and text, so the hash of the second is already in the
  // hash file and one row comes back.
  const auto written = writetortmsfiles({Result(found, 1), Result(found, 1)}, "rtms");
  const std::string hashfile = "rtms/syslog_errortimeout.txt";
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].fname, hashfile + ".csv");
  EXPECT_EQ(written[0].fnameall, hashfile);
  EXPECT_EQ(written[0].bufhash, genhash("syslog," + hashfile + found));
  EXPECT_EQ(ReadFile(hashfile), written[0].bufhash + "\n");
  EXPECT_EQ(ReadFile(hashfile + ".csv"), "1.00,1.00," + found + ",error:timeout,0:5;\n");
  EXPECT_EQ(FileMode(hashfile), 0644u);
  EXPECT_EQ(FileMode(hashfile + ".csv"), 0644u);

  // Found before (the last state holds it): no row either.
  ASSERT_TRUE(writeoutlast("rtms/syslog_disk.txt.csv.last.txt", "1", "1", "1.00", "x" + found,
                           "", 1, 1)
                  .ok());
  // The stored text is "x" followed by found, so the match is by containment, not equality. The
  // item disk has no hash file yet, which leaves the last state as the reason for writing nothing.
  EXPECT_TRUE(writetortmsfiles({Result(found, 1, "disk")}, "rtms").empty());
}

TEST_F(RtmsFilesTest, NothingFoundStillWritesARow) {
  // A blank text is written as na. Such rows leave no hash, so the two equal ones are both kept
  // and the hash file is created empty.
  const auto written = writetortmsfiles({Result("na", 0), Result("  ", 0)}, "rtms");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(ReadFile("rtms/syslog_errortimeout.txt"), "");
  EXPECT_EQ(ReadFile("rtms/syslog_errortimeout.txt.csv"),
            "0.00,0.00,na,error:timeout,\n0.00,0.00,na,error:timeout,\n");
}

TEST_F(RtmsFilesTest, EntityRowsCarryTopicIdAndEntity) {
  const std::string found = "\"Message Found: x - using search term: a.\"]]";
  // Topic id 3 goes into the file name, so equal text and item still give two hash files and two
  // rows. The entity row keeps "a;b" and ends with id and entity; the other row has "a b".
  ASSERT_EQ(writetortmsfiles({Result(found, 1, "a;b", 3, "bob"), Result(found, 1, "a;b")}, "rtms")
                .size(),
            2u);
  EXPECT_EQ(ReadFile("rtms/syslog_3_ab.txt.csv"), "1.00,1.00," + found + ",a;b,0:5;,3,bob\n");
  EXPECT_EQ(ReadFile("rtms/syslog_ab.txt.csv"), "1.00,1.00," + found + ",a b,0:5;\n");
}

TEST_F(RtmsFilesTest, AMissingFolderWritesNothing) {
  testsupport::LogCapture log;
  // The folder is not created on demand, and even a row without a find needs it.
  EXPECT_TRUE(writetortmsfiles({Result("na", 0)}, "nofolder").empty());
  EXPECT_TRUE(log.Contains("ERROR [writetortmsfiles Cannot create file: nofolder/syslog_errortimeout.txt:"));
  EXPECT_FALSE(fs::exists("nofolder"));
}

}  // namespace
