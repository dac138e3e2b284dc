/*
 * Checks that EncodeJsonStringLiteral turns text into a quoted JSON string and that
 * WriteJsontodisk stores such a literal at a path inside a given folder. Content that is JSON
 * already is still written as one string, so its quotes arrive on disk escaped. The file tests
 * look at the returned path, the directory and the captured log.
 */
#include "algoutils/jsonfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "algoutils/json.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace algoutils;
using testsupport::ReadFile;

class JsonFileTest : public testsupport::WorkdirTest {};

TEST(JsonLiteral, EscapesTable) {
  struct Case {
    // A std::string, since one input holds a zero byte that would end a C string early.
    std::string in;
    std::string out;
  } cases[] = {
      {"", "\"\""},
      {"{\"a\":1}", "\"{\\\"a\\\":1}\""},
      {"a\nb<c", "\"a\\nb\\u003cc\""},
      {"x>y&z", "\"x\\u003ey\\u0026z\""},
      {"tab\there\r", "\"tab\\there\\r\""},
      {std::string("nul\0one\x1f", 8), "\"nul\\u0000one\\u001f\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", "\"\\u2028|\\u2029\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF\xC3", "\"bad\\ufffd\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeJsonStringLiteral(c.in), c.out) << c.in;
    auto back = ParseJson(c.out);
    ASSERT_TRUE(back.ok()) << c.out;
  }
}

TEST_F(JsonFileTest, WritesTheLiteralAndReturnsThePath) {
  testsupport::LogCapture cap;
  auto path = WriteJsontodisk("", "out.json", "first version, much longer than the second");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "out.json");
  // A reader that has the first version open keeps reading all of it: the
  // file is replaced, never truncated under the reader.
  std::ifstream reader("out.json", std::ios::binary);
  auto again = WriteJsontodisk("", "out.json", "{\"a\":1}");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}),
            "\"first version, much longer than the second\"");
  EXPECT_EQ(ReadFile("out.json"), "\"{\\\"a\\\":1}\"");
  EXPECT_EQ(testsupport::FileMode("out.json"), 0644u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);  // no temporary left
  EXPECT_TRUE(cap.Contains("WriteJsontodisk: Path to training dataset is here:out.json.  Will send the file path to VRUX"));
}

TEST_F(JsonFileTest, PathsOutsideTheFolderAreRefused) {
  // The case that writes to training/sub needs this folder to exist, because a missing one is an
  // error by itself.
  std::filesystem::create_directories("training/sub");
  const std::string abs = std::filesystem::absolute("training").string();
  struct Case {
    std::string folder;
    std::string file;
    bool written;
  } cases[] = {
      {"training", "training/trainingdata_topicid7_.json", true},
      {"training/", "training//trainingdata_topicid8_.json", true},
      {"./training", "training/sub/x.json", true},
      {abs, abs + "/trainingdata_topicid9_.json", true},
      {"", "top.json", true},
      {"training", "training/../escaped.json", false},
      {"training", "training/sub/../../escaped.json", false},
      {"training", "other/x.json", false},
      {"training", "/tmp/x.json", false},
      {"", "/trainingdata_topicid7_.json", false},  // an empty folder setting
      {"training", "training", false},
      {"training", "training/", false},
      {"training", "training/a b.json", false},
      {"training", "training/x;rm.json", false},
      {abs, "training/relative.json", false},
  };
  // Comparing the start of the path is not enough: training/sub/../../escaped.json begins with the
  // folder but ends up outside it. An empty folder admits top.json but no absolute path, and an
  // absolute folder refuses a relative file even where both name the same place.
  for (const auto& c : cases) {
    testsupport::LogCapture cap;
    auto r = WriteJsontodisk(c.folder, c.file, "x");
    EXPECT_EQ(r.ok(), c.written) << c.folder << " " << c.file;
    if (!c.written) {
      EXPECT_TRUE(cap.Contains("ERROR [WriteJsontodisk: Writing to file:" + c.file + ", Error=")) << c.file;
    }
  }
  // Both climbing cases lead to this name in the working directory, so it would exist if either
  // had been written.
  EXPECT_FALSE(std::filesystem::exists("escaped.json"));
}

TEST_F(JsonFileTest, MissingFolderIsAnError) {
  testsupport::LogCapture cap;
  // The file lies under the folder passed in, so the missing directories are what fails; they are
  // not created on the way.
  auto path = WriteJsontodisk("no", "no/such/folder/out.json", "x");
  EXPECT_FALSE(path.ok());
  EXPECT_TRUE(cap.Contains("ERROR [WriteJsontodisk: Writing to file:no/such/folder/out.json, Error="));
}

}  // namespace
