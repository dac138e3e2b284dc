/*
 * Turns the rows of each search, together with the state saved by its earlier passes, into scores,
 * a level and a comment. computescores reduces the written rows to distinct searches and runs
 * ScoreSearch on them in parallel; ScoreSearch reads the rows and the state, updates the counters,
 * builds the record, saves the state and empties the rows file. The searches share no data except
 * the flag that one of them met the window limit. That flag is acted on after the scoring, since
 * clearing the folder removes the state files too.
 */
#include "zento/textsearch/rtmsscores.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "zento/textsearch/rtmstext.h"

namespace zento::textsearch {

namespace log = algoutils::log;
using algoutils::ReadFloat;
using algoutils::TrimBlanks;

namespace {

// One template per level and per side of the attack and pattern comparison. The placeholders are
// filled by position: RTMS score, attack score, pattern score, then the window counter, so a
// reworded text must keep that order.
constexpr const char* kLowBelow =
    "The RTMS score of %s seems to show low activity or risk.  The AttackScore of %s is "
    "less than PatternScore of %s, which suggests likely no attack, but could be a "
    "pattern developing.  The number of windows searched for an occurence of a pattern "
    "is %d. QZT will continue monitoring and these numbers may change over time.";
constexpr const char* kLowAtLeast =
    "The RTMS score of %s seems to show low activity or risk.  The AttackScore of %s is "
    "greater than, or equal to, PatternScore of %s, which suggests likely pattern found "
    "but not significant. The number of windows searched for an occurence of a pattern "
    "is %d.  QZT will continue monitoring and these numbers may change over time.";
constexpr const char* kMediumBelow =
    "The RTMS score of %s seems to show medium activity or risk.  The AttackScore of %s "
    "is less than PatternScore of %s, which suggests likely no significant attack, but "
    "could be a pattern developing. The number of windows searched for an occurence of a "
    "pattern is %d. Based on these results, you may consider or start investigating your "
    "environment for suspicious activity. QZT will continue monitoring and these numbers "
    "may change over time.";
constexpr const char* kMediumAtLeast =
    "The RTMS score of %s seems to show medium activity or risk.  The AttackScore of %s "
    "is greater than, or equal to, PatternScore of %s, which suggests likely pattern "
    "found but may, or may not be, significant. The number of windows searched for an "
    "occurence of a pattern is %d. Based on these results, you may consider or start "
    "investigating your environment for suspicious activity.  QZT will continue "
    "monitoring and these numbers may change over time.";
constexpr const char* kHighBelow =
    "The RTMS score of %s seems to show high activity or risk.  The AttackScore of %s is "
    "less than PatternScore of %s, which suggests likely significant pattern, or attack "
    "found.  The number of windows searched for an occurence of a pattern is %d.  Based "
    "on these results, you should STRONGLY consider to start investigating your "
    "environment for suspicious activity.  QZT will continue monitoring and these "
    "numbers may change over time.";
constexpr const char* kHighAtLeast =
    "The RTMS score of %s seems to show high activity or risk.  The AttackScore of %s is "
    "greater than, or equal to, PatternScore of %s, which suggests likely significant "
    "pattern, or attack found.  The number of windows searched for an occurence of a "
    "pattern is %d.  Based on these results, you should STRONGLY consider to start "
    "investigating your environment for suspicious activity.  QZT will continue "
    "monitoring and these numbers may change over time.";

// The template with its three "%s" and its "%d" filled in order.
std::string Fill(std::string_view form, const std::string& s1, const std::string& s2,
                 const std::string& s3, int64_t d) {
  // One scan over the template: inserted texts are not scanned again, so a percent sign in them
  // does no harm. A fourth "%s" would be copied as it stands.
  const std::string* texts[] = {&s1, &s2, &s3};
  size_t next = 0;
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '%' && i + 1 < form.size() && form[i + 1] == 's' && next < 3) {
      out += *texts[next++];
      ++i;
    } else if (form[i] == '%' && i + 1 < form.size() && form[i + 1] == 'd') {
      out += std::to_string(d);
      ++i;
    } else {
      out += form[i];
    }
  }
  return out;
}

std::optional<std::string> ReadRows(const std::string& rowsfile) {
  std::ifstream in(rowsfile, std::ios::binary);
  // A file that cannot be opened differs from an empty one: the first ends ScoreSearch before it
  // touches the state, the second is scored with no rows.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int64_t WindowLimit(std::string_view rtmsmaxwindows) {
  return algoutils::ReadInt(TrimBlanks(rtmsmaxwindows)).value_or(kDefaultMaxWindows);
}

