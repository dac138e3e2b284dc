/*
 * Builds log lines, decides whether each one is written, and hands it to a background thread or to
 * a sink. The level functions format the line and pass it to Emit, which asks the thread's quiet
 * scope, then the request's count for that place in the code, then the client's budget of the
 * minute. Write then picks the sink or the LineWriter queue. Notices about dropped or hidden lines
 * skip Emit, so they are not counted as request lines themselves. The quiet and request scopes are
 * thread-local and must end in reverse order of their creation.
 */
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
#include <map>
#include <memory>
#include <utility>
#include <vector>
#include <mutex>

#include "algoutils/clientshare.h"
#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/periodbudget.h"
#include "algoutils/threads.h"

namespace algoutils::log {
namespace {

// Some client has lines dropped that no drop line has counted yet. The
// writer's idle tick looks at the clock only then, so a writer with nothing
// to say never reads it.
std::atomic<bool> g_drops_pending{false};

// 0: exactly "0"; 1: exactly "1"; 2: exactly "2"; -1: anything else (INFO on).
std::atomic<int> g_level{-1};

// Held while the sink runs, so a sink must not print a log line or call SetSink itself: it would
// wait for its own lock.
std::mutex g_sink_mutex;
Sink& SinkRef() {
  static Sink sink;
  return sink;
}

// write may take only part of the bytes, so the loop goes on with the rest. An interrupted call is
// retried; on another error the remainder is given up, with no report to the caller.
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

void AppendToDebugFile(std::string_view text) {
  // O_CREAT makes the file but not its folder; when the open fails, the text is skipped. Opening
  // it for each batch means a file that was moved away is created anew.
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
        // Written only inside call_once, which orders it before the unlocked read below.
        direct_ = true;
      }
    });
    if (direct_) {
      if (to_stdout) WriteAll(STDOUT_FILENO, line);
      if (to_file) AppendToDebugFile(line);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Only queued lines count here, not the batch being written. The limit is 8,388,608 bytes:
    // with 8,388,600 queued, a line of 8 bytes still fits and one of 10 is dropped.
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
    // An empty queue is not enough: Drain swaps the batch out before writing it, and busy_ covers
    // that time. When reporters write directly nothing is ever queued, so this returns true at
    // once.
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
        // Unwinding has already released Drain's lock, so it can be taken again here. With busy_
        // left set, a Flush could wait out its whole timeout although nothing is being written.
        busy_ = false;
        drained_.notify_all();
      }
    }
  }

  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Every second without lines, a minute of the clients' budget that
      // has passed is ended, so its drop lines come without waiting for more.
      if (!ready_.wait_for(lock, std::chrono::seconds(1), [this] { return !queue_.empty(); })) {
        if (g_drops_pending) {
          // Ending the minute can print drop lines, which come back through Push and need this
          // same mutex.
          lock.unlock();
          EndLogMinuteIfPassed();
          lock.lock();
        }
        continue;
      }
      std::deque<Entry> batch;
      // Swapping takes all lines at once, so reporters are held up only briefly. The byte and drop
      // counts are reset under the same lock to match the now empty queue.
      batch.swap(queue_);
      bytes_ = 0;
      size_t dropped = dropped_;
      dropped_ = 0;
      busy_ = true;
      lock.unlock();
      std::string out, file;
      if (dropped > 0) {
        // Placed ahead of the batch and built by hand rather than queued, so the full backlog
        // cannot drop it too. It goes to standard output only, not to the debug file.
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
      // Lines that arrived during the write keep the queue filled; then the next turn writes them
      // before a Flush is woken.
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

// The counter of the innermost quiet scope on this thread; null when lines are printed normally.
thread_local std::atomic<size_t>* g_quiet = nullptr;

// A printed line (with its newline) to the sink or the writer.
void Write(std::string out) {
  const bool to_file = g_level.load(std::memory_order_relaxed) == 2;
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    if (SinkRef()) {
      SinkRef()(out);
      // A sink replaces standard output only; at level "2" the debug file still gets the line.
      if (to_file) Writer().Push(std::move(out), false, true);
      return;
    }
  }
  Writer().Push(std::move(out), true, to_file);
}

