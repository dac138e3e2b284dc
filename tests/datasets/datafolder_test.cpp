// Dataset folders named by requests.
#include "datasets/datafolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "algoutils/errors.h"
#include "support/workdir.h"

namespace {

using datasets::TrainingDataFolder;

class DataFolderTest : public testsupport::WorkdirTest {};

// An empty request takes the configured folder, or ./models when that is empty too, and a trailing
// slash is dropped. Containment goes by whole path names, so /srv/training is not inside
// /srv/train. A ".." is refused even in models/../models, which would end up inside.
TEST_F(DataFolderTest, RequestedFolderMustLieInTheTrainingFolder) {
  // With no folder configured, an absolute path inside the working folder is accepted, so that
  // case needs the real path.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string requested, configured;
    std::string want;  // empty: refused
  } cases[] = {
      {"", "", "./models"},
      {"", "/srv/train/", "/srv/train"},
      {"models", "", "models"},
      {"./models/run-1/", "", "./models/run-1"},
      {cwd + "/models", "", cwd + "/models"},
      {".", "", "."},
      {"/srv/train/run_1.v2", "/srv/train", "/srv/train/run_1.v2"},
      {"/srv/train", "/srv/train/", "/srv/train"},
      {"/my data/run1", "/my data", "/my data/run1"},  // only names below the folder are checked
      {"/tmp/elsewhere", "", ""},
      {"../models", "", ""},
      {"models/../../x", "", ""},
      {"models/../models", "", ""},
      {"my models", "", ""},
      {"models/a;b", "", ""},
      {"/srv/training", "/srv/train", ""},
      {"run1", "/srv/train", ""},  // relative paths start in the working folder
      {"/etc", "/srv/train", ""},
  };
  for (const auto& c : cases) {
    auto folder = TrainingDataFolder(c.requested, c.configured);
    if (c.want.empty()) {
      // The message dereferences the folder only when the assertion fails, which is exactly when
      // there is one.
      ASSERT_FALSE(folder.ok()) << c.requested << " in " << c.configured << " gave " << *folder;
      EXPECT_EQ(folder.error().code, algoutils::BadRequestErrc::kInvalidValue);
    } else {
      ASSERT_TRUE(folder.ok()) << c.requested << ": " << folder.error().text;
      EXPECT_EQ(*folder, c.want);
    }
  }
}

}  // namespace
