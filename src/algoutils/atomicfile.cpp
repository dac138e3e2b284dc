/*
 * Fills a temporary file beside the target and renames it into place only if every earlier step
 * succeeded; the first failure is kept in err, skips the later steps and leads to the cleanup.
 */
#include "algoutils/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algoutils/errors.h"

namespace algoutils {

Status WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  // A name of its own per call: two writers of one file never share it.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return SystemError("write " + path);
  int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
  for (size_t done = 0; err == 0 && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      err = errno;
    } else if (n == 0) {
      err = EIO;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // Synced before the rename, so a crash cannot leave the new name on unwritten data.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0) return Status::Ok();
  ::unlink(tmp.c_str());
  // err is passed because unlink may have changed errno.
  return SystemError("write " + path, err);
}

}  // namespace algoutils
