#pragma once
// A test service of one test's own (scripts/<name>.sh in a services folder
// under the test's working folder), for tests that stop and restart it: the
// shared test services stay untouched. Ended with the object.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class OwnService {
 public:
  // `source_dir`: the project folder; `name`: the script, kafka, mariadb or smtp.
  OwnService(const std::string& source_dir, const std::string& name)
      : script_(source_dir + "/scripts/" + name + ".sh"),
        services_((std::filesystem::current_path() / ("own-" + name)).string()) {
    std::filesystem::create_directories(services_);
  }
  virtual ~OwnService() { (void)Run("stop"); }
  OwnService(const OwnService&) = delete;
  OwnService& operator=(const OwnService&) = delete;

  // Starts it fresh; false when it did not come up (its output in error()).
  bool Start() { return Run("start"); }
  // Ends the process, keeping its data: connections are refused.
  bool Halt() { return Run("halt"); }
  // Starts it again on the same ports and data; waits until it answers.
  bool Resume() { return Run("resume"); }

  // The address the script printed last on start or resume.
  const std::string& address() const { return address_; }
  const std::string& error() const { return output_; }
  const std::string& folder() const { return services_; }

  // A variable the script wrote to its env file ("" when missing).
  std::string Env(const std::string& name) const {
    std::ifstream in(services_ + "/env");
    const std::string prefix = "export " + name + "=";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return "";
  }

 protected:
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

 private:
  std::string script_;
  std::string services_;
  std::string address_;
  std::string output_;
};

}  // namespace testsupport
