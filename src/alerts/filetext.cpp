/*
 * Moves whole rule and snapshot files between disk and memory. ReadLines builds on ReadWholeFile
 * and turns its missing result into an empty list, so its callers cannot tell an unreadable file
 * from an empty one.
 */
#include "alerts/filetext.h"

#include <fstream>
#include <sstream>

#include "algoutils/atomicfile.h"
#include "algoutils/textsplit.h"

namespace alerts::detail {

algoutils::Status WriteWholeFile(const std::string& path, std::string_view content) {
  return algoutils::WriteFileAtomically(path, content, 0644);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  const auto text = ReadWholeFile(path);
  if (!text || text->empty()) return lines;
  // "a\nb\n" splits into "a", "b" and "", and the last piece is dropped; "a\nb" keeps both.
  for (std::string_view line : algoutils::SplitText(*text, '\n')) lines.emplace_back(line);
  // The "\n" that ends the last line leaves an empty piece behind it.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace alerts::detail
