#pragma once
// Whole-file replacement for files that another reader may open mid-write.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace algoutils {

// Replaces the file at `path` by `content`: written to a fresh temporary file
// in the same folder, synced and renamed over it, so a reader sees the old
// file or the new one and never part of one. The file gets `mode`.
Status WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode);

}  // namespace algoutils
