#pragma once
// The cleaner of values that go into published messages.
#include <string>
#include <string_view>

namespace algoutils {

// The text without the characters that are neither printable nor graphic
// (control and format characters, line and paragraph separators, private-use
// and non-characters, bytes that are not valid UTF-8), then without every
// "\U" and "\x" pair and every remaining backslash. Meant for single values:
// applied to encoded JSON it would remove the JSON's own escapes.
std::string cleanData(std::string_view text);

}  // namespace algoutils
