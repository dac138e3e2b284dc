#pragma once
// Folders that a request names must stay inside the folder the service is
// configured with: no "..", no way out, and every name below the base made of
// the topic character set [A-Za-z0-9._-].
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace algoutils {

// `requested` (without trailing slashes) when it lies inside `configured`, or
// inside the working folder when `configured` is empty. The error
// (BadRequestErrc::kInvalidValue) names the parameter: `param` "x" must ...
Result<std::string> FolderInside(std::string_view param, std::string_view requested,
                                 std::string_view configured);

}  // namespace algoutils
