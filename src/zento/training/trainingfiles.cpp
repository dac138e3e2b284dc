#include "zento/training/trainingfiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "algoutils/errors.h"
#include "algoutils/folderrule.h"
#include "algoutils/jsonfile.h"
#include "algoutils/textsplit.h"

namespace zento::training {
namespace {

namespace fs = std::filesystem;
using algoutils::Error;

}  // namespace

algoutils::Result<std::string> TrainingDataFolder(std::string_view requested,
                                                  std::string_view configured) {
  if (requested.empty()) {
    if (configured.empty()) return std::string(kDefaultTrainingFolder);
    std::string folder(configured);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return algoutils::FolderInside("fullpathtotrainingdata", requested, configured);
}

std::string TrainingDatasetPath(std::string_view folder, int64_t topicid) {
  return std::string(folder) + "/trainingdata_topicid" + std::to_string(topicid) + "_.json";
}

algoutils::Result<std::string> WriteTrainingDataset(std::string_view folder, int64_t topicid,
                                                    std::string_view document) {
  // Made one level at a time so every new folder gets 0755 whatever the umask.
  fs::path made;
  for (const fs::path& part : fs::path(folder)) {
    made /= part;
    if (::mkdir(made.c_str(), 0755) == 0) {
      ::chmod(made.c_str(), 0755);
    } else if (errno != EEXIST) {
      return Error{std::error_code(errno, std::generic_category()), "Cannot make directory:" + made.string() + " Error=" + std::strerror(errno)};
    }
  }
  auto written =
      algoutils::WriteJsontodisk(std::string(folder), TrainingDatasetPath(folder, topicid), document);
  // The engine may read as another user: 0644 whatever the umask.
  if (written.ok()) ::chmod(written->c_str(), 0644);
  return written;
}

}  // namespace zento::training
