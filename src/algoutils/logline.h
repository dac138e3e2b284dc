#pragma once
// The service's log line: "[Tue, 04 Mar 2025 14:05:09.1230 UTC] INFO [text]",
// printed on standard output and, at debug level "2", appended to
// "zentologs/zentologs.txt". Control characters of the text are escaped, so no
// value can begin a line of its own. One writer thread does the writes: a
// reporter only queues its line, so a stalled standard output never stalls the
// requests (lines beyond a bounded backlog are dropped and counted). A text
// longer than kMaxLogTextBytes is cut (excerpt.h): callers quote outside text
// as an excerpt of its own, this bounds whatever they did not.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace algoutils::log {

// Where a line is printed from: the file and line of the call, taken as a
// default argument (what Place gives; its header needs a
// newer clang than the sanitizer build's).
class Place {
 public:
  static constexpr Place current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept {
    Place p;
    p.file_ = file;
    p.line_ = line;
    return p;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};

enum class Level { kInfo, kWarn, kError, kDebug };

inline constexpr size_t kMaxLogTextBytes = 4096;

std::string_view LevelName(Level level);

// Local time as in the log line (abbreviated weekday and month, four decimals
// of the second, zone abbreviation).
std::string FormatTime(std::chrono::system_clock::time_point t);
// The text as an excerpt of at most kMaxLogTextBytes, its control characters
// escaped.
std::string FormatLine(Level level, std::string_view text,
                       std::chrono::system_clock::time_point t);
// The text with control characters written as \n, \r, \t or \xNN.
std::string EscapeControl(std::string_view text);

// The debug level is the text of ZENTODEBUG, fixed at start-up.
void SetDebugLevel(std::string_view zentodebug);
bool InfoEnabled();     // anything but exactly "0"
bool DebugEnabled();    // exactly "1" or "2"
bool VerboseEnabled();  // exactly "2"

// Every function prints (or not, by the level rules) and returns the line as
// built, so a caller can turn it into a log-stream record.
std::string Info(std::string_view text, Place where = Place::current());        // handler INFO: hidden at "0"
std::string InfoAlways(std::string_view text, Place where = Place::current());  // shared packages, start-up facts
std::string Debug(std::string_view text, Place where = Place::current());       // "1" or "2"
std::string Verbose(std::string_view text, Place where = Place::current());     // INFO line printed only at "2"
std::string Warn(std::string_view text, Place where = Place::current());
std::string Error(std::string_view text, Place where = Place::current());
// The ERROR line of the joined parts, for catch blocks: out of memory the
// line is lost instead of throwing again.
void ErrorNoThrow(std::initializer_list<std::string_view> parts,
                  Place where = Place::current()) noexcept;
// A line of its own without the frame (help screen, "Token file ... created").
void Plain(std::string_view text, Place where = Place::current());
// A bare value (document, list) printed on its own line only at level "2".
void VerboseValue(std::string_view text, Place where = Place::current());

// While one lives (and was made `quiet`), the lines its thread prints are
// counted into `count`, not written, and send no log-stream record: the lines
// that a shared package (the registry) prints for each item of a long list,
// past the first few items, which would repeat for every item. Scopes nest.
class QuietLines {
 public:
  explicit QuietLines(std::atomic<size_t>& count, bool quiet = true);
  ~QuietLines();
  QuietLines(const QuietLines&) = delete;
  QuietLines& operator=(const QuietLines&) = delete;

  // Whether the calling thread's lines are being counted instead.
  static bool Active();

 private:
  std::atomic<size_t>* outer_;
  bool quiet_;
};

// The lines of one request: while one lives, the lines its thread prints
// (and the tasks it hands on, which carry it: CarryRequestLines) count
// toward the request's, by the place in the code that prints them: past the
// first kRequestLinesShown of one place they are counted, not written, and
// when the last holder ends one line for each such place says how many
// (a line that each item of a long list prints is written for the first
// ten items and counted for the rest). Scopes nest: an inner one (a batch
// loop's run) counts its own lines.
inline constexpr size_t kRequestLinesShown = 10;
class RequestLines {
 public:
  explicit RequestLines(std::string label);
  ~RequestLines();
  RequestLines(const RequestLines&) = delete;
  RequestLines& operator=(const RequestLines&) = delete;

  struct State;

 private:
  std::shared_ptr<State> previous_;
};
// The task, run with the calling thread's request lines (if any) current.
std::function<void()> CarryRequestLines(std::function<void()> task);

// What each client (algoutils::CurrentClient(): its token, else its address)
// may print a minute, in bytes of lines, and all clients together: past it
// a client's lines are dropped, and when the minute is over one line says
// how many of its lines were. The service's own lines are never limited.
struct ClientLogLimits {
  uint64_t per_client = 1 << 20;
  uint64_t total = 16 << 20;
  uint64_t kept_for_verified = 4 << 20;  // of the total: clients with a verified token only
};
void SetClientLogLimits(ClientLogLimits limits);
ClientLogLimits GetClientLogLimits();
// Ends the minute under way when it has passed, printing its drop lines
// (the writer does it every second too).
void EndLogMinuteIfPassed();

// Waits until the writer has written every line queued so far, at most the
// given time; true when it has.
bool Flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Where printed lines go; the default writes to standard output. Tests capture
// (the sink is called at once, on the reporter's thread).
using Sink = std::function<void(std::string_view line_with_newline)>;
void SetSink(Sink sink);
void ResetSink();

// Path of the debug log file, relative to the working folder.
inline constexpr const char* kDebugLogFile = "./zentologs/zentologs.txt";

}  // namespace algoutils::log
