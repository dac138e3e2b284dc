/*
 * Turns a text into one JSON string literal and puts it in a file under a given folder. The path
 * is judged first, as text alone, and the file is written only if it passes. A refused path and a
 * failed write meet in one error variable, so both are reported and returned the same way. On
 * success a log line with the path goes to the log stream and the path is returned unchanged.
 */
#include "algoutils/jsonfile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "algoutils/atomicfile.h"
#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/topicname.h"

namespace algoutils {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t Utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  // The length is checked before the following bytes are read, so a sequence cut off by the end of
  // the text is invalid and not read past.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    return 0;
  }
  return n;
}

}  // namespace

std::string EncodeJsonStringLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  char buf[8];
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view seq = text.substr(i, n);
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out.append(seq);
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

namespace {

// None when `file` names a file inside `folder` through names of the topic
// character set; else why not.
std::optional<Error> OutsideFolder(const std::string& folder, const std::string& file) {
  namespace fs = std::filesystem;
  // Both paths are normalized before they are compared: for the folder "data", "data/x/../a.json"
  // becomes "a.json" and passes, while "data/../a.json" becomes "../a.json" and is refused.
  fs::path base = fs::path(folder.empty() ? "." : folder).lexically_normal();
  fs::path rel = fs::path(file).lexically_normal().lexically_relative(base);
  // An empty result means the two have no relative path, as with one absolute and one relative;
  // "." means the file is the folder itself.
  bool inside = !rel.empty() && rel != ".";
  for (const fs::path& part : rel) {
    const std::string name = part.string();
    inside = inside && name != ".." && name != "." && !name.empty() &&
             std::all_of(name.begin(), name.end(), IsTopicCharacter);
  }
  if (inside) return std::nullopt;
  return Error{BadRequestErrc::kInvalidValue, Excerpt(file) + " is not a file name inside " + base.string()};
}

}  // namespace

Result<std::string> WriteJsontodisk(const std::string& folder, const std::string& mainfile,
                                    std::string_view datafile) {
  std::optional<Error> error = OutsideFolder(folder, mainfile);
  if (!error) {
    Status written = WriteFileAtomically(mainfile, EncodeJsonStringLiteral(datafile), 0644);
    if (!written.ok()) error = written.error();
  }
  if (error) {
    ReportError("WriteJsontodisk: Writing to file:" + mainfile + ", Error=" + error->text);
    return *error;
  }
  std::string line = log::Info("WriteJsontodisk: Path to training dataset is here:" + mainfile +
                               ".  Will send the file path to VRUX");
  SendToLogStream(line);
  return mainfile;
}

}  // namespace algoutils
