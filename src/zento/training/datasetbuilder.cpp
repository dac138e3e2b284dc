/*
 * Turns the sub-stream records of one topic id into training dataset text, with one shared routine
 * serving both record layouts. Build parses the input, scans it for the dependent and then for
 * each independent name, and collects what reads as a number. Padding and log transforms are
 * applied before an entry is written, so the row counts describe the finished lists in the plain
 * layout. Those counts then decide, in this order, whether variables are missing, whether enough
 * rows remain and whether a realigned list must be added.
 */
#include "zento/training/datasetbuilder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algoutils/excerpt.h"
#include "algoutils/listhelpers.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "datasets/snapshotwalk.h"
#include "zento/training/datasettext.h"
#include "zento/training/realign.h"
#include "zento/training/trainingerror.h"

namespace zento::training {
namespace {

namespace log = algoutils::log;
using algoutils::Error;

// Both sides stay untransformed unless ReadTransform recognises the type.
struct LogSwitches {
  bool dependent = false;
  bool independent = false;
};

// "log-log" transforms both sides, "log-x" the dependent, "x-log" the
// independents; anything but exactly two parts transforms nothing.
LogSwitches ReadTransform(std::string_view transformtype) {
  // Lower-casing first makes "LOG-Lin" read like "log-lin", which gives {true, false}. A bare
  // "log" has one part and leaves both switches off.
  const std::string lower = algoutils::ToLower(transformtype);
  auto parts = algoutils::SplitText(lower, '-');
  if (parts.size() != 2) return {};
  return {parts[0] == "log", parts[1] == "log"};
}

// The configured MAXTRAININGROWS as a number; 0 (no padding) when unset.
int64_t MaxTrainingRows() {
  // Text that is not a number also gives 0. No list is shorter than 0, so Pad then returns at
  // once.
  return algoutils::ReadInt(algoutils::settings().MAXTRAININGROWS).value_or(0);
}

// Pads a short list around its mean to maxrows + 1 values.
void Pad(std::vector<double>& values, int64_t maxrows) {
  const auto n = static_cast<int64_t>(values.size());
  if (n >= maxrows) return;
  // One more than the gap is requested: 4 values with maxrows 10 get 7 more and end at 11, while a
  // list of exactly 10 stays at 10. Padded variables can therefore still differ in length and need
  // realigning.
  algoutils::Randomnormals(values, maxrows - n + 1);
  // A mean near the largest double can overflow; such draws never reach JSON.
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
}

std::string SixDecimalList(const std::vector<double>& values) {
  std::string out;
  // Twelve characters a value is a size estimate to save reallocations; longer numbers still fit
  // because the string grows.
  out.reserve(values.size() * 12);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    AppendSixDecimals(out, values[i]);
  }
  return out;
}

std::string JoinTexts(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += texts[i];
  }
  return out;
}

// Searches for the first pair of neighbours that differ. An empty or one-value list has no such
// pair and counts as all the same, so an array dataset with a single dependent number is refused.
bool AllTheSame(const std::vector<double>& values) {
  return std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>()) == values.end();
}

// The numbers among a variable's value texts.
struct Kept {
  std::vector<double> values;
  // Stays empty in the plain layout, where Build passes keep_text as false. Otherwise it runs
  // parallel to the values, one text for each number.
  std::vector<std::string> texts;  // as JSON numbers, for the array layout
  void Add(std::string_view text, double value, bool keep_text) {
    values.push_back(value);
    if (keep_text) texts.push_back(NumberText(text));
  }
};

// A variable entry's values and counts once padded and transformed.
struct Written {
  std::string values;
  int64_t rows = 0;
};

