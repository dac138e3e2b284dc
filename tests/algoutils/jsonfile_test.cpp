#include "algoutils/jsonfile.h"

#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace algoutils;
using testsupport::ReadFile;

class JsonFileTest : public testsupport::WorkdirTest {};

TEST(JsonLiteral, EscapesTable) {
  struct Case {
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
  auto path = WriteJsontodisk("out.json", "first version, much longer than the second");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "out.json");
  auto again = WriteJsontodisk("out.json", "{\"a\":1}");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(ReadFile("out.json"), "\"{\\\"a\\\":1}\"");
  EXPECT_TRUE(cap.Contains("WriteJsontodisk: Path to training dataset is here:out.json.  Will send the file path to VRUX"));
}

TEST_F(JsonFileTest, MissingFolderIsAnError) {
  testsupport::LogCapture cap;
  auto path = WriteJsontodisk("no/such/folder/out.json", "x");
  EXPECT_FALSE(path.ok());
  EXPECT_TRUE(cap.Contains("ERROR [WriteJsontodisk: Writing to file:no/such/folder/out.json, Error="));
}

}  // namespace
