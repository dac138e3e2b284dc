/*
 * Keeps running byte totals in one-line files, with separate files for writes and reads. An
 * accounting call first finds the file and the day marker, then takes the file's lock, reads the
 * old line, adds the bytes and replaces the file. Kind carries the differences between the two
 * directions and a LineOf closure builds the line once total and flag are known, so both
 * directions share Locate and Accumulate. The Start functions make the same calls in the
 * background with reset 0. The Locked resets enter at Accumulate directly and rely on a lock their
 * caller already holds.
 */
#include "usage/usagefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>

#include "algoutils/clock.h"
#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicname.h"
#include "usage/clientaddress.h"

namespace usage {
namespace {

namespace log = algoutils::log;
using algoutils::Error;
using algoutils::Status;

// What differs between write and read accounting.
struct Kind {
  const char* op;
  const char* marker_suffix;
  const char* file_suffix;
  size_t total_field;  // 1-based position of the byte total
  size_t flag_field;   // 1-based position of the day flag
  const char* open_error;
  const char* write_error;
};

// The field positions must match what WriteLine and ReadLine put out: a write line has its total
// in field 5 and its flag in field 7, a read line in 4 and 6. Reordering a line means changing
// these numbers too.
constexpr Kind kWrite{"writezentolastwrite", "-actwrite.txt", "-write.txt", 5, 7,
                      "writezentolastwrite cannot open file",
                      "writezentolastwrite cannot write to file"};
constexpr Kind kRead{"writezentolastread", "-actread.txt", "-read.txt", 4, 6,
                     "writezentolastread Cannot open file", "writezentolastread Cannot write to file"};

using LineOf = std::function<std::string(int64_t total, int64_t flag)>;

LineOf WriteLine(const std::string& topic, const std::string& server, int64_t port,
                 const std::string& micro, const std::string& client) {
  // Captures copies, so the closure does not depend on the arguments staying alive. The date is
  // taken when the line is built. A reset of topic "orders" with server "na", port -1 and
  // microservice "na" gives "orders,na,-1,na,0,2025-03-04,0,tbd".
  return [=](int64_t total, int64_t flag) {
    return topic + "," + server + "," + std::to_string(port) + "," + micro + "," +
           std::to_string(total) + "," + TodayText() + "," + std::to_string(flag) + "," + client +
           "\n";
  };
}

LineOf ReadLine(const std::string& consumerid, int64_t offset, const std::string& topic,
                const std::string& client) {
  return [=](int64_t total, int64_t flag) {
    return consumerid + "," + std::to_string(offset) + "," + topic + "," + std::to_string(total) +
           "," + TodayText() + "," + std::to_string(flag) + "," + client + "\n";
  };
}


// A folder that exists already is the normal case. Other failures are only logged and the call
// goes on; a missing folder then shows up as an error when WriteWhole opens its temporary file
// there.
void EnsureFolder() {
  if (::mkdir(kUsageFolder, 0755) != 0 && errno != EEXIST) {
    log::Error(std::string("usage folder cannot be made: ") + kUsageFolder);
  }
}

// Creates the day marker; true when this call made it (the first use of the
// day by this client), false when it was there already.
bool MarkDay(const std::string& path) {
  // O_CREAT with O_EXCL makes the test and the creation one atomic step, so only one of several
  // simultaneous calls gets true. Locate runs before the usage file's lock is taken, so that lock
  // does not help here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The file's existence is the marker, so a failed write of its content does not change the
  // answer.
  ssize_t n = ::write(fd, "1", 1);
  (void)n;
  ::close(fd);
  return true;
}

// Replaces the file by the one line, through a temporary name, so a reader
// never sees half a line and no tail of a longer older line stays behind.
Status WriteWhole(const std::string& path, const std::string& line, const Kind& kind) {
  // The temporary file sits beside the target, so the rename stays in one file system and swaps
  // the file in one step. Its name is fixed per path; the lock held by the caller keeps two
  // writers from sharing it.
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Braced initializers run left to right, so errno is captured before log::Error can change it.
  if (fd < 0) return Error{std::error_code(errno, std::generic_category()), log::Error(kind.open_error)};
  ssize_t n = ::write(fd, line.data(), line.size());
  bool ok = n == static_cast<ssize_t>(line.size());
  // close stands first in the expression so that the descriptor is closed even after a short
  // write. A failing close counts as a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    // A short write need not set errno, so EIO replaces a 0 that would read as success. The code
    // is taken before unlink, which may overwrite errno.
    const std::error_code code(errno != 0 ? errno : EIO, std::generic_category());
    ::unlink(tmp.c_str());
    return Error{code, log::Error(kind.write_error)};
  }
  return {};
}

// pos starts at 1 and must not be 0. A line that ends before pos gives empty text instead of a
// read past the vector.
std::string Field(const std::vector<std::string>& f, size_t pos) {
  return pos <= f.size() ? f[pos - 1] : std::string();
}

// kNone means no client was given, so no marker was touched; kNew means this call made today's
// marker; kMarked means it did not. Only kMarked lets Accumulate carry over the stored flag.
enum class Day { kNone, kNew, kMarked };

// Steps 4 and 5 of the accounting: the new total and flag from the file's
// first line, then the line rewritten. The caller holds the file's lock.
Status Accumulate(const Kind& kind, const std::string& path, int64_t bytes, int reset, Day day,
                  const LineOf& line_of) {
  // These values stand as they are when there is no file yet, whatever reset says.
  int64_t flag = day == Day::kNew ? 1 : 0;
  int64_t total = bytes;
  if (auto first = detail::FirstLine(path)) {
    // Reset 1 drops the stored total and clears the flag, leaving only this call's bytes. Any
    // other nonzero value writes a total of 0 but keeps the flag that follows from the day.
    if (reset == 1) {
      flag = 0;
    } else if (reset != 0) {
      total = 0;
    } else {
      std::vector<std::string> f = algoutils::SplitToStrings(*first, ',');
      // A line too short to hold a total carries nothing over; this call's
      // bytes still count.
      if (f.size() >= kind.total_field) {
        // A stored total of 1000 and 500 new bytes give 1500. After a reset to total 0 and flag 0,
        // a marked client's next 500 bytes give 500 with flag 0: the flag does not return to 1
        // until a new day's marker is made.
        total = bytes + NumberField(Field(f, kind.total_field));
        if (day == Day::kMarked) flag = NumberField(Field(f, kind.flag_field));
      }
    }
  }
  return WriteWhole(path, line_of(total, flag), kind);
}

struct Target {
  std::string path;
  Day day = Day::kNone;
  std::string client;
};

// Steps 1 and 2: the client, the day marker and the usage file's path.
algoutils::Result<Target> Locate(const Kind& kind, const std::string& topic, int reset,
                                 const std::optional<std::string>& client,
                                 const std::string& rfile) {
  Target t;
  // No client becomes "tbd" in the line, while an empty string is kept and still counts as a
  // client below.
  t.client = client ? *client : kNoClient;
  const bool own_file = reset == 0;
  // Reset 0 builds the usage file's name from the topic, and a given client does so for the
  // marker. With neither, the path is rfile and the topic only goes into the line, so it is not
  // checked.
  if (own_file || client) {
    // The topic and the client are parts of file names here.
    if (!algoutils::IsTopicName(topic)) {
      return Error{algoutils::BadRequestErrc::kInvalidValue,
                   log::Error(std::string(kind.op) + " topic is not a valid topic name: " +
                              algoutils::Excerpt(topic))};
    }
  }
  std::string prefix = std::string(kUsageFolder) + "/" + topic + "-" + ClientPart(t.client);
  // The folder has to exist before MarkDay creates a file in it.
  if (client || own_file) EnsureFolder();
  // The date is part of the marker's name, so the first call after midnight makes a new file and
  // gets kNew. Writes and reads have different suffixes and therefore separate markers.
  if (client) t.day = MarkDay(prefix + "-" + TodayText() + kind.marker_suffix) ? Day::kNew : Day::kMarked;
  t.path = own_file ? prefix + kind.file_suffix : rfile;
  return t;
}

// A fixed table of mutexes shared by hash, so nothing has to be added or freed as files come and
// go. Two files may share a mutex, so a thread must not take a second one of these locks while
// holding the first.
std::array<std::mutex, 64> g_locks;

}  // namespace

