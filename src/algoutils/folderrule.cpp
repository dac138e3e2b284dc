/*
 * Decides from the path text whether a requested folder may be used. Both paths are made absolute
 * and normalized, the requested one is expressed relative to the base, and each remaining part is
 * checked by character. The first check that fails supplies the error.
 */
#include "algoutils/folderrule.h"

#include <filesystem>

#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicname.h"

namespace algoutils {
namespace {

namespace fs = std::filesystem;

std::string WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A lone "/" stays, because the loop stops at one character.
  return std::string(path);
}

fs::path Absolute(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal();
}

}  // namespace

Result<std::string> FolderInside(std::string_view param, std::string_view requested,
                                 std::string_view configured) {
  const std::string base_text = configured.empty() ? "the working folder" : std::string(configured);
  auto refuse = [&](const std::string& why) {
    return Error{BadRequestErrc::kInvalidValue,
                 std::string(param) + " \"" + Excerpt(requested) + "\" " + why};
  };
  // Must come before normalization, which would fold "a/../b" into "b" and hide the "..".
  for (std::string_view part : SplitText(requested, '/')) {
    if (part == "..") return refuse("must not contain \"..\"");
  }
  const fs::path base = Absolute(configured.empty() ? fs::path(".") : fs::path(configured));
  // With base /srv/data, /srv/data/a/b gives "a/b", while /srv/other gives "../other" and is
  // refused by its first part.
  const fs::path inside = Absolute(fs::path(requested)).lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return refuse("must lie in " + base_text);
  for (const fs::path& part : inside) {
    const std::string name = part.string();
    // "." is the base itself; a trailing slash yields an empty part.
    if (name == "." || name.empty()) continue;
    for (char c : name) {
      if (!IsTopicCharacter(c)) {
        return refuse("may name folders of letters, digits, \".\", \"_\" and \"-\" only");
      }
    }
  }
  return WithoutTrailingSlashes(requested);
}

}  // namespace algoutils
