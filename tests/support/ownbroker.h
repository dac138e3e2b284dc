#pragma once
// A Kafka broker of one test's own (see ownservice.h) that can also be
// frozen: a broker that hangs.
#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>

#include "support/ownservice.h"

namespace testsupport {

class OwnBroker : public OwnService {
 public:
  explicit OwnBroker(const std::string& source_dir) : OwnService(source_dir, "kafka") {}
  ~OwnBroker() override { Thaw(); }

  // Freezes and thaws the process (a broker that hangs).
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
    std::ifstream in(folder() + "/kafka/broker.pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) ::kill(pid, signal);
  }

  bool frozen_ = false;
};

}  // namespace testsupport