// Returns an error as soon as a check fails, so the order of the checks decides which message a
// caller sees when several things are wrong: unreadable input, constant dependent values, missing
// variables, too few rows.
algoutils::Result<TrainingDataset> Build(std::string_view myjson, const DatasetArgs& a,
                                         datasets::RecordLayout layout) {
  const bool plain = layout == datasets::RecordLayout::kPlain;
  const bool logistic = a.islogistic != 0;
  const std::string op = plain ? "parsejsonfortraining" : "parsejsonfortrainingarray";
  log::Info(op);
  auto walk = datasets::SnapshotWalk::Parse(myjson);
  if (!walk.ok()) {
    algoutils::ReportError(op + " Cannot parse JSON=");
    log::Plain(myjson);
    return Error{TrainingErrc::kNotJson, "ERROR:Cannot parse json. Check if its a valid JSON."};
  }
  if (log::DebugEnabled()) {
    log::Debug(op +
               " MAIN JSON OBJECT TO BUILD QZT TRAINING DATASET: Contains Dependent and "
               "Independent variables in this JSON. Consuming from=" +
               a.consumefrom + " Topicid=" + std::to_string(a.topicid) +
               " Partition=" + std::to_string(a.partition));
    log::Plain(myjson);
  }
  const LogSwitches transform = ReadTransform(a.transformtype);
  const int64_t maxrows = MaxTrainingRows();

  // The dependent is read from every stream object of every snapshot.
  Kept dependent;
  // Counts each record the scan reports, whether or not its text is a number, so it can exceed the
  // size of the kept list.
  int64_t dependent_records = 0;
  walk->ForEachValue(a.dependentvariable, layout, [&](std::string_view text, bool matched) {
    ++dependent_records;
    if (auto v = algoutils::ReadFloat(text)) {
      dependent.Add(text, *v, !plain);
    } else if (!plain && matched) {
      log::Warn(op + " - Dependentvariable String detected in topic: " + algoutils::Excerpt(a.dependentvariable) +
                " - with value:" + algoutils::Excerpt(text));
    }
  });
  const bool dependent_found = !dependent.values.empty();
  Written dep{"", 0};
  int64_t dependent_count = dependent_records;
  if (dependent_found) {
    std::vector<double> final_values = dependent.values;
    if (plain) Pad(final_values, maxrows);
    // The log comes after the padding, so drawn values are transformed together with the values
    // that were read.
    if (transform.dependent) final_values = algoutils::Dolog(final_values);
    // Array values that were not transformed keep the text they were read with. A log result has
    // no source text, so it is written with six decimals.
    dep.values = plain || transform.dependent ? SixDecimalList(final_values)
                                              : JoinTexts(dependent.texts);
    // Plain rows are the values written, padding included; array rows are the records visited.
    dependent_count = plain ? static_cast<int64_t>(final_values.size()) : dependent_records;
    dep.rows = dependent_count;
    // Judges the padded and transformed values, and ends the build before any independent is
    // scanned.
    if (AllTheSame(final_values)) return Error{TrainingErrc::kAllTheSame, "ERROR:Dependent values are all the same"};
  }

  log::Info(op + " - Reading JSON objects in topic");
  std::string identifier;
  std::string entries;
  // The first position belongs to the dependent; each independent found adds one count behind it.
  // The logistic limit below relies on that order.
  std::vector<int64_t> counts{dependent_count};
  int64_t named = 0;
  int64_t found = 0;
  for (std::string_view name : algoutils::SplitText(a.independentvariables, ',')) {
    ++named;
    Kept kept;
    walk->ForEachFirstFound(
        name, layout,
        [&](std::string_view text, bool matched) {
          if (auto v = algoutils::ReadFloat(text)) {
            kept.Add(text, *v, !plain);
          } else if (matched) {
            log::Warn(op + " - String detected in topic: " + algoutils::Excerpt(name) +
                      " - with value:" + algoutils::Excerpt(text));
          }
        },
        &identifier);
    // A variable without a single number gets neither an entry nor a count. It shows up later as
    // found being smaller than named.
    if (kept.values.empty()) continue;
    Written w;
    if (plain) {
      std::vector<double> final_values = std::move(kept.values);
      // Logistic independents stay unpadded: labels are worked out from these values row by row,
      // so drawn values would be labelled like measured ones.
      if (!logistic) Pad(final_values, maxrows);
      if (transform.independent) final_values = algoutils::Dolog(final_values);
      w = {SixDecimalList(final_values), static_cast<int64_t>(final_values.size())};
    } else {
      w.rows = static_cast<int64_t>(kept.values.size());
      w.values = transform.independent ? SixDecimalList(algoutils::Dolog(kept.values))
                                       : JoinTexts(kept.texts);
    }
    entries += ',';
    AppendEntry(entries, false, name, w.rows, w.values);
    counts.push_back(w.rows);
    ++found;
  }

  std::string list;
  list.reserve(dep.values.size() + entries.size() + 256);
  const DatasetHead head{a.consumer, a.producer, a.hostport};
  OpenDatasetList(list, head, &a.topicid);
  // The dependent's entry goes first, and is written even when nothing was found, with 0 rows and
  // an empty list. Logistic labelling overwrites the first entry of the aligned list, so moving
  // this one behind the independents would make it replace a variable.
  AppendEntry(list, true, a.dependentvariable, dep.rows, dep.values);
  list += entries;
  CloseDatasetList(list);
  log::Info(op + " dependentcount= " + (dependent_found ? "1" : "0"));
  log::Info(op + " independentvariablecount= " + std::to_string(found) +
            " , Count needed= " + std::to_string(named));
  // Logged before the checks below, so the list can be seen even when the build ends in an error.
  if (log::DebugEnabled()) {
    log::Debug(op + " ZENTODEBUG=" + algoutils::settings().ZENTODEBUG);
    log::Plain(list);
  }

  // A check line that warns in the plain layout is an INFO line in the array layout.
  auto check_line = [&](const std::string& text) {
    if (plain) {
      if (log::InfoEnabled()) log::Warn(op + " " + text);
    } else {
      log::Info(op + " " + text);
    }
  };
  if (logistic) {
    // The plain layout needs every named independent, while the array layout accepts a logistic
    // dataset as soon as one was found. At least one count after the dependent's is thus certain,
    // which the minimum taken below depends on.
    if (found == 0 || (plain && found < named)) {
      check_line("- Independent variable(s) not found for logistic model");
      return Error{TrainingErrc::kMissingVariables, plain ? "ERROR:Independent variable(s) are missing or count of independent "
                           "variables does not match count in the data stream"
                         : "ERROR:Independent variable(s) are missing"};
    }
  } else if (!dependent_found || found < named) {
    check_line("- Dependent variable not found, or independent variables are missing");
    return Error{TrainingErrc::kMissingVariables, "ERROR:Dependent variable not found, or independent variables are missing"};
  }

  log::Info(op + " - Reading Re-aligning rows");
  const auto [lowest, highest] = std::minmax_element(counts.begin(), counts.end());
  const bool unequal = *lowest != *highest;
  // A logistic dataset aligns on its independents: the placeholder counts
  // nothing in the plain layout and every envelope in the array layout.
  const int64_t limit = logistic ? *std::min_element(counts.begin() + 1, counts.end()) : *lowest;
  log::Info(op + " - Checking minimum rows");
  const int64_t least = plain ? 5 : 10;
  if (limit < least) {
    algoutils::ReportError(op + " Cannot parse training data: Minimum rows must be greater or equal to " +
                           std::to_string(least) + ".  Current rows=" + std::to_string(limit) +
                           ", Consume From Topic=" + a.consumefrom +
                           " Topicid=" + std::to_string(a.topicid));
    return Error{TrainingErrc::kTooFewRows, "ERROR:Cannot parse training data: Minimum rows must be greater than or equal to " +
                 std::to_string(least) + ",current rows=" + std::to_string(limit)};
  }
  log::Info(op + " - Checking minimum rows - GOOD. Consuming From Topic=" + a.consumefrom +
            " Topicid=" + std::to_string(a.topicid));

  TrainingDataset out;
  out.identifier = std::move(identifier);
  if (!unequal) {
    // The list is already bracketed JSON text, so it is embedded without quoting.
    out.document = "{\"RowsAlignedData\":" + list + "}";
  } else {
    log::Warn(op + " Rows not equal for machine learning - ZENTO will try to align.");
    // The unaligned list is kept beside the aligned one, which is built from the parsed input
    // again, with the limit as its row count.
    out.document = "{\"OriginalData\":" + list +
                   ",\"RowsAlignedData\":" + RealignedList(*walk, layout, a, limit) + "}";
    if (log::DebugEnabled()) {
      log::Debug(op + " Re-aligned JSON..uses lowest rows for alignment.");
      log::Plain(out.document);
    }
  }
  log::Info(op + " - Building dataset complete");
  return out;
}

}  // namespace

// Selects the layout with padding, six-decimal values and a minimum of 5 rows.
algoutils::Result<TrainingDataset> parsejsonfortraining(std::string_view myjson,
                                                        const DatasetArgs& args) {
  return Build(myjson, args, datasets::RecordLayout::kPlain);
}

// Selects the layout without padding, where texts are kept and at least 10 rows are needed.
algoutils::Result<TrainingDataset> parsejsonfortrainingarray(std::string_view myjson,
                                                             const DatasetArgs& args) {
  return Build(myjson, args, datasets::RecordLayout::kArray);
}

}  // namespace zento::training
