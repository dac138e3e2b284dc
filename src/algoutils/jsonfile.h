#pragma once
// Stores a text (usually a JSON document) in a file as one JSON string literal,
// so the reader of the file gets back exactly the text.
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace algoutils {

// The literal: quotes, backslash escapes for '"' '\\' \n \r \t, \u00XX for other
// control characters and for < > &, \u2028 and \u2029 escaped, invalid UTF-8 as
// \ufffd. Hex digits are lower-case.
std::string EncodeJsonStringLiteral(std::string_view text);

// Writes the literal to mainfile, which must lie inside `folder` (the
// caller's configured folder; "" is the working folder): a path that leaves
// it, or a name outside [A-Za-z0-9._-], is refused. The file is replaced
// whole (a reader never sees part of it), mode 0644. Returns the path.
Result<std::string> WriteJsontodisk(const std::string& folder, const std::string& mainfile,
                                    std::string_view datafile);

}  // namespace algoutils