// Goes around Emit, so a drop line is neither charged to a client's budget nor swallowed by a
// quiet scope.
void WriteLine(Level level, std::string_view text) {
  Write(FormatLine(level, text, SystemClock().now()) + "\n");
}

// The clients' log budget of the minute under way, and the lines each
// client had dropped in it (at most kDropKeys clients by name, the rest
// together).
struct ClientLog {
  static constexpr size_t kDropKeys = 1000;
  std::mutex mutex;
  ClientLogLimits limits;
  // Reads `limits`, which must stay declared above it because members are initialized in order of
  // declaration.
  PeriodBudget budget{"log bytes", {limits.total, limits.per_client, limits.kept_for_verified},
                      std::chrono::minutes(1)};
  std::map<std::string, uint64_t> dropped;
  uint64_t dropped_elsewhere = 0;

  // The drop lines of the minute that ended; forgets its counts.
  std::vector<std::string> DropLinesLocked() {
    // The caller holds the mutex, and prints the returned lines only after releasing it.
    std::vector<std::string> lines;
    const std::string why = " dropped in the last minute, past the log budget of " + GroupedDigits(limits.per_client) +
                            " bytes a minute a client (" + GroupedDigits(limits.total) + " for all clients)";
    for (const auto& [key, n] : dropped) {
      lines.push_back("log " + GroupedDigits(n) + " line(s) of client " + key + why);
    }
    if (dropped_elsewhere > 0) lines.push_back("log " + GroupedDigits(dropped_elsewhere) + " line(s) of other clients" + why);
    dropped.clear();
    dropped_elsewhere = 0;
    return lines;
  }
};

ClientLog& Clients() {
  // Never destroyed: lines may be printed while the process exits.
  static ClientLog* log = new ClientLog();
  return *log;
}

// Whether the client's budget of the minute takes a line of that many bytes
// (the service's own lines always pass); a line refused is counted.
bool AdmitForClient(const ClientId& client, size_t bytes) {
  if (client.service()) return true;
  ClientLog& c = Clients();
  std::vector<std::string> said;
  bool admitted = false;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    bool ended = false;
    admitted = c.budget.Take(client, bytes, &ended) == SharedBudget::Refusal::kNone;
    // Done before a refusal of the present line is counted, so that refusal lands in the fresh
    // counts and not in the minute being reported.
    if (ended) said = c.DropLinesLocked();
    if (!admitted) {
      // Set under the mutex that EndLogMinuteIfPassed also holds when it clears the flag, so a new
      // drop cannot lose its mark.
      g_drops_pending = true;
      auto it = c.dropped.find(client.key);
      if (it != c.dropped.end()) {
        ++it->second;
      } else if (c.dropped.size() < ClientLog::kDropKeys) {
        // Bounds the map: once 1,000 names are held, a further client is counted with the rest,
        // while those already named keep their own count.
        c.dropped.emplace(client.key, 1);
      } else {
        ++c.dropped_elsewhere;
      }
    }
  }
  // Outside the lock, since printing may run a sink or, without a writer thread, a slow write.
  for (const std::string& line : said) WriteLine(Level::kWarn, line);
  return admitted;
}

thread_local std::shared_ptr<RequestLines::State> g_request;

void Emit(std::string_view line, Level level, const Place& where);

}  // namespace

