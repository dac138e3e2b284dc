// The training dataset file.
#include "zento/training/trainingfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "algoutils/errors.h"
#include "support/workdir.h"

namespace {

using testsupport::FileMode;
using testsupport::ReadFile;

// Checks WriteTrainingDataset on disk: the path it returns, the content and modes of what it
// makes, and the error when the folder cannot be made. Relative paths are used throughout.
class TrainingFilesTest : public testsupport::WorkdirTest {};

TEST_F(TrainingFilesTest, DatasetFileHoldsTheDocumentAsOneStringLiteral) {
  // Under this mask a plain create would give 0600 and 0700, so the modes expected below show that
  // the writer sets them itself. The old mask returns before the first assertion can leave the
  // test.
  const mode_t previous = ::umask(077);
  const std::string document = R"({"RowsAlignedData":[ {"Consumerid":"a<b>","Topicid":3}]})";
  auto path = zento::training::WriteTrainingDataset("models/run-1", 3, document);
  ::umask(previous);
  ASSERT_TRUE(path.ok()) << path.error().text;
  EXPECT_EQ(*path, "models/run-1/trainingdata_topicid3_.json");
  EXPECT_EQ(nlohmann::json::parse(ReadFile(*path)).get<std::string>(), document);
  EXPECT_EQ(FileMode(*path), 0644u);
  EXPECT_EQ(FileMode("models"), 0755u);
  EXPECT_EQ(FileMode("models/run-1"), 0755u);

  // Written again for the next training of the same topic id.
  ASSERT_TRUE(zento::training::WriteTrainingDataset("models/run-1", 3, "{}").ok());
  // The second write replaces the longer first document completely, with nothing of it left
  // behind.
  EXPECT_EQ(ReadFile(*path), "\"{}\"");
}

TEST_F(TrainingFilesTest, FolderThatCannotBeMadeIsAnError) {
  // A regular file takes the name of the parent folder, so making "models/run-1" must fail.
  testsupport::WriteFile("models", "a file in the way");
  auto path = zento::training::WriteTrainingDataset("models/run-1", 3, "{}");
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().text.find("Cannot make directory:models/run-1"), std::string::npos)
      << path.error().text;
  EXPECT_EQ(path.error().code, std::errc::not_a_directory);
}

}  // namespace
