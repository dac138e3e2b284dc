/*
 * Labels the rows of a dataset 1 or 0 from bounds on its variables, then adds drawn rows so that
 * both labels are well represented. The logic text is first parsed into a table of lower-case
 * keys, which is looked up by each entry's name. A row gets 1 when all bounded variables lie
 * inside their bounds; the labels replace the values of the first entry in the aligned list.
 * Synthetic rows are added last because their number depends on the labels. The document is edited
 * in place as parsed JSON and written out at the end.
 */
#include "zento/training/logistic.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <optional>

#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/listhelpers.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/repeats.h"
#include "algoutils/textsplit.h"
#include "zento/training/datasetargs.h"
#include "zento/training/rawjson.h"
#include "zento/training/trainingerror.h"

namespace zento::training {
namespace {

namespace log = algoutils::log;
using algoutils::Error;

// Marks an open side in the table. ParseProcessLogic stores these texts and LookupBounds compares
// them as text, so the two must keep the same spelling.
constexpr std::string_view kOpenLow = "-99999";
constexpr std::string_view kOpenHigh = "99999";
constexpr int64_t kExtraRows = 150;

// Lines follow the debug setting the caller passes (its ZENTODEBUG).
struct Lines {
  // Any value but "0", even an empty one, turns the information lines on; the line for each tested
  // value needs "1" or "2".
  std::string_view debug;
  bool info() const { return debug != "0"; }
  bool detail() const { return debug == "1" || debug == "2"; }
};

struct VariableBounds {
  std::optional<double> lower;  // nullopt: open
  std::optional<double> upper;
  std::string lower_text;
  std::string upper_text;
};

std::string TableValue(const BoundsTable& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

// The bounds of a variable; nullopt when it has none. A bound that is not a
// number would label rows as if it were 0, so it is an error.
algoutils::Result<std::optional<VariableBounds>> LookupBounds(const BoundsTable& table,
                                                              std::string_view name) {
  // Keys in the table are lower-case, so the entry name must be too. The name has to carry its own
  // topic prefix: bounds for topic id 5 are found by an entry named "TopicId5_Voltage", not
  // "Voltage".
  const std::string base = algoutils::ToLower(name);
  VariableBounds b;
  b.lower_text = std::string(algoutils::TrimBlanks(TableValue(table, base + "_low")));
  b.upper_text = std::string(algoutils::TrimBlanks(TableValue(table, base + "_high")));
  // One missing side means no bounds at all; an open side is present as its marker text.
  if (b.lower_text.empty() || b.upper_text.empty()) return std::optional<VariableBounds>();
  // The tuples hold pointers, so the parsed number lands in b itself. An open side is skipped and
  // its bound stays nullopt.
  for (auto [text, open, bound] : {std::tuple{&b.lower_text, kOpenLow, &b.lower},
                                   std::tuple{&b.upper_text, kOpenHigh, &b.upper}}) {
    if (*text == open) continue;
    auto value = algoutils::ReadFloat(*text);
    if (!value) {
      return Error{TrainingErrc::kBadProcessLogic, "ERROR:The process logic bound \"" + algoutils::Excerpt(*text) + "\" of " + algoutils::Excerpt(name) +
                   " is not a number"};
    }
    *bound = *value;
  }
  return std::optional<VariableBounds>(std::move(b));
}

// Both ends belong to the range: with 10 and 20, the values 10 and 20 pass and 20.5 does not. An
// open side passes anything.
bool Inside(const VariableBounds& b, double v) {
  return (!b.lower || *b.lower <= v) && (!b.upper || v <= *b.upper);
}

// Whatever is not a number counts as 0 instead of being dropped, which keeps the later values at
// their row positions.
double ValueOf(const RawJson& item) {
  if (item.kind() != RawJson::Kind::kNumber && item.kind() != RawJson::Kind::kString) return 0;
  return algoutils::ReadFloat(item.text()).value_or(0);
}

std::vector<double> EntryValues(const RawJson& entry) {
  std::vector<double> out;
  if (const RawJson* values = entry.Find("Values"); values != nullptr && values->is_array()) {
    out.reserve(values->items().size());
    for (const RawJson& item : values->items()) out.push_back(ValueOf(item));
  }
  return out;
}

// The dependent's entry has no such member and gives an empty name, which keeps it out of the
// variable count.
std::string EntryName(const RawJson& entry) {
  const RawJson* name = entry.Find("Independentvariable");
  return name != nullptr && name->kind() == RawJson::Kind::kString ? name->text() : std::string();
}

// The "TrainingData" lists of the datasets under the member.
std::vector<RawJson*> TrainingLists(RawJson& doc, std::string_view member) {
  std::vector<RawJson*> out;
  RawJson* datasets = doc.Find(member);
  if (datasets == nullptr || !datasets->is_array()) return out;
  for (RawJson& dataset : datasets->items()) {
    RawJson* list = dataset.is_object() ? dataset.Find("TrainingData") : nullptr;
    if (list != nullptr && list->is_array()) out.push_back(list);
  }
  return out;
}

// Sets the row count together with the values, so the two cannot drift apart.
void SetValues(RawJson& entry, const std::vector<std::string>& texts) {
  RawJson values = RawJson::Array();
  values.items().reserve(texts.size());
  for (const std::string& t : texts) values.items().push_back(RawJson::Number(t));
  entry.Set("Values", std::move(values));
  entry.Set("rows", RawJson::Number(std::to_string(texts.size())));
}

void SetLabels(RawJson& entry, const std::vector<int64_t>& labels) {
  std::vector<std::string> texts;
  texts.reserve(labels.size());
  for (int64_t l : labels) texts.push_back(std::to_string(l));
  SetValues(entry, texts);
}

std::string LabelsLine(const std::vector<int64_t>& labels) {
  std::string out = "[";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(labels[i]);
  }
  return out + "] Size=" + std::to_string(labels.size());
}

struct Range {
  double lo = 0;
  double hi = 0;
  // Works for reversed ends as well. The clamp turns an infinite result into the largest finite
  // double, which can still be written as a JSON number.
  double Draw(double u) const {
    return std::clamp(lo + u * (hi - lo), -DBL_MAX, DBL_MAX);
  }
  // The ends may be reversed: a lower bound of -10 gives 0.5 and 0.8 of it, that is -5 and -8.
  // Comparing lo and hi directly would then test the wrong end.
  double Least() const { return std::min(lo, hi); }
  double Most() const { return std::max(lo, hi); }
};

// At least 1, so that a bound at or near 0 still gives a range with some width.
double Spread(double bound) { return std::max(std::fabs(bound), 1.0); }

// Where the synthetic values of the rows labelled 1 and 0 are drawn. The
// ranges of the table below would put some rows on the wrong side of a bound
// (a bound at or below 0, a maximum under the lower bound); those draw 1-rows
// within the bounds, and 0-rows just outside the lower bound, or outside the
// upper one when the lower side is open.
std::pair<Range, Range> SyntheticRanges(const VariableBounds& b, double min, double max) {
  Range one;
  Range zero;
  if (b.lower && b.upper) {
    one = {*b.lower, *b.upper};
    // With bounds 10 and 20 the 0-rows come from 5 to 8. With -10 and 10 the same factors give -5
    // and -8, which lie inside the bounds, so the check below replaces them with -20 to -12.
    zero = {0.5 * *b.lower, 0.8 * *b.lower};
  } else if (b.upper) {
    one = {min, *b.upper};
    zero = {1.2 * *b.upper, 1.5 * *b.upper};
  } else if (b.lower) {
    // A lower bound of 10 and a maximum of 30 give 10 to 45.
    one = {*b.lower, 1.5 * *b.lower + max};
    zero = {0.5 * *b.lower, 0.8 * *b.lower};
  } else {
    return {{min, max}, {0.5 * min, 0.8 * min}};  // no bound to keep to
  }
  const bool one_agrees = (!b.lower || one.Least() >= *b.lower) && (!b.upper || one.Most() <= *b.upper);
  if (!one_agrees) {
    if (b.lower && b.upper) {
      one = {*b.lower, *b.upper};
    } else if (b.upper) {
      // For example, an upper bound of 20 with a minimum of 25 would start above the bound, so 0
      // to 20 is used instead.
      one = {*b.upper - Spread(*b.upper), *b.upper};
    } else {
      one = {*b.lower, *b.lower + Spread(*b.lower)};
    }
  }
  // Being outside one bound is enough for label 0, hence the "or". Both ends of the range must lie
  // on that outer side.
  const bool zero_agrees = (b.lower && zero.Most() < *b.lower) || (b.upper && zero.Least() > *b.upper);
  if (!zero_agrees) {
    if (b.lower) {
      const double d = Spread(*b.lower);
      zero = {*b.lower - d, *b.lower - 0.2 * d};
    } else {
      const double d = Spread(*b.upper);
      zero = {*b.upper + 0.2 * d, *b.upper + d};
    }
  }
  return {one, zero};
}

// Takes the labels by value because it extends them. It works on the first aligned dataset and
// expects one value per label in each independent entry. Equal numbers of ones and zeros leave the
// document untouched.
algoutils::Status AddSynthetic(const BoundsTable& table, RawJson& doc, std::vector<int64_t> labels) {
  const auto ones = static_cast<int64_t>(std::count(labels.begin(), labels.end(), 1));
  const auto zeros = static_cast<int64_t>(labels.size()) - ones;
  if (ones == zeros) return {};
  // The minority gets the majority's count plus 150, the majority 150.
  const int64_t add_ones = ones > zeros ? kExtraRows : zeros + kExtraRows;
  // 90 ones and 10 zeros get 150 more ones and 240 more zeros, ending at 240 and 250.
  const int64_t add_zeros = ones > zeros ? ones + kExtraRows : kExtraRows;

  std::vector<RawJson*> lists = TrainingLists(doc, "RowsAlignedData");
  if (lists.empty() || lists[0]->items().empty()) return Error{TrainingErrc::kMissingVariables, "ERROR:Training dataset is empty"};
  std::vector<RawJson>& entries = lists[0]->items();
  std::vector<std::vector<double>> columns(entries.size());
  // Starts at 1 because the first entry is the dependent, whose values are rewritten from the
  // labels below.
  for (size_t p = 1; p < entries.size(); ++p) {
    columns[p] = EntryValues(entries[p]);
    if (columns[p].size() != labels.size()) {
      return Error{TrainingErrc::kUnequalRows, "ERROR:Variable " + EntryName(entries[p]) + " holds " +
                   std::to_string(columns[p].size()) + " values for " +
                   std::to_string(labels.size()) + " labels"};
    }
    auto bounds = LookupBounds(table, EntryName(entries[p]));
    if (!bounds.ok()) return bounds.error();
    std::vector<double>& values = columns[p];
    if (!bounds->has_value()) {
      // A variable without bounds has no say in the label; zeros fill its added rows so that the
      // columns stay equally long.
      values.insert(values.end(), static_cast<size_t>(add_ones + add_zeros), 0.0);
      continue;
    }
    const double min = values.empty() ? -999 : *std::min_element(values.begin(), values.end());
    const double max = values.empty() ? -999 : *std::max_element(values.begin(), values.end());
    // Named, not a structured binding: clang 14 cannot capture one in a lambda.
    const auto ranges = SyntheticRanges(**bounds, min, max);
    const auto& one = ranges.first;
    const auto& zero = ranges.second;
    algoutils::ProcessRandom().With([&](std::mt19937_64& gen) {
      // Values for the 1-rows go in first and those for the 0-rows second. The labels appended
      // after the loop follow the same order; swapping either one would pair drawn values with the
      // wrong label.
      for (int64_t k = 0; k < add_ones; ++k) values.push_back(one.Draw(algoutils::Uniform01(gen)));
      for (int64_t k = 0; k < add_zeros; ++k) values.push_back(zero.Draw(algoutils::Uniform01(gen)));
    });
  }
  labels.insert(labels.end(), static_cast<size_t>(add_ones), 1);
  labels.insert(labels.end(), static_cast<size_t>(add_zeros), 0);

  // Labels and values move together, so every row stays whole.
  std::vector<int64_t> order(labels.size());
  // Starts as the row numbers 0, 1, 2 and so on, and is shuffled once. Using this one order for
  // all columns is what keeps a row together.
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
  algoutils::ShuffleSlice(order);
  // Copies a list in the shuffled order: with order 2, 0, 1 the list a, b, c becomes c, a, b. It
  // is generic because labels are integers and columns are doubles.
  auto reorder = [&order](const auto& list) {
    std::remove_cvref_t<decltype(list)> out;
    out.reserve(order.size());
    for (int64_t i : order) out.push_back(list[static_cast<size_t>(i)]);
    return out;
  };
  SetLabels(entries[0], reorder(labels));
  for (size_t p = 1; p < entries.size(); ++p) {
    std::vector<std::string> texts;
    texts.reserve(order.size());
    for (double v : reorder(columns[p])) texts.push_back(algoutils::FormatShortest(v));
    SetValues(entries[p], texts);
  }
  return {};
}

algoutils::Result<RawJson> ParseDocument(std::string_view document) {
  auto doc = RawJson::Parse(document);
  if (!doc.ok() || !doc->is_object()) {
    return Error{TrainingErrc::kNotJson, "ERROR:Cannot parse training data: the document is not a JSON object"};
  }
  return doc;
}

}  // namespace

// For topic id 5, "Voltage=10,n:classification_name=Fail" gives topicid5_voltage_low "10",
// topicid5_voltage_high "99999" and classification_name "fail". A topic id of -999 adds no prefix.
// Items without exactly one "=" are skipped, and a variable given twice keeps its later bounds.
BoundsTable ParseProcessLogic(std::string_view logisticlogic, int64_t topicid) {
  log::Info("formatforlogistic Logisticlogs:" + algoutils::Excerpt(logisticlogic));
  BoundsTable table;
  const std::string prefix = topicid == -999 ? "" : "topicid" + std::to_string(topicid) + "_";
  for (std::string_view item : algoutils::SplitText(algoutils::TrimBlanks(logisticlogic), ':')) {
    auto parts = algoutils::SplitText(item, '=');
    if (parts.size() != 2) continue;
    const std::string name = algoutils::ToLower(algoutils::TrimBlanks(parts[0]));
    const std::string value = algoutils::ToLower(parts[1]);
    auto bounds = algoutils::SplitText(value, ',');
    // Anything but a pair is stored whole under its plain name, without the topic prefix. The
    // class name is singled out because it may itself contain a comma.
    if (bounds.size() != 2 || name == "classification_name") {
      table[name] = std::string(algoutils::TrimBlanks(value));
      continue;
    }
    const std::string_view low = algoutils::TrimBlanks(bounds[0]);
    const std::string_view high = algoutils::TrimBlanks(bounds[1]);
    if (low == "-n" && high == "n") continue;  // not used for labelling
    // "-n" is open only as the low side and "n" only as the high side. In the other position they
    // are stored as they are, and LookupBounds later reports them as not a number.
    table[prefix + name + "_low"] = low == "-n" ? std::string(kOpenLow) : std::string(low);
    table[prefix + name + "_high"] = high == "n" ? std::string(kOpenHigh) : std::string(high);
  }
  return table;
}

algoutils::Result<LogisticDataset> formatforlogistic(
    std::string_view trainingdata, std::string_view logisticlogic, int64_t topicid,
    std::string_view debug, const std::vector<std::string>& totalindependents) {
  return parselogisticfortraining(ParseProcessLogic(logisticlogic, topicid), trainingdata, debug,
                                  topicid, totalindependents);
}

// Bad JSON, a bad bound or unequal row counts end in an error. A dataset without bounded
// variables, or with an unexpected number of independents, is instead returned unlabelled with 0
// as the second result; 1 means labels were written.
algoutils::Result<LogisticDataset> parselogisticfortraining(
    const BoundsTable& bounds, std::string_view document, std::string_view debug,
    int64_t topicid, const std::vector<std::string>& totalindependents) {
  const Lines lines{debug};
  const std::string op = "parselogisticfortraining ";
  if (lines.info()) {
    log::InfoAlways(op + "Here is map=");
    for (const auto& [key, value] : bounds) log::Plain(value + " " + key);
  }
  auto parsed = ParseDocument(document);
  if (!parsed.ok()) return parsed.error();
  RawJson& doc = *parsed;

  for (const auto& [key, value] : bounds) {
    // Compared without regard to case because a caller can pass its own table, not just one from
    // ParseProcessLogic.
    if (algoutils::ToLower(key) != "classification_name") continue;
    for (std::string_view member : {"OriginalData", "RowsAlignedData"}) {
      for (RawJson* list : TrainingLists(doc, member)) {
        for (RawJson& entry : list->items()) {
          RawJson* name = entry.is_object() ? entry.Find("Dependentvariable") : nullptr;
          if (name != nullptr && name->text() == kPlaceholder) *name = RawJson::String(value);
        }
      }
    }
  }

  // One list for each bounded variable, holding 1 where the row's value is inside and 0 where it
  // is not.
  std::vector<std::vector<int64_t>> flags;
  size_t counted = 0;
  for (RawJson* list : TrainingLists(doc, "RowsAlignedData")) {
    for (const RawJson& entry : list->items()) {
      const std::string name = EntryName(entry);
      // Counts variables without bounds too, since the total is compared with all independents of
      // the user's model.
      if (!name.empty()) ++counted;
      auto found = LookupBounds(bounds, name);
      if (!found.ok()) return found.error();
      if (!found->has_value()) continue;
      const VariableBounds& b = **found;
      std::vector<int64_t>& entry_flags = flags.emplace_back();
      for (double v : EntryValues(entry)) {
        entry_flags.push_back(Inside(b, v) ? 1 : 0);
        if (lines.detail() && log::DebugEnabled()) {
          char text[96];
          std::snprintf(text, sizeof text, "Test Value=%.2f to see if between ", v);
          log::Debug(op + text + (b.lower ? b.lower_text : "no lowerbound") + " and " +
                     (b.upper ? b.upper_text : "no upperbound"));
        }
      }
    }
  }
  if (flags.empty()) {
    algoutils::ReportError(op + "Training dataset is empty");
    return LogisticDataset{doc.Dump(), 0};
  }
  if (counted != totalindependents.size()) {
    log::Warn(op + "Independent variable count does not match user model Data Count=" +
              std::to_string(counted) +
              " User model count=" + std::to_string(totalindependents.size()));
    return LogisticDataset{doc.Dump(), 0};
  }
  const size_t rows = flags[0].size();
  for (const auto& f : flags) {
    if (f.size() != rows) {
      return Error{TrainingErrc::kUnequalRows, "ERROR:The bounded variables hold unequal numbers of rows (" +
                   std::to_string(rows) + " and " + std::to_string(f.size()) + ")"};
    }
  }
  // Starts at 1 and is combined with "and", so one failing variable is enough for 0: flags 1,1,0
  // and 1,0,0 give 1,0,0.
  std::vector<int64_t> labels(rows, 1);
  for (const auto& f : flags) {
    for (size_t i = 0; i < rows; ++i) labels[i] = labels[i] & f[i];
  }

  const algoutils::ChangeCount distinct = algoutils::CountDistinctvalsInt(labels);
  if (distinct.changes > 0) {
    if (lines.info()) {
      log::InfoAlways(op + "Here is the Dependent variable=");
      log::Plain(LabelsLine(labels));
      algoutils::SendToLogStream(
          log::InfoAlways(op + "Topicid=" + std::to_string(topicid) + ":" + distinct.shares));
    }
  } else {
    // Not an error, because the synthetic rows bring in the other label: 30 rows all labelled 1
    // gain 150 ones and 180 zeros.
    log::Warn(op + "There are no distinct values in the dependent variables=");
    log::Plain(LabelsLine(labels));
  }
  RawJson& dependent = TrainingLists(doc, "RowsAlignedData")[0]->items()[0];
  // Needed even though AddSynthetic writes labels as well: with equally many ones and zeros it
  // returns early, and these are the labels that stay in the document.
  SetLabels(dependent, labels);
  if (auto added = AddSynthetic(bounds, doc, labels); !added.ok()) return added.error();
  return LogisticDataset{doc.Dump(), 1};
}

// For labels that are already known. With equal numbers of ones and zeros, the dependent entry
// keeps the values it came with, since the labels passed in are not written.
algoutils::Result<std::string> addSyntheticData(const BoundsTable& bounds,
                                                std::string_view document,
                                                const std::vector<int64_t>& labels) {
  auto parsed = ParseDocument(document);
  if (!parsed.ok()) return parsed.error();
  if (auto added = AddSynthetic(bounds, *parsed, labels); !added.ok()) return added.error();
  return parsed->Dump();
}

}  // namespace zento::training
