#pragma once
// Test services of one test's own (see ownservice.h) that can also be
// frozen: processes that hang, their connections open. A Kafka broker, the
// three brokers of a second cluster, a MariaDB server.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ownservice.h"

namespace testsupport {

class FreezableService : public OwnService {
 public:
  // `pidfiles`: the service's process ids, in files below its folder.
  FreezableService(const std::string& source_dir, const std::string& name,
                   std::vector<std::string> pidfiles)
      : OwnService(source_dir, name), pidfiles_(std::move(pidfiles)) {}
  ~FreezableService() override { Thaw(); }

  // Freezes and thaws every process of the service.
  // Returns once every thread of every process is stopped: a signal is
  // taken by each thread only when it next runs, so a request sent at once
  // could still be answered.
  void Freeze() {
    Signal(SIGSTOP);
    frozen_ = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!AllStopped() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void Thaw() {
    if (frozen_) Signal(SIGCONT);
    frozen_ = false;
  }

 private:
  std::vector<pid_t> Pids() const {
    std::vector<pid_t> pids;
    for (const std::string& file : pidfiles_) {
      std::ifstream in(folder() + "/" + file);
      pid_t pid = 0;
      if (in >> pid && pid > 0) pids.push_back(pid);
    }
    return pids;
  }
  void Signal(int signal) {
    for (pid_t pid : Pids()) ::kill(pid, signal);
  }
  // Every task of the processes in state "T" (stopped) in /proc.
  bool AllStopped() const {
    std::error_code ec;
    for (pid_t pid : Pids()) {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which ends with the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        const char state = line[close + 2];
        if (state != 'T' && state != 't') return false;
      }
    }
    return true;
  }

  std::vector<std::string> pidfiles_;
  bool frozen_ = false;
};

class OwnBroker : public FreezableService {
 public:
  explicit OwnBroker(const std::string& source_dir)
      : FreezableService(source_dir, "kafka", {"kafka/broker.pid"}) {}
};

// The second cluster's three brokers (scripts/kafkacluster.sh): address()
// is the first one's.
class OwnCluster : public FreezableService {
 public:
  explicit OwnCluster(const std::string& source_dir)
      : FreezableService(source_dir, "kafkacluster",
                         {"kafkacluster/node1/broker.pid", "kafkacluster/node2/broker.pid",
                          "kafkacluster/node3/broker.pid"}) {}
};

class OwnMariadb : public FreezableService {
 public:
  explicit OwnMariadb(const std::string& source_dir)
      : FreezableService(source_dir, "mariadb", {"mariadb/mariadbd.pid"}) {}
};

}  // namespace testsupport