Assessment computeqztcomment(double rtmsscore, const std::string& rtmstext,
                             const std::string& attacktext, const std::string& patterntext,
                             double attack, double pattern, int64_t windowcounter) {
  if (rtmsscore < 0) return {};
  // Equal scores take the "greater than, or equal to" wording.
  const bool below = attack < pattern;
  const char* form;
  Assessment a;
  if (rtmsscore < 0.4) {
    a.level = "Low";
    form = below ? kLowBelow : kLowAtLeast;
  } else if (rtmsscore <= 0.7) {
    a.level = "Medium";
    form = below ? kMediumBelow : kMediumAtLeast;
  } else {
    a.level = "High";
    form = below ? kHighBelow : kHighAtLeast;
  }
  a.comment = Fill(form, rtmstext, attacktext, patterntext, windowcounter);
  return a;
}

std::optional<ScoreRecord> ScoreSearch(const std::string& rowsfile, const std::string& bufhash,
                                       const ScoreSettings& settings, bool& limit_reached) {
  const std::optional<std::string> rows = ReadRows(rowsfile);
  if (!rows) return std::nullopt;
  const std::string statefile = rowsfile + ".last.txt";
  const LastState state = readoutlast(statefile);

  const int64_t limit = settings.limit;
  // The remembered span cannot be longer than the window limit: 50 remembered windows with a limit
  // of 20 count as 20.
  const int64_t remember = std::min(settings.rememberpastwindows, limit);
  double windows = state.windows, patterns = state.patterns, attacks = state.attacks;
  int64_t counter = state.counter, recalled = state.remember;
  std::string found(TrimBlanks(state.found));
  std::string items, marks;
  bool found_now = false;
  ScoreRecord record;

  if (counter >= limit) {
    // The rows of this pass are not scored. With the found texts cleared there is no record
    // either, and computescores then removes the files of the folder.
    limit_reached = true;
    windows = patterns = attacks = 0;
    found.clear();
    counter = 0;
  } else {
    std::vector<std::string_view> lines = SplitAt(*rows, "\n");
    bool entity_seen = false;
    // From the last row back, so the entity ids come from the last row that has them.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      const std::string_view row = TrimBlanks(*line);
      if (row.empty()) continue;
      // Fields are taken by position: result, number of new finds, found texts, search item,
      // partition and offset marks, then the entity's topic id and main uid. A comma inside a text
      // would shift those after it.
      const std::vector<std::string_view> fields = SplitAt(row, ",");
      if (!entity_seen && fields.size() >= 7) {
        record.topicid = std::string(fields[5]);
        record.mainuid = std::string(fields[6]);
        entity_seen = true;
      }
      if (fields.size() < 5) continue;
      const double result = ReadFloat(fields[0]).value_or(0);
      const double occurs = ReadFloat(fields[1]).value_or(0);
      // With remember 3, finds count while recalled is 0, 1 or 2. At 3 the row adds nothing to the
      // attack side, and at 4 the counts are reset. The row that causes the reset is not counted
      // as an attack itself, but a further row of the same pass can be, as recalled is 0 by then.
      if (result > 0 && recalled < remember) {
        found += fields[2];
        marks += std::string(fields[4]) + ";";
        found_now = true;
      } else if (recalled > remember) {
        // The remembered windows are over: the attack counts start again.
        found_now = false;
        recalled = 0;
        attacks = windows = 0;
      }
      // Patterns are gathered whatever the remembered span says. A row that passed the test above
      // as well adds its texts and marks twice; JoinDistinct folds them later.
      if (occurs > 0) {
        found += fields[2];
        marks += std::string(fields[4]) + ";";
        patterns += occurs;
      }
      // The length is tested before adding, so the list can pass 500 characters by one item.
      if (items.size() < 500) items += std::string(fields[3]) + ";";
    }
  }
  // Both counters move once per pass, not per row, and only when the streams moved, so repeating a
  // call on unchanged streams uses up no windows. The loop above has compared recalled as it stood
  // before this pass.
  if (settings.new_data) {
    ++counter;
    ++recalled;
  }
  if (marks.empty()) marks = "na";
  // A pass adds at most one attack window, however many of its rows had finds.
  if (found_now) {
    ++windows;
    ++attacks;
  }
  const std::string windowstext = NoDecimals(windows);
  std::string patternstext = NoDecimals(patterns);
  // Without a remember count (or, below, a pattern threshold) the score is
  // 0, and its text says so: an empty one left blanks in the comment.
  const double attack = remember != 0 ? windows / static_cast<double>(remember) : 0;
  const std::string attacktext = TwoDecimals(attack);

  std::optional<ScoreRecord> scored;
  if (!found.empty()) {
    items = JoinDistinct(items, ";");
    found = JoinDistinct(found, "]]");
    // Pieces minus one, because the list ends in its separator: "a]]b]]" splits into three pieces
    // and holds two texts. This count replaces the running sum of patterns in the saved state as
    // well.
    const int64_t distinct = static_cast<int64_t>(SplitAt(found, "]]").size()) - 1;
    patternstext = std::to_string(distinct);
    marks = JoinDistinct(marks, ";");
    const int64_t threshold = settings.patternwindowthreshold;
    const double pattern = threshold != 0 ? static_cast<double>(distinct) / static_cast<double>(threshold) : 0;
    const std::string patterntext = TwoDecimals(pattern);
    // With 1 attack window of 4 remembered, the attack score is 0.25; with 4 distinct texts and a
    // threshold of 4, the pattern score is 1. The RTMS score is 0.25 * (1 + 1) = 0.5, which is
    // Medium with the attack below the pattern. Without attack windows the score is 0 whatever the
    // pattern.
    const std::string rtmstext = TwoDecimals(attack * (pattern + 1));
    // Levels follow the scores as the message shows them (two decimals).
    const Assessment assessment = computeqztcomment(
        ReadFloat(rtmstext).value_or(0), rtmstext, attacktext, patterntext,
        ReadFloat(attacktext).value_or(0), ReadFloat(patterntext).value_or(0), counter);

    record.entitytopic = settings.entitytopic;
    record.topic = settings.rtmsstream;
    record.searchtext = found;
    record.mascore = attacktext;
    record.mpsscore = patterntext;
    record.rtmsscore = rtmstext;
    record.numaswindows = windowstext;
    record.numpswindows = std::to_string(distinct);
    record.remthresh = std::to_string(remember);
    record.patthresh = std::to_string(threshold);
    record.filename = rowsfile;
    record.comment = assessment.comment;
    record.activitylevel = assessment.level;
    record.partitionoffset = marks;
    record.searchdash = items;
    record.bufhash = bufhash;
    record.timain = counter;
    record.ti2main = recalled;
    scored = std::move(record);
  }
  (void)writeoutlast(statefile, windowstext, patternstext, TwoDecimals(attacks), found, items,
                     counter, recalled);
  // The rows are emptied after the state is written, so a stop between the two leaves rows to be
  // read again instead of dropping them. Rows left here would be scored a second time in the next
  // pass. This also runs when there is no record, since the counters have moved all the same.
  if (::truncate(rowsfile.c_str(), 0) != 0) {
    log::Error("computescores Cannot empty file " + rowsfile);
  }
  return scored;
}

