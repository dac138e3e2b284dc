/*
 * Checks that WriteFileAtomically either replaces a file completely, with the requested mode, or
 * fails and leaves what was there. Both tests also count the entries of the working directory, so
 * a temporary file left behind would show.
 */
#include "algoutils/atomicfile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/workdir.h"

namespace {

using testsupport::FileMode;
using testsupport::ReadFile;

class AtomicFileTest : public testsupport::WorkdirTest {};

TEST_F(AtomicFileTest, ReplacesTheWholeFileWithTheMode) {
  // The old text is longer than the new one, so overwriting in place without truncation would
  // leave a tail of it.
  testsupport::WriteFile("result.json", std::string(100, 'x'));
  ASSERT_TRUE(algoutils::WriteFileAtomically("result.json", "{\"a\":1}", 0644).ok());
  EXPECT_EQ(ReadFile("result.json"), "{\"a\":1}");
  EXPECT_EQ(FileMode("result.json"), 0644u);
  ASSERT_TRUE(algoutils::WriteFileAtomically("secret", "k", 0600).ok());
  EXPECT_EQ(FileMode("secret"), 0600u);
  // Nothing but the two files is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(AtomicFileTest, FailureLeavesTheFileAsItWas) {
  auto st = algoutils::WriteFileAtomically("missing/folder/result.json", "x", 0644);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text.find("missing/folder/result.json"), std::string::npos) << st.error().text;
  std::filesystem::create_directory("result.json");  // a folder cannot be replaced by a file
  EXPECT_FALSE(algoutils::WriteFileAtomically("result.json", "x", 0644).ok());
  EXPECT_TRUE(std::filesystem::is_directory("result.json"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++entries;
  // Only the folder made above remains; neither failed write left anything beside it.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
