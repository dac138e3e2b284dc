/*
 * Gives each test its own current directory and puts the clock back after tests that stop it. The
 * fixtures nest: a derived SetUp runs the base one first, and a derived TearDown runs it last. The
 * current directory and the clock belong to the whole process, so two such tests cannot share a
 * process at the same time.
 */
#include "support/workdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "algoutils/clock.h"
#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "support/logcapture.h"

namespace testsupport {

TempWorkdir::TempWorkdir() {
  previous_ = std::filesystem::current_path();
  std::string tmpl = (std::filesystem::temp_directory_path() / "zento-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
  std::filesystem::current_path(path_);
}

TempWorkdir::~TempWorkdir() {
  // The error_code overloads keep this destructor from throwing. The process leaves the folder
  // before it is deleted.
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  if (std::getenv("ZENTO_KEEP_TEST_DIRS") == nullptr) std::filesystem::remove_all(path_, ec);
}

void WorkdirTest::SetUp() {
  workdir_ = std::make_unique<TempWorkdir>();
  algoutils::PublishSettings(algoutils::Settings{});
  algoutils::log::SetDebugLevel("");
}

void WorkdirTest::TearDown() {
  // Tasks still running may use relative paths, so they get up to 30 seconds before the folder
  // goes.
  algoutils::WaitForBackgroundTasks(std::chrono::seconds(30));
  workdir_.reset();
}

void FixedClockTest::SetUp() {
  WorkdirTest::SetUp();
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  saved_now_ = algoutils::SystemClock().now;
}

void FixedClockTest::TearDown() {
  algoutils::SystemClock().now = saved_now_;
  WorkdirTest::TearDown();
}

void FixedClockTest::SetNow(std::chrono::system_clock::time_point t) {
  algoutils::SystemClock().now = [t] { return t; };
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned FileMode(const std::filesystem::path& path) {
  struct stat st {};
  // A file that cannot be examined also gives 0.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace testsupport
