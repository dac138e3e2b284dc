#include "algoutils/logline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/threads.h"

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
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

void AppendToDebugFile(std::string_view text) {
  int fd = ::open(kDebugLogFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    WriteAll(fd, text);
    ::close(fd);
  }
}

// The one writer of standard output and the debug file. Reporters queue their
// lines under a short lock; the writes happen on the writer's thread, outside
// that lock. Without a thread (it could not be started) a reporter writes
// itself, still outside the lock.
class LineWriter {
 public:
  void Push(std::string line, bool to_stdout, bool to_file) {
    std::call_once(started_, [this] {
      auto t = TryStartThread([this] { Run(); }, "log writer");
      if (t.ok()) {
        t->detach();
      } else {
        direct_ = true;
      }
    });
    if (direct_) {
      if (to_stdout) WriteAll(STDOUT_FILENO, line);
      if (to_file) AppendToDebugFile(line);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_ + line.size() > kMaxBacklog) {
      ++dropped_;
      return;
    }
    bytes_ += line.size();
    queue_.push_back(Entry{std::move(line), to_stdout, to_file});
    ready_.notify_one();
  }

  bool Flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return drained_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
  }

 private:
  struct Entry {
    std::string text;
    bool to_stdout;
    bool to_file;
  };
  static constexpr size_t kMaxBacklog = 8 << 20;

  void Run() {
    for (;;) {
      try {
        Drain();
      } catch (...) {
        // No memory for a batch: its lines are lost, the writer goes on.
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        drained_.notify_all();
      }
    }
  }

  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty(); });
      std::deque<Entry> batch;
      batch.swap(queue_);
      bytes_ = 0;
      size_t dropped = dropped_;
      dropped_ = 0;
      busy_ = true;
      lock.unlock();
      std::string out, file;
      if (dropped > 0) {
        out = FormatLine(Level::kWarn,
                         "log " + std::to_string(dropped) +
                             " line(s) dropped: standard output did not take them in time",
                         SystemClock().now()) +
              "\n";
      }
      for (const auto& e : batch) {
        if (e.to_stdout) out += e.text;
        if (e.to_file) file += e.text;
      }
      WriteAll(STDOUT_FILENO, out);
      if (!file.empty()) AppendToDebugFile(file);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) drained_.notify_all();
    }
  }

  std::once_flag started_;
  bool direct_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  std::deque<Entry> queue_;
  size_t bytes_ = 0;
  size_t dropped_ = 0;
  bool busy_ = false;
};

LineWriter& Writer() {
  // Never destroyed: lines may still be queued while the process exits.
  static LineWriter* writer = new LineWriter();
  return *writer;
}

thread_local std::atomic<size_t>* g_quiet = nullptr;

void Emit(std::string_view line) {
  if (g_quiet != nullptr) {
    g_quiet->fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::string out(line);
  out.push_back('\n');
  const bool to_file = g_level.load(std::memory_order_relaxed) == 2;
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    if (SinkRef()) {
      SinkRef()(out);
      if (to_file) Writer().Push(std::move(out), false, true);
      return;
    }
  }
  Writer().Push(std::move(out), true, to_file);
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
  line.reserve(std::min(text.size(), kMaxLogTextBytes) + 80);
  line += '[';
  line += FormatTime(t);
  line += "] ";
  line += LevelName(level);
  line += " [";
  line += EscapeControl(Excerpt(text, kMaxLogTextBytes));
  line += ']';
  return line;
}

std::string EscapeControl(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7f) ++i;
  if (i == text.size()) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(text.substr(0, i));
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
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
void ErrorNoThrow(std::initializer_list<std::string_view> parts) noexcept {
  try {
    std::string text;
    for (auto part : parts) text += part;
    Error(text);
  } catch (...) {
  }
}

void Plain(std::string_view text) { Emit(EscapeControl(Excerpt(text, kMaxLogTextBytes))); }
void VerboseValue(std::string_view text) {
  if (VerboseEnabled()) Emit(EscapeControl(Excerpt(text, kMaxLogTextBytes)));
}

QuietLines::QuietLines(std::atomic<size_t>& count, bool quiet) : outer_(g_quiet), quiet_(quiet) {
  if (quiet_) g_quiet = &count;
}
QuietLines::~QuietLines() {
  if (quiet_) g_quiet = outer_;
}
bool QuietLines::Active() { return g_quiet != nullptr; }

bool Flush(std::chrono::milliseconds timeout) { return Writer().Flush(timeout); }

void SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  SinkRef() = std::move(sink);
}
void ResetSink() { SetSink(nullptr); }

}  // namespace algoutils::log
