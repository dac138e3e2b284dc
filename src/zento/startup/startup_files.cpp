/*
 * Maintains what start-up needs on disk: a settings file with its backup, the data and algorithm
 * folders, and a one-line file giving host and port. The functions share no state and can be
 * called independently. File contents go out through WriteFileAtomically; a failed copy or folder
 * creation passes silently, while a failed host-and-port write is logged.
 */
#include "zento/startup/startup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "algoutils/atomicfile.h"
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

}  // namespace

void copyzentoenv() {
  struct stat st {};
  if (::stat(algoutils::kEnvFile, &st) != 0) return;
  std::string content;
  // The size picks the direction: a non-empty file refreshes the backup, while a zero-byte one is
  // refilled from it, so an empty file never replaces a good backup.
  if (st.st_size > 0) {
    if (ReadAll(algoutils::kEnvFile, content)) {
      (void)algoutils::WriteFileAtomically(algoutils::kEnvBackupFile, content, 0600);
    }
    return;
  }
  // The refilled file keeps the permission bits the empty one had; the mask drops the file-type
  // bits.
  if (ReadAll(algoutils::kEnvBackupFile, content)) {
    (void)algoutils::WriteFileAtomically(algoutils::kEnvFile, content, st.st_mode & 0777);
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
    // Missing parents are created too, and passing `ec` makes file-system errors non-throwing. The
    // chmod then sets the mode whatever the umask, also on a folder that already existed.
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
  // Replaced whole: whoever waits for the file never reads half a line.
  algoutils::Status written =
      algoutils::WriteFileAtomically("zento.txt", ip + "," + std::to_string(port), 0644);
  if (!written.ok()) algoutils::log::Error("writeoutport Cannot create zento.txt");
}

}  // namespace zento