bool RegistryWritesOn() {
  const std::string& w = algoutils::settings().WRITETOZENTODB;
  return w.empty() || w == "1";
}

std::string TodayText() {
  time_t now = std::chrono::system_clock::to_time_t(algoutils::SystemClock().now());
  struct tm tm {};
  // localtime_r fills the local struct, so background tasks can run this at the same time;
  // localtime would share one static result.
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// For "a\nb" the first call returns "a" with end false and the second returns "b" with end true,
// because getline hits the end of input while looking for a line end. Dropping a final '\r' makes
// CRLF lines read the same as LF lines.
LineRead Readln(std::istream& in) {
  LineRead r;
  if (!std::getline(in, r.line) || in.eof()) r.end = true;
  if (!r.line.empty() && r.line.back() == '\r') r.line.pop_back();
  return r;
}

int64_t NumberField(const std::string& text) {
  auto n = algoutils::ParseWholeNumber(text);
  return n.ok() ? *n : 0;
}

algoutils::Status writezentolastwrite(const std::string& topic, const std::string& quildalgoserver,
                                      int64_t quildalgoserverport,
                                      const std::string& quildalgoservermicro,
                                      int64_t byteswritten, int reset,
                                      const std::optional<std::string>& client,
                                      const std::string& rfile) {
  // Locate checks the topic only when a file name is built from it, so a call with an rfile and no
  // client needs this test to refuse an empty one.
  if (topic.empty()) {
    return Error{algoutils::BadRequestErrc::kMissingParameter,
                 log::Error("writezentolastwrite topic is empty")};
  }
  auto target = Locate(kWrite, topic, reset, client, rfile);
  if (!target.ok()) return target.error();
  // The lock is chosen by the final path, so Locate comes first. It is held from reading the old
  // total to the rename; otherwise two calls of 100 and 200 bytes could both start from the same
  // total and one would be lost.
  std::lock_guard<std::mutex> lock(detail::UsageFileLock(target->path));
  return Accumulate(kWrite, target->path, byteswritten, reset, target->day,
                    WriteLine(topic, quildalgoserver, quildalgoserverport, quildalgoservermicro,
                              target->client));
}

algoutils::Status writezentolastread(const std::string& consumerid, int64_t offset,
                                     const std::string& topic, int64_t bytesread, int reset,
                                     const std::optional<std::string>& client,
                                     const std::string& rfile) {
  auto target = Locate(kRead, topic, reset, client, rfile);
  if (!target.ok()) return target.error();
  log::Info("writezentolastread");
  std::lock_guard<std::mutex> lock(detail::UsageFileLock(target->path));
  return Accumulate(kRead, target->path, bytesread, reset, target->day,
                    ReadLine(consumerid, offset, topic, target->client));
}

void StartWriteAccounting(const std::string& topic, const std::string& quildalgoserver,
                          int64_t quildalgoserverport, const std::string& quildalgoservermicro,
                          int64_t byteswritten, const std::string& client) {
  if (!RegistryWritesOn()) return;
  // The task may outlive the caller's arguments, hence the copies. The client is turned into a
  // filled optional, so a day marker is tried on each run.
  algoutils::RunInBackground([=] {
    (void)writezentolastwrite(topic, quildalgoserver, quildalgoserverport, quildalgoservermicro,
                              byteswritten, 0, client, "");
  });
}

void StartReadAccounting(const std::string& consumerid, int64_t offset, const std::string& topic,
                         int64_t bytesread, const std::string& client) {
  if (!RegistryWritesOn()) return;
  algoutils::RunInBackground(
      [=] { (void)writezentolastread(consumerid, offset, topic, bytesread, 0, client, ""); });
}

namespace detail {

std::mutex& UsageFileLock(const std::string& path) {
  // Keyed by the file name: every usage file lies directly in the folder, and
  // the roll-up spells the folder its own way.
  size_t slash = path.rfind('/');
  // "./zentologs/a-write.txt" and "zentologs/a-write.txt" both reduce to "a-write.txt" and so get
  // the same mutex.
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return g_locks[std::hash<std::string>{}(name) % g_locks.size()];
}

algoutils::Status ResetWriteFileLocked(const std::string& topic, const std::string& server,
                                       int64_t port, const std::string& micro,
                                       const std::string& path) {
  // Calls Accumulate rather than writezentolastwrite, which would lock the same std::mutex a
  // second time in this thread. Bytes 0, reset 1 and kNone give total 0 and flag 0 whether or not
  // the file exists.
  return Accumulate(kWrite, path, 0, 1, Day::kNone, WriteLine(topic, server, port, micro, kNoClient));
}

algoutils::Status ResetReadFileLocked(const std::string& consumerid, int64_t offset,
                                      const std::string& topic, const std::string& path) {
  return Accumulate(kRead, path, 0, 1, Day::kNone, ReadLine(consumerid, offset, topic, kNoClient));
}

// An existing but empty file gives an empty string, not none.
std::optional<std::string> FirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Readln(in).line;
}

}  // namespace detail

}  // namespace usage
