#pragma once
// Every test runs in a fresh temporary working folder: the service reads and
// writes "zento.env", token files, "zento.db" and "zentologs" relative to it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

class TempWorkdir {
 public:
  TempWorkdir();
  ~TempWorkdir();
  TempWorkdir(const TempWorkdir&) = delete;
  TempWorkdir& operator=(const TempWorkdir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// Fixture: a fresh working folder, default settings, log lines captured.
class WorkdirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<TempWorkdir> workdir_;
};

// Fixture: as WorkdirTest, with TZ=UTC and the service's clock stopped at the
// time given by SetNow (restored afterwards).
class FixedClockTest : public WorkdirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void SetNow(std::chrono::system_clock::time_point t);

 private:
  std::function<std::chrono::system_clock::time_point()> saved_now_;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);
std::string ReadFile(const std::filesystem::path& path);
// Permission bits of a file (for example 0600).
unsigned FileMode(const std::filesystem::path& path);

}  // namespace testsupport
