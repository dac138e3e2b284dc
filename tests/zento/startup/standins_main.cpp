// The sibling services of docs/routes.md's examples, from the tests' own
// stand-ins, on loopback:
//   zento_standins FOLDER
// a VRUX engine, a QUILD algorithm server, a ServiceNow instance (HTTPS with a
// certificate of its own, made in FOLDER) and a chat-completion service. It
// returns once they listen and leaves them running in the background until
// SIGTERM or SIGINT (`kill $(cat FOLDER/pid)`). It writes FOLDER/zento.env
// (the service's settings for them: append it to the working folder's
// zento.env before the service starts), FOLDER/ports (shell variables vrux,
// vruxport, quild, quildport, servicenow) and FOLDER/pid.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "mainemail/servicenowstandin.h"
#include "quild/quildstandin.h"
#include "vrux/vruxstandin.h"
#include "zento/textsearch/chatstandin.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path part = path.string() + ".part";
  {
    std::ofstream out(part);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  return !ec;
}

// Runs the stand-ins; writes one byte to `ready` once their files are
// written, then waits for the stop signal.
int Serve(const std::filesystem::path& folder, int ready) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before any stand-in starts a thread, so that only sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  vruxtest::VruxStandIn vrux;
  quildtest::QuildStandIn quild;
  quild.set_name("quild-1");
  quild.set_algolist(
      R"([{"Topic":1,"Name":"pump-efficiency","DependentVariable":"efficiency","IndependentVariables":"temp,pressure"}])");
  servicenowtest::ServiceNowStandIn servicenow(folder);
  textsearchtest::ChatStandIn chat;

  const std::string quild_port = std::to_string(quild.port());
  const std::string settings = "QUILD_ALGORITHM_SERVER=" + quild.address() + "\n" +
                               "QUILD_ALGORITHM_SERVER_PORT=" + quild_port + "\n" +
                               "OPENAI_BASE_URL=" + chat.base() + "\n" +
                               "SERVICE_USERNAME=zento\nSERVICE_PASSWORD=standin\n" +
                               R"(SERVICE_FORM_FIELDS='{"short_description":"Topic","caller_id":"Contactemail"}')" "\n" +
                               "SERVICE_CAFILE=" + (folder / "cert.pem").string() + "\n";
  const std::string ports = "vrux=" + vrux.host() + "\nvruxport=" + std::to_string(vrux.port()) + "\n" +
                            "quild=" + quild.address() + "\nquildport=" + quild_port + "\n" +
                            "servicenow=" + servicenow.Url() + "\n";
  if (!WriteFile(folder / "zento.env", settings) || !WriteFile(folder / "ports", ports) ||
      !WriteFile(folder / "pid", std::to_string(getpid()) + "\n")) {
    std::cerr << "zento_standins: cannot write to " << folder << "\n";
    return 1;
  }
  const char byte = 1;
  if (write(ready, &byte, 1) != 1) return 1;
  close(ready);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zento_standins FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !servicenowtest::MakeCertificate(folder)) {
    std::cerr << "zento_standins: cannot make the ServiceNow certificate in " << folder << "\n";
    return 1;
  }
  int pipefd[2];
  if (pipe(pipefd) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(pipefd[0]);
    // Detached from the caller's terminal and output, so that a caller who
    // reads this program's output is not kept waiting by the stand-ins.
    setsid();
    const int null = open("/dev/null", O_RDWR);
    const int log = open((folder / "standins.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null >= 0) dup2(null, STDIN_FILENO);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    for (int fd : {null, log}) {
      if (fd > STDERR_FILENO) close(fd);
    }
    _exit(Serve(folder, pipefd[1]));
  }
  close(pipefd[1]);
  char byte = 0;
  if (read(pipefd[0], &byte, 1) == 1) return 0;
  // The child ended before it was ready.
  int status = 0;
  waitpid(child, &status, 0);
  std::cerr << "zento_standins: the stand-ins did not start; see " << (folder / "standins.log") << "\n";
  return 1;
}