// The counts of one request, shared by its scope and the tasks that carry it. Releasing the last
// reference runs the destructor, which prints the summaries, possibly on a task's thread.
struct RequestLines::State {
  explicit State(std::string l) : label(std::move(l)) {}
  ~State() {
    try {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& [place, p] : places) {
        if (p.hidden == 0) continue;
        // With 25 lines from one place, 10 were written and this reports 15.
        const std::string text = label + " ... and " + GroupedDigits(p.hidden) + " more log line(s) like \"" +
                                 Excerpt(p.example, 200) + "\" of this request, past the first " +
                                 std::to_string(kRequestLinesShown) + ", not written";
        std::string out = FormatLine(p.severe ? Level::kWarn : Level::kInfo, text, SystemClock().now());
        // Charged to the client noted at the first hidden line, because the thread ending the
        // request may have another current client. The added byte is the newline.
        if (AdmitForClient(p.client, out.size() + 1)) Write(out + "\n");
      }
    } catch (...) {
      // No memory for the lines: the counts are lost.
    }
  }
  // Whether the line is written: the first few of its place are, the rest
  // counted (with the client they were printed for).
  bool Admit(std::string_view line, Level level, const Place& where) {
    std::lock_guard<std::mutex> lock(mutex);
    // The file name comes from __builtin_FILE, a literal that lives as long as the program, so the
    // key can hold a view without copying.
    Place& p = places[std::make_pair(std::string_view(where.file_name()), where.line())];
    if (++p.lines <= kRequestLinesShown) return true;
    // True only for the first hidden line, the eleventh of its place; its client and text stand
    // for all later ones.
    if (p.hidden++ == 0) {
      p.client = CurrentClient();
      // The text without the time and level: the line's own words.
      const size_t text = line.find("] ");
      p.example = std::string(Excerpt(text == std::string_view::npos ? line : line.substr(text + 2), 300));
    }
    // Reached by hidden lines only, so a warning that was written does not turn the summary into a
    // WARN line.
    if (level == Level::kWarn || level == Level::kError) p.severe = true;
    return false;
  }

  struct Place {
    size_t lines = 0;
    size_t hidden = 0;
    bool severe = false;
    ClientId client;
    std::string example;
  };
  const std::string label;
  std::mutex mutex;
  std::map<std::pair<std::string_view, uint_least32_t>, Place> places;
};

