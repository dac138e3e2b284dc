#pragma once
// Whole-file reads and writes of the rule and snapshot files. Internal to the
// package.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace alerts::detail {

// Replaces the file whole (mode 0644), so a check or a statistics reader sees
// the former file or the new one, never part of one.
algoutils::Status WriteWholeFile(const std::string& path, std::string_view content);

// The file's text; none when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// The file's lines without their "\n"; a file that cannot be read has none.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace alerts::detail
