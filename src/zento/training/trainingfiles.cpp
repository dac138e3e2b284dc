#include "zento/training/trainingfiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "algoutils/errors.h"
#include "algoutils/jsonfile.h"
#include "algoutils/textsplit.h"

namespace zento::training {
namespace {

namespace fs = std::filesystem;
using algoutils::Error;

bool NameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

fs::path Absolute(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal();
}

}  // namespace

algoutils::Result<std::string> TrainingDataFolder(std::string_view requested,
                                                  std::string_view configured) {
  if (requested.empty()) {
    return configured.empty() ? std::string(kDefaultTrainingFolder)
                              : WithoutTrailingSlashes(configured);
  }
  const std::string base_text = configured.empty() ? "the working folder" : std::string(configured);
  auto refuse = [&](const std::string& why) {
    return Error{algoutils::BadRequestErrc::kInvalidValue, "fullpathtotrainingdata \"" + std::string(requested) + "\" " + why};
  };
  for (std::string_view part : algoutils::SplitText(requested, '/')) {
    if (part == "..") return refuse("must not contain \"..\"");
  }
  const fs::path base = Absolute(configured.empty() ? fs::path(".") : fs::path(configured));
  const fs::path inside = Absolute(fs::path(requested)).lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return refuse("must lie in " + base_text);
  for (const fs::path& part : inside) {
    const std::string name = part.string();
    if (name == "." || name.empty()) continue;
    for (char c : name) {
      if (!NameCharacter(c)) {
        return refuse("may name folders of letters, digits, \".\", \"_\" and \"-\" only");
      }
    }
  }
  return WithoutTrailingSlashes(requested);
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
