#pragma once
// Test services of one test's own (see ownservice.h) that can also be
// frozen: processes that hang, their connections open. A Kafka broker, the
// three brokers of a second cluster, a MariaDB server.
#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>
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
  void Freeze() {
    Signal(SIGSTOP);
    frozen_ = true;
  }
  void Thaw() {
    if (frozen_) Signal(SIGCONT);
    frozen_ = false;
  }

 private:
  void Signal(int signal) {
    for (const std::string& file : pidfiles_) {
      std::ifstream in(folder() + "/" + file);
      pid_t pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, signal);
    }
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
