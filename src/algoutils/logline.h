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
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace algoutils::log {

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
std::string Info(std::string_view text);        // handler INFO: hidden at "0"
std::string InfoAlways(std::string_view text);  // shared packages, start-up facts
std::string Debug(std::string_view text);       // "1" or "2"
std::string Verbose(std::string_view text);     // INFO line printed only at "2"
std::string Warn(std::string_view text);
std::string Error(std::string_view text);
// The ERROR line of the joined parts, for catch blocks: out of memory the
// line is lost instead of throwing again.
void ErrorNoThrow(std::initializer_list<std::string_view> parts) noexcept;
// A line of its own without the frame (help screen, "Token file ... created").
void Plain(std::string_view text);
// A bare value (document, list) printed on its own line only at level "2".
void VerboseValue(std::string_view text);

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
