#pragma once
// The service binary run as its own process, the way an operator starts it:
// in a working folder, its output in "zento.out" there, with resource limits
// set for it alone.
#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessLimits {
  std::optional<rlim_t> address_space;  // bytes
  std::optional<rlim_t> open_files;
  // Standard output into a pipe nobody reads until ReadStalledOutput (a log
  // collector that stopped); else into "zento.out".
  bool stalled_output = false;
  // Entries ("KEY=value") added to its environment, e.g. allocator settings
  // a test measures under.
  std::vector<std::string> environment;
};

class ServiceProcess {
 public:
  explicit ServiceProcess(std::string binary) : binary_(std::move(binary)) {}
  ~ServiceProcess();  // kills it if it still runs
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts in the current folder (ending an earlier start). The listen and Kafka settings come from
  // "zento.env" alone: the test's own environment does not leak in (only
  // `limits.environment` is added).
  void Start(const std::vector<std::string>& args, const ProcessLimits& limits = {});
  // Waits for the exit status; -1 when it still runs after `timeout` (or was
  // ended by a signal).
  int Wait(std::chrono::milliseconds timeout = std::chrono::minutes(2));
  bool Running();
  void Signal(int signal);
  pid_t pid() const { return pid_; }

  // From /proc: the thread count, resident and virtual size (kB); -1 when gone.
  long Threads() const;
  // The threads other than the Kafka library's ("rdk:..."): the Kafka clients
  // kept open between requests keep theirs for minutes by design.
  long ThreadsOutsideKafkaClients() const;
  long RssKb() const;
  long OpenFiles() const;  // file handles, sockets among them
  long VmKb() const;
  std::string Output() const;
  // With stalled_output: reads what the pipe holds now (and unblocks it).
  std::string ReadStalledOutput();

  // Reads the port from "zento.txt" and polls "/areyoubusy" until it answers;
  // 0 when the service did not come up within `limit`.
  int WaitUntilServing(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  long StatusField(const char* name) const;

  std::string binary_;
  // Read by a reader thread that may start before Start() sets it.
  std::atomic<int> output_pipe_{-1};
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// Raises this process's open-file limit to its hard limit (a flood of test
// connections needs many); returns the limit in force.
rlim_t RaiseOpenFileLimit();

}  // namespace testsupport
