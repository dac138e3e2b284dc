#pragma once
// How every benchmark ends. A wrong result (a count short, an answer other
// than the one expected) or an anchor that failed ends the run at once with
// exit status 1: the figures would mean nothing. Each target is printed with
// its figure and "met" or "missed"; the last line says "target met" or
// "target missed", and Finish() gives the exit status, 2 when a target was
// missed, so that a run of every benchmark shows what falls short.
// bench/verdict.sh is the same for the scripts.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace verdict {

inline constexpr int kWrongResult = 1;
inline constexpr int kTargetMissed = 2;

[[noreturn]] inline void Wrong(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "wrong result: %s\n", what.c_str());
  std::exit(kWrongResult);
}

// The baseline program, kcat or the plain library call that the figure is
// measured against did not do its work.
[[noreturn]] inline void AnchorFailed(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "anchor failed: %s\n", what.c_str());
  std::exit(kWrongResult);
}

inline void Check(bool ok, const std::string& what) {
  if (!ok) Wrong(what);
}

template <class Got, class Expected>
void ExpectCount(Got got, Expected expected, const std::string& what) {
  if (got != static_cast<Got>(expected)) {
    Wrong(what + ": " + std::to_string(got) + ", expected " + std::to_string(expected));
  }
}

// How often `needle` occurs in `text` (records of an envelope by a field each
// carries, topics in a listing).
inline size_t Occurrences(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// A child's status as std::system or waitpid give it.
inline std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Ours over the anchor's figure; an anchor that measured nothing failed.
inline double Ratio(double ours, double anchor, const std::string& anchor_name) {
  if (!(anchor > 0)) AnchorFailed(anchor_name + " gave no figure");
  return ours / anchor;
}

// Whole numbers as they are, others to three figures or one decimal.
inline std::string Figure(double v) {
  char text[64];
  const double size = std::fabs(v);
  const bool whole = v == std::floor(v) && size < 1e15;
  std::snprintf(text, sizeof text, whole || size >= 100 ? "%.0f" : size >= 10 ? "%.1f" : "%.3g", v);
  return text;
}

class Targets {
 public:
  void AtMost(const std::string& what, double value, double limit, const std::string& unit = "") {
    Judge(what, value, "at most", limit, unit, value <= limit);
  }
  void AtLeast(const std::string& what, double value, double limit, const std::string& unit = "") {
    Judge(what, value, "at least", limit, unit, value >= limit);
  }
  // The last line and the exit status: 0 when every target was met (or none
  // is stated), 2 when one was missed.
  int Finish() const {
    std::fflush(stderr);
    if (judged_ == 0) {
      std::printf("target: none stated\n");
    } else if (missed_.empty()) {
      std::printf("target met\n");
    } else {
      std::string list;
      for (const auto& m : missed_) list += (list.empty() ? "" : "; ") + m;
      std::printf("target missed: %s\n", list.c_str());
    }
    std::fflush(stdout);
    return missed_.empty() ? 0 : kTargetMissed;
  }

 private:
  void Judge(const std::string& what, double value, const char* relation, double limit, const std::string& unit,
             bool met) {
    if (value != value) Wrong(what + ": no figure");  // NaN: a division by a zero count
    ++judged_;
    const std::string space = unit.empty() ? "" : " ";
    std::printf("target: %s %s %s%s%s, measured %s%s%s: %s\n", what.c_str(), relation, Figure(limit).c_str(),
                space.c_str(), unit.c_str(), Figure(value).c_str(), space.c_str(), unit.c_str(),
                met ? "met" : "missed");
    if (!met) missed_.push_back(what);
  }

  int judged_ = 0;
  std::vector<std::string> missed_;
};

}  // namespace verdict
