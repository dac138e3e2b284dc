#include "zento/startup/startup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "algoutils/envfile.h"
#include "algoutils/logline.h"

namespace zento {
namespace {

bool ReadAll(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Writes to a temporary name and renames, so a reader never sees half a file.
bool WriteAtomically(const std::string& path, const std::string& content, mode_t mode) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

void copyzentoenv() {
  struct stat st {};
  if (::stat(algoutils::kEnvFile, &st) != 0) return;
  std::string content;
  if (st.st_size > 0) {
    if (ReadAll(algoutils::kEnvFile, content)) {
      WriteAtomically(algoutils::kEnvBackupFile, content, 0600);
    }
    return;
  }
  if (ReadAll(algoutils::kEnvBackupFile, content)) {
    WriteAtomically(algoutils::kEnvFile, content, st.st_mode & 0777);
  }
}

void testdocker() {
  auto env = [](const char* k) {
    const char* v = std::getenv(k);
    return v ? std::string(v) : std::string();
  };
  std::error_code ec;
  std::string training = env("FULLPATHTOTRAININGDATA");
  std::string algos = env("PATHTOALGOS");
  namespace fs = std::filesystem;
  auto make = [&](const std::string& dir) {
    if (dir.empty()) return;
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0755);
  };
  make(training);
  // Without PATHTOALGOS there is no algorithm folder, and no "/deploy" at the
  // file system's root either.
  if (!algos.empty()) {
    make(algos);
    make(algos + "/deploy");
  }
}

void writeoutport(const std::string& ip, int port) {
  int fd = ::open("zento.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    algoutils::log::Error("writeoutport Cannot create zento.txt");
    return;
  }
  std::string text = ip + "," + std::to_string(port);
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    algoutils::log::Error("writeoutport Cannot write zento.txt");
  }
}

}  // namespace zento
