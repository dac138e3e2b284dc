/*
 * Forks and execs the service binary in the current folder and watches it from outside through
 * waitpid, /proc, its output and its HTTP port. Start sets the pid the other methods work on. Wait
 * stores the exit status and marks the child reaped, after which no signal goes to that pid.
 * WaitUntilServing turns the address in "zento.txt" into a port once the service answers there.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/http.h"
#include "support/workdir.h"

namespace testsupport {

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_pipe_ >= 0) ::close(output_pipe_);
}

void ServiceProcess::Start(const std::vector<std::string>& args, const ProcessLimits& limits) {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  reaped_ = false;
  // A file left by an earlier run would give WaitUntilServing a port the new process may not have.
  std::filesystem::remove("zento.txt");
  int pipe_ends[2] = {-1, -1};
  if (limits.stalled_output && ::pipe2(pipe_ends, O_CLOEXEC) != 0) pipe_ends[0] = -1;
  pid_ = ::fork();
  if (pid_ != 0) {
    // The parent drops its write end, or a read would never see end of file after the child exits.
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    if (output_pipe_ >= 0) ::close(output_pipe_);
    output_pipe_ = pipe_ends[0];
    return;
  }
  int out = pipe_ends[1] >= 0 ? pipe_ends[1] : ::open("zento.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, 1);
  ::dup2(out, 2);
  for (const char* key : {"KAFKA_CONNECT_BOOTSTRAP_SERVERS", "ZENTO_IP", "ZENTO_PORT", "KUBERNETES",
                          "LOGSTREAMTOPIC", "ZENTODEBUG"}) {
    ::unsetenv(key);
  }
  // putenv keeps the pointer, not a copy; the strings stay in place in the child until execv
  // copies the environment.
  for (const std::string& entry : limits.environment) ::putenv(const_cast<char*>(entry.c_str()));
  if (limits.address_space) {
    struct rlimit rl {*limits.address_space, *limits.address_space};
    ::setrlimit(RLIMIT_AS, &rl);
  }
  if (limits.open_files) {
    struct rlimit rl {*limits.open_files, *limits.open_files};
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary_.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(binary_.c_str(), argv.data());
  ::_exit(127);
}

// Looks at the child at least once even with a zero timeout, then every 20 ms. The status is kept,
// so a call after the reaping returns the same result at once.
int ServiceProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Wait gives -1 both for a live child and for one ended by a signal; the reaped flag, read after
// the call, tells them apart.
bool ServiceProcess::Running() { return pid_ > 0 && Wait(std::chrono::milliseconds(0)) == -1 && !reaped_; }

void ServiceProcess::Signal(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

long ServiceProcess::StatusField(const char* name) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    // atol skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

long ServiceProcess::Threads() const { return StatusField("Threads"); }
long ServiceProcess::ThreadsOutsideKafkaClients() const {
  std::error_code ec;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid_) + "/task", ec);
  if (ec) return -1;
  long count = 0;
  for (const auto& task : tasks) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    if (name.rfind("rdk:", 0) != 0) ++count;
  }
  return count;
}

long ServiceProcess::RssKb() const { return StatusField("VmRSS"); }
long ServiceProcess::OpenFiles() const {
  namespace fs = std::filesystem;
  std::error_code ec;
  long count = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return ec ? -1 : count;
}
long ServiceProcess::VmKb() const { return StatusField("VmSize"); }

std::string ServiceProcess::Output() const { return ReadFile("zento.out"); }

std::string ServiceProcess::ReadStalledOutput() {
  std::string out;
  char buf[65536];
  for (;;) {
    const int fd = output_pipe_;
    // With no pipe set the descriptor is -1, which poll ignores: the call times out after 200 ms
    // and the result is empty. On a live pipe, 200 ms of silence ends the read.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int ServiceProcess::WaitUntilServing(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && Running()) {
    std::string address = ReadFile("zento.txt");
    size_t comma = address.find(',');
    if (comma != std::string::npos) {
      int port = std::atoi(address.c_str() + comma + 1);
      HttpClient client("127.0.0.1", port);
      client.set_timeout(std::chrono::seconds(2));
      auto res = client.Get("/areyoubusy");
      if (res && res->status == 200) return port;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

rlim_t RaiseOpenFileLimit() {
  struct rlimit rl {};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  return rl.rlim_cur;
}

}  // namespace testsupport
