#pragma once
// Scores of the RTMS searches: per search, its new window rows combined with
// the state of its earlier windows give an attack, a pattern and an RTMS
// score, an activity level and a comment; the new state is saved.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zento/textsearch/rtmsfiles.h"
#include "zento/textsearch/rtmsrecords.h"

namespace zento::textsearch {

// Window limit of a call: its "rtmsmaxwindows" as a whole number; missing,
// empty or not a whole number means 1000.
inline constexpr int64_t kDefaultMaxWindows = 1000;
int64_t WindowLimit(std::string_view rtmsmaxwindows);

struct ScoreSettings {
  int64_t rememberpastwindows = 0;
  int64_t patternwindowthreshold = 0;
  std::string entitytopic;  // "na" without entities
  std::string rtmsstream;   // the request's stream list, as given
  std::string folder;       // the RTMS folder path
  int64_t limit = kDefaultMaxWindows;
  bool new_data = false;    // the streams moved since this set was last scored
};

struct Assessment {
  std::string level;
  std::string comment;
};
// By the RTMS score s and the attack and pattern scores: "Low" below 0.4,
// "Medium" from 0.4 to 0.7, "High" above; nothing for a negative score.
Assessment computeqztcomment(double rtmsscore, const std::string& rtmstext,
                             const std::string& attacktext, const std::string& patterntext,
                             double attack, double pattern, int64_t windowcounter);

// Scores one search from its last state and its rows file (read from the
// last row to the first), rewrites the state and empties the rows file.
// `limit_reached` is set when the search's window counter met the limit.
// No record when the search has no found texts, or the rows file cannot be
// read (then nothing is rewritten either).
std::optional<ScoreRecord> ScoreSearch(const std::string& rowsfile, const std::string& bufhash,
                                       const ScoreSettings& settings, bool& limit_reached);

struct Scoring {
  std::vector<ScoreRecord> records;  // in the order the searches were first written
  bool limit_reached = false;
  bool folder_cleared = false;
};
// Scores every search of the written files (each once, with the hash line of
// its first row) on up to `workers` threads. When any search met the window
// limit, every file of the RTMS folder is removed afterwards.
Scoring computescores(const std::vector<WrittenFile>& written, const ScoreSettings& settings,
                      size_t workers);

}  // namespace zento::textsearch
