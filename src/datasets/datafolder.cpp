/*
 * Turns a requested folder into a path or a refusal, and separately creates a path on disk;
 * MakeDataFolder checks no containment itself, so callers resolve the path first.
 */
#include "datasets/datafolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "algoutils/errors.h"
#include "algoutils/folderrule.h"

namespace datasets {
namespace {

namespace fs = std::filesystem;
using algoutils::Error;

// The size test keeps the root: "/data//" becomes "/data", while "//" stops at "/" rather than
// ending empty.
std::string WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

algoutils::Result<std::string> TrainingDataFolder(std::string_view requested,
                                                  std::string_view configured,
                                                  std::string_view parameter) {
  if (requested.empty()) {
    return configured.empty() ? std::string(kDefaultTrainingFolder)
                              : WithoutTrailingSlashes(configured);
  }
  return algoutils::FolderInside(parameter, requested, configured);
}

algoutils::Status MakeDataFolder(std::string_view folder) {
  // Made one level at a time so every new folder gets 0755 whatever the umask.
  fs::path made;
  for (const fs::path& part : fs::path(folder)) {
    // For "./models" this grows as ".", then "./models".
    made /= part;
    // EEXIST counts as success, so existing parents keep their mode and a repeated call works.
    if (::mkdir(made.c_str(), 0755) == 0) {
      ::chmod(made.c_str(), 0755);
    } else if (errno != EEXIST) {
      // Levels made before the failure stay on disk.
      return Error{std::error_code(errno, std::generic_category()),
                   "Cannot make directory:" + made.string() + " Error=" + std::strerror(errno)};
    }
  }
  return {};
}

}  // namespace datasets