Scoring computescores(const std::vector<WrittenFile>& written, const ScoreSettings& settings,
                      size_t workers) {
  log::Info("computescores");
  std::vector<const WrittenFile*> searches;
  std::unordered_set<std::string_view> seen;
  for (const WrittenFile& file : written) {
    // Several rows can go to one rows file. Scoring it once keeps two workers from rewriting the
    // same state. The views in seen point into written, which outlives them.
    if (seen.insert(file.fname).second) searches.push_back(&file);
  }
  std::vector<std::optional<ScoreRecord>> scored(searches.size());
  std::atomic<bool> limit_reached{false};
  algoutils::ParallelFor(searches.size(), workers, [&](size_t i) {
    bool reached = false;
    scored[i] = ScoreSearch(searches[i]->fname, searches[i]->bufhash, settings, reached);
    if (reached) limit_reached.store(true);
  });

  Scoring scoring;
  scoring.limit_reached = limit_reached.load();
  // Done after all searches are scored, so their records are still returned. One search at its
  // limit resets the others in the folder too, even those far below it.
  if (scoring.limit_reached) {
    // The folder stays; every search starts again from a missing state.
    namespace fs = std::filesystem;
    std::error_code ec;
    bool failed = false;
    for (fs::directory_iterator it(settings.folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code one;
      // A remove that returns false without an error means the file was already gone, which is no
      // failure. Subfolders are left alone.
      if (!it->is_directory(one)) failed |= !fs::remove(it->path(), one) && one;
    }
    failed |= static_cast<bool>(ec);
    if (failed && log::InfoEnabled()) {
      log::Warn("computescores cannot truncate files in folder " + settings.folder);
    }
    scoring.folder_cleared = !failed;
  }
  for (auto& record : scored) {
    if (record) scoring.records.push_back(std::move(*record));
  }
  return scoring;
}

}  // namespace zento::textsearch