namespace {

// The order matters: a line counted by a quiet scope does not use up the request's ten, and one
// hidden by the request costs the client no budget.
void Emit(std::string_view line, Level level, const Place& where) {
  if (g_quiet != nullptr) {
    g_quiet->fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (RequestLines::State* request = g_request.get(); request != nullptr && !request->Admit(line, level, where)) return;
  if (!AdmitForClient(CurrentClient(), line.size() + 1)) return;
  std::string out(line);
  out.push_back('\n');
  Write(std::move(out));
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
  // floor, unlike a plain cast, rounds down before 1970 too, so the fraction is never negative.
  time_t secs = static_cast<time_t>(floor<seconds>(since).count());
  // Ten-thousandths of a second, cut and not rounded: 123,089 microseconds give 1230.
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
  // Cut first, then escaped, so no escape is split in the middle. The result may therefore exceed
  // kMaxLogTextBytes, as one control byte can become four characters.
  line += EscapeControl(Excerpt(text, kMaxLogTextBytes));
  line += ']';
  return line;
}

// Text without control characters is copied whole after one scan. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 intact; the cast to unsigned char is what stops them from comparing
// below 0x20 where char is signed. A backslash already in the text is not escaped, so the result
// cannot be reliably turned back.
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
      // The high half comes first: byte 0x1b becomes \x1b.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void SetDebugLevel(std::string_view zentodebug) {
  // The match is exact, so "01" or "3" leaves -1: INFO lines on, debug and verbose lines off.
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

// The line is built even when the level hides it, because the caller gets it back either way. The
// return value does not tell whether it was printed.
std::string Info(std::string_view text, Place where) {
  std::string line = Make(Level::kInfo, text);
  if (InfoEnabled()) Emit(line, Level::kInfo, where);
  return line;
}
std::string InfoAlways(std::string_view text, Place where) {
  std::string line = Make(Level::kInfo, text);
  Emit(line, Level::kInfo, where);
  return line;
}
std::string Debug(std::string_view text, Place where) {
  std::string line = Make(Level::kDebug, text);
  // The line itself says DEBUG; the level passed on here only decides whether a request's summary
  // becomes a warning.
  if (DebugEnabled()) Emit(line, Level::kInfo, where);
  return line;
}
std::string Verbose(std::string_view text, Place where) {
  std::string line = Make(Level::kInfo, text);
  if (VerboseEnabled()) Emit(line, Level::kInfo, where);
  return line;
}
std::string Warn(std::string_view text, Place where) {
  std::string line = Make(Level::kWarn, text);
  Emit(line, Level::kWarn, where);
  return line;
}
std::string Error(std::string_view text, Place where) {
  std::string line = Make(Level::kError, text);
  Emit(line, Level::kError, where);
  return line;
}
void ErrorNoThrow(std::initializer_list<std::string_view> parts, Place where) noexcept {
  try {
    std::string text;
    // Joined inside the try, so running out of memory here is caught as well.
    for (auto part : parts) text += part;
    Error(text, where);
  } catch (...) {
  }
}

void Plain(std::string_view text, Place where) {
  // Without FormatLine the cut and the escaping have to be done here. The line still counts toward
  // the request and the client's budget.
  Emit(EscapeControl(Excerpt(text, kMaxLogTextBytes)), Level::kInfo, where);
}
void VerboseValue(std::string_view text, Place where) {
  if (VerboseEnabled()) Emit(EscapeControl(Excerpt(text, kMaxLogTextBytes)), Level::kInfo, where);
}

// A scope that is not quiet leaves an outer quiet scope in force. The counter must outlive the
// scope, since only its address is kept.
QuietLines::QuietLines(std::atomic<size_t>& count, bool quiet) : outer_(g_quiet), quiet_(quiet) {
  if (quiet_) g_quiet = &count;
}
QuietLines::~QuietLines() {
  if (quiet_) g_quiet = outer_;
}
bool QuietLines::Active() { return g_quiet != nullptr; }

RequestLines::RequestLines(std::string label)
    : previous_(std::exchange(g_request, std::make_shared<State>(std::move(label)))) {}
// Drops this scope's hold on its counts; if no carried task still has one, the summaries are
// printed now.
RequestLines::~RequestLines() { g_request = std::move(previous_); }

std::function<void()> CarryRequestLines(std::function<void()> task) {
  if (g_request == nullptr) return task;
  // The closure's own reference keeps the counts alive, so the summaries wait until the task
  // object is gone too, not merely until it has run.
  return [request = g_request, task = std::move(task)] {
    // Restoring in a destructor gives the worker thread its earlier request back even when the
    // task throws.
    struct Restore {
      std::shared_ptr<RequestLines::State> previous;
      ~Restore() { g_request = std::move(previous); }
    } restore{std::exchange(g_request, request)};
    task();
  };
}

void SetClientLogLimits(ClientLogLimits limits) {
  ClientLog& c = Clients();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.limits = limits;
  c.budget.SetLimits({limits.total, limits.per_client, limits.kept_for_verified});
  // Drops counted under the old limits are forgotten without a drop line, as that line would quote
  // the new limits.
  c.dropped.clear();
  c.dropped_elsewhere = 0;
}

ClientLogLimits GetClientLogLimits() {
  ClientLog& c = Clients();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.limits;
}

void EndLogMinuteIfPassed() {
  ClientLog& c = Clients();
  std::vector<std::string> said;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.budget.EndIfPassed()) said = c.DropLinesLocked();
    // Stays set while the minute is still running, so the writer's idle tick keeps asking until
    // the counts have been reported.
    if (c.dropped.empty() && c.dropped_elsewhere == 0) g_drops_pending = false;
  }
  // On the writer's own thread and with no sink set, this only queues the lines; the next turn of
  // Drain writes them.
  for (const std::string& line : said) WriteLine(Level::kWarn, line);
}

bool Flush(std::chrono::milliseconds timeout) { return Writer().Flush(timeout); }

void SetSink(Sink sink) {
  // Waits for a sink call under way, so once this returns the old sink is no longer running.
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  SinkRef() = std::move(sink);
}
void ResetSink() { SetSink(nullptr); }

}  // namespace algoutils::log
