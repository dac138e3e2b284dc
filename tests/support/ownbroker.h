#pragma once
// A Kafka broker of one test's own (scripts/kafka.sh in a services folder
// under the test's working folder), for tests that stop, freeze or restart
// it: the shared test broker stays untouched. Ended with the object.
#include <signal.h>
#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class OwnBroker {
 public:
  // `source_dir`: the project folder (scripts/kafka.sh).
  explicit OwnBroker(const std::string& source_dir)
      : script_(source_dir + "/scripts/kafka.sh"),
        services_((std::filesystem::current_path() / "own-broker").string()) {
    std::filesystem::create_directories(services_);
  }
  ~OwnBroker() {
    Thaw();
    (void)Run("stop");
  }
  OwnBroker(const OwnBroker&) = delete;
  OwnBroker& operator=(const OwnBroker&) = delete;

  // Starts it fresh; false when it did not come up (its output in error()).
  bool Start() { return Run("start"); }
  // Ends the process (a clean broker stop), keeping its data.
  bool Halt() { return Run("halt"); }
  // Starts it again on the same ports and data; waits until it answers.
  bool Resume() { return Run("resume"); }
  // Freezes and thaws the process (a broker that hangs).
  void Freeze() { Signal(SIGSTOP); frozen_ = true; }
  void Thaw() {
    if (frozen_) Signal(SIGCONT);
    frozen_ = false;
  }

  const std::string& address() const { return address_; }
  const std::string& error() const { return output_; }

 private:
  bool Run(const char* command) {
    const std::string line = "ZENTO_SERVICES_DIR=" + services_ + " " + script_ + " " + command + " 2>&1";
    FILE* out = ::popen(line.c_str(), "r");
    if (out == nullptr) return false;
    output_.clear();
    char buf[512];
    std::string last;
    while (std::fgets(buf, sizeof buf, out) != nullptr) {
      output_ += buf;
      last = buf;
    }
    const bool ok = ::pclose(out) == 0;
    while (!last.empty() && std::isspace(static_cast<unsigned char>(last.back()))) last.pop_back();
    if (ok && (std::string(command) == "start" || std::string(command) == "resume")) address_ = last;
    return ok;
  }
  void Signal(int signal) {
    std::ifstream in(services_ + "/kafka/broker.pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) ::kill(pid, signal);
  }

  std::string script_;
  std::string services_;
  std::string address_;
  std::string output_;
  bool frozen_ = false;
};

}  // namespace testsupport
