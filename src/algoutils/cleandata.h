#pragma once
// The cleaner of values that go into published messages.
#include <string>
#include <string_view>

#include "algoutils/json.h"

namespace algoutils {

// The text with only its printable characters (letters, marks, numbers,
// punctuation and symbols of any script, and the ASCII blank; so no control,
// format, private-use, surrogate or unassigned code points and no space other
// than the blank), every byte that is not valid UTF-8 written as U+FFFD; then
// without every "\U" and "\x" pair and every remaining backslash. Meant for
// single values: applied to encoded JSON it would remove the JSON's own
// escapes (see CleanJsonText).
std::string cleanData(std::string_view text);

// cleanData for a message: when the text is valid JSON, every string in it
// (names and values) is decoded, cleaned and written again, and the rest is
// kept byte for byte apart from tabs and line ends between tokens, so the
// result is still the same JSON with clean texts. Any other text is cleaned
// whole with cleanData.
std::string CleanJsonText(std::string_view text);

// cleanData on every string value of a message built with the JSON writer
// (keys are the writer's own and stay as they are).
void CleanJsonStrings(OJson& value);

}  // namespace algoutils
