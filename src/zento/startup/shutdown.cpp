/*
 * Turns a stop signal into an orderly end of the service. WatchStopSignals must run first: it
 * creates the pipe and installs the handler, which writes the signal number into the pipe.
 * WaitForStopSignal blocks on the other end, and StopService then winds down in stages and logs
 * the outcome.
 */
#include "zento/startup/shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "algoutils/errors.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/stopflag.h"
#include "algoutils/tasks.h"
#include "zento/startup/startup_hooks.h"

namespace zento {
namespace {

int g_signal_pipe[2] = {-1, -1};

// Runs in signal context, so it only calls write, which is async-signal-safe, and restores errno
// for the interrupted code.
extern "C" void NoteSignal(int signal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

algoutils::Status WatchStopSignals() {
  // The pipe must exist before the handlers are installed; a repeated call reuses it.
  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    return algoutils::SystemError("cannot watch signals");
  }
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT}) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      return algoutils::SystemError("cannot watch signals");
    }
  }
  return {};
}

int WaitForStopSignal() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return SIGTERM;  // the pipe broke: stop as if told to
  }
}

// The order matters: running requests can still queue background tasks, and both can leave
// messages with the producers, so the flush comes last. Each stage is given the full grace, so 30
// seconds may be spent three times.
int StopService(http::Server& server, int signal, std::chrono::milliseconds grace) {
  // Long reads and batch loops end at once; the server counts their answers.
  http::ShutdownReport report = server.Shutdown(grace, algoutils::RequestStop);
  // Accounting and log records queued by the last requests, then whatever
  // the producers still hold.
  bool drained = algoutils::WaitForBackgroundTasks(grace);
  algoutils::ReportDroppedLogStreamRecords();
  size_t unsent = startup::FlushProducers(grace);
  std::string line = std::string("main ZENTO stopped on ") +
                     (signal == SIGINT ? "SIGINT" : "SIGTERM") + ": " +
                     std::to_string(report.finished) + " running request(s) finished, " +
                     std::to_string(report.cut) + " cut off after the grace period; " +
                     (drained ? "background work done; " : "background work left unfinished; ") +
                     (unsent == 0 ? std::string("producers flushed")
                                  : std::to_string(unsent) + " message(s) not flushed");
  // One request cut off, unfinished background work or one unsent message is enough to make the
  // line a warning; the status stays 0.
  if (report.cut == 0 && drained && unsent == 0) {
    algoutils::log::InfoAlways(line);
  } else {
    algoutils::log::Warn(line);
  }
  return 0;
}

}  // namespace zento
