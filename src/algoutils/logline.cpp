#include "algoutils/logline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "algoutils/clock.h"

namespace algoutils::log {
namespace {

// 0: exactly "0"; 1: exactly "1"; 2: exactly "2"; -1: anything else (INFO on).
std::atomic<int> g_level{-1};

std::mutex g_sink_mutex;
Sink& SinkRef() {
  static Sink sink;
  return sink;
}

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

void Emit(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    if (SinkRef()) {
      SinkRef()(out);
    } else {
      WriteAll(STDOUT_FILENO, out);
    }
    if (g_level.load(std::memory_order_relaxed) == 2) {
      int fd = ::open(kDebugLogFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        WriteAll(fd, out);
        ::close(fd);
      }
    }
  }
}

std::string Make(Level level, std::string_view text) {
  return FormatLine(level, text, SystemClock().now());
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
    case Level::kDebug: return "DEBUG";
  }
  return "INFO";
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  time_t secs = static_cast<time_t>(floor<seconds>(since).count());
  auto frac = duration_cast<microseconds>(since - floor<seconds>(since)).count() / 100;
  struct tm tm {};
  localtime_r(&secs, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d.%04d %s", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec, static_cast<int>(frac), tm.tm_zone ? tm.tm_zone : "");
  return buf;
}

std::string FormatLine(Level level, std::string_view text,
                       std::chrono::system_clock::time_point t) {
  std::string line;
  line.reserve(text.size() + 48);
  line += '[';
  line += FormatTime(t);
  line += "] ";
  line += LevelName(level);
  line += " [";
  line += text;
  line += ']';
  return line;
}

void SetDebugLevel(std::string_view zentodebug) {
  int level = -1;
  if (zentodebug == "0") level = 0;
  else if (zentodebug == "1") level = 1;
  else if (zentodebug == "2") level = 2;
  g_level.store(level);
}

bool InfoEnabled() { return g_level.load(std::memory_order_relaxed) != 0; }
bool DebugEnabled() {
  int l = g_level.load(std::memory_order_relaxed);
  return l == 1 || l == 2;
}
bool VerboseEnabled() { return g_level.load(std::memory_order_relaxed) == 2; }

std::string Info(std::string_view text) {
  std::string line = Make(Level::kInfo, text);
  if (InfoEnabled()) Emit(line);
  return line;
}
std::string InfoAlways(std::string_view text) {
  std::string line = Make(Level::kInfo, text);
  Emit(line);
  return line;
}
std::string Debug(std::string_view text) {
  std::string line = Make(Level::kDebug, text);
  if (DebugEnabled()) Emit(line);
  return line;
}
std::string Verbose(std::string_view text) {
  std::string line = Make(Level::kInfo, text);
  if (VerboseEnabled()) Emit(line);
  return line;
}
std::string Warn(std::string_view text) {
  std::string line = Make(Level::kWarn, text);
  Emit(line);
  return line;
}
std::string Error(std::string_view text) {
  std::string line = Make(Level::kError, text);
  Emit(line);
  return line;
}
void Plain(std::string_view text) { Emit(text); }
void VerboseValue(std::string_view text) {
  if (VerboseEnabled()) Emit(text);
}

void SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  SinkRef() = std::move(sink);
}
void ResetSink() { SetSink(nullptr); }

}  // namespace algoutils::log
