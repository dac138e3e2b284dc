#include "alerts/filetext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "algoutils/errors.h"
#include "algoutils/textsplit.h"

namespace alerts::detail {

algoutils::Status WriteWholeFile(const std::string& path, std::string_view content) {
  std::string tmp = path + ".new-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return algoutils::SystemError("create " + path);
  int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  for (size_t done = 0; err == 0 && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0) return {};
  ::unlink(tmp.c_str());
  return algoutils::SystemError("write " + path, err);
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
  for (std::string_view line : algoutils::SplitText(*text, '\n')) lines.emplace_back(line);
  // The "\n" that ends the last line leaves an empty piece behind it.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace alerts::detail
