#pragma once
// Text helpers of the RTMS search and its window files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace zento::textsearch {

// Lower case that keeps every character's byte length (ASCII and the
// Unicode letters whose lower form is as long), so a position found in the
// lowered text cuts the unchanged text at the same place.
std::string LowerKeepLength(std::string_view text);

// Control characters (line breaks included) become blanks, so a text stays on
// one line of a window file.
std::string BlankControls(std::string text);

// Invalid UTF-8 sequences become U+FFFD.
std::string ValidUtf8(std::string_view text);

// Every piece between separators, empty pieces included.
std::vector<std::string_view> SplitAt(std::string_view text, std::string_view separator);
// The pieces without repeats (first kept), joined again by the separator.
std::string JoinDistinct(std::string_view text, std::string_view separator);

void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// "%.2f" and "%.0f".
std::string TwoDecimals(double value);
std::string NoDecimals(double value);

// Base64, standard alphabet with "=" padding; decoding is strict.
std::string EncodeBase64(std::string_view bytes);
algoutils::Result<std::string> DecodeBase64(std::string_view text);

// The hash line of a text: its SHA-1 digest in URL-safe base64 (28 characters).
std::string genhash(std::string_view text);

// An ERROR line printed only when INFO lines are (ZENTODEBUG not "0"); with
// `to_log_stream` it also goes to the log stream. Returns the line.
std::string QuietableError(std::string_view text, bool to_log_stream);

}  // namespace zento::textsearch
