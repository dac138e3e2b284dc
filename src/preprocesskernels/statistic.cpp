/*
 * Computes the one statistic a preprocessing keyword names, over the values, value texts or times
 * of a stream window. ComputeStatistic lower-cases the keyword, RowOf finds the first table row
 * that fits it and the calling kernel, and the row's function does the work, mostly through the
 * algoutils and skorvel helpers. The result is ready text: numbers are printed with a fixed count
 * of decimals, and evidence such as repeated or extreme values goes along as tails of joined JSON
 * items. An empty result means no statistic for this window.
 */
#include "preprocesskernels/statistic.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <set>
#include <unordered_set>

#include "algoutils/aggregates.h"
#include "algoutils/cleandata.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/quartiles.h"
#include "algoutils/repeats.h"
#include "algoutils/similarity.h"
#include "algoutils/stats.h"
#include "algoutils/textsplit.h"
#include "skorvel/anomprob.h"

namespace preprocesskernels {

namespace au = algoutils;
namespace log = algoutils::log;

namespace {

constexpr double kNone = au::kCannotCompute;  // -999

// The values with a fixed count of decimals, joined by ",".
std::string JoinFixed(const std::vector<double>& values, int decimals) {
  // Values that are not finite are left out, since JSON has no text for them: 1, NaN, 2.5 with 3
  // decimals gives 1.000,2.500.
  std::string out;
  for (double v : values) {
    std::optional<std::string> text = Fixed(v, decimals);
    if (!text) continue;
    if (!out.empty()) out += ',';
    out += *text;
  }
  return out;
}

// Passes an empty `value` on as no statistic, so callers can hand over the result of Fixed
// unchecked.
std::optional<Statistic> Make(std::optional<std::string> value, std::string label) {
  if (!value) return std::nullopt;
  return Statistic{std::move(*value), std::move(label), {}, std::nullopt, false};
}

// A statistic that gives -999 when it cannot be computed.
std::optional<Statistic> Number(double result, int decimals, std::string label) {
  // A true result of exactly -999 is dropped as well. NaN equals nothing and gets past this test,
  // but Fixed then refuses it.
  if (result == kNone) return std::nullopt;
  return Make(Fixed(result, decimals), std::move(label));
}

std::string Whole(size_t n) { return std::to_string(n); }

// Lives for one ComputeStatistic call and only refers to the input and the keyword, so both must
// last while a row computes. suffix() cuts by position, not by where the word was found, and needs
// a keyword of at least 8 characters, which the kLongForm rows guarantee with their minimum of 9.
struct Context {
  const StatisticInput& in;
  KernelKind kind;
  std::string_view keyword;  // as the request wrote it
  std::string lower;
  const std::vector<double>& values() const { return in.window.values; }
  const std::vector<std::string>& texts() const { return in.window.value_texts; }
  // The keyword from its ninth character on, as written.
  std::string_view suffix() const { return keyword.substr(8); }
};

std::optional<Statistic> Diff(const Context& c, bool margin) {
  const StreamWindow& w = c.in.window;
  if (w.paired_times.empty()) return std::nullopt;
  // The helpers get a copy, so the window stays unchanged whatever they do to the times.
  std::vector<double> times = w.paired_times;
  au::WindowDiff d = margin ? au::FindDiffmargin(w.paired_values, times, c.in.range, c.in.range_stream)
                            : au::FindDiff(w.paired_values, times, c.in.range, c.in.range_stream);
  // Make and not Number: a difference of -999 is an ordinary result here.
  auto s = Make(Fixed(d.value, 3), margin ? "DiffMargin" : "Diff");
  if (!s) return s;
  auto newest = Fixed(d.newest, 3), oldest = Fixed(d.oldest, 3);
  if (!newest || !oldest) return std::nullopt;
  s->tails.push_back({"DiffRawData", *newest + "," + *oldest});
  return s;
}

// The tail lists the whole window, not only the values inside the range, and appears only for a
// probability above 0.
std::optional<Statistic> AnomalyProbability(const Context& c, double probability,
                                            std::string label) {
  auto s = Number(probability, 3, std::move(label));
  if (s && probability > 0) s->tails.push_back({"AnomalyData", JoinFixed(c.values(), 3)});
  return s;
}

// Reports a flag, 1 with the extreme values as tail or 0 without one, so a window with no outliers
// still makes a statistic; OutliersWithin makes none in that case.
std::optional<Statistic> Outliers(const Context& c) {
  au::Outliers o = au::Getoutliers(c.values(), c.in.range, c.in.range_stream);
  Statistic s{o.extreme.empty() ? "0" : "1", "Outliers", {}, std::nullopt, false};
  if (!o.extreme.empty()) s.tails.push_back({"AnomalyData", JoinFixed(o.extreme, 2)});
  return s;
}

std::optional<Statistic> OutliersWithin(const Context& c) {
  SuffixBounds b = ParseSuffixBounds(c.suffix());
  au::Outliers o = au::Getoutliersx(c.values(), c.in.range, c.in.range_stream, b.first, b.second);
  if (o.extreme.empty()) return std::nullopt;
  // The value is the mean of the extremes, 15.000 for 10 and 20; the return above keeps the
  // divisor from being 0.
  double sum = 0;
  for (double v : o.extreme) sum += v;
  auto s = Make(Fixed(sum / static_cast<double>(o.extreme.size()), 3),
                "Outliers" + std::string(c.suffix()));
  if (s) s->tails.push_back({"AnomalyData", JoinFixed(o.extreme, 2)});
  return s;
}

std::optional<Statistic> ConsistencyOf(const Context& c) {
  if (c.texts().empty()) return std::nullopt;
  au::ConsistencyResult r = au::Consistency(c.texts());
  Statistic s{std::to_string(r.consistent), "Consistency", {}, std::nullopt, false};
  if (!r.pairs.empty()) {
    std::string items;
    for (const std::string& t : r.pairs) {
      if (!items.empty()) items += ',';
      items += au::JsonQuote(au::cleanData(t));
    }
    s.tails.push_back({"AnomalyData", items});
  }
  return s;
}

std::optional<Statistic> Spikes(const Context& c) {
  au::SpikeResult r = au::ZScore(c.values());
  auto s = Number(r.spikes, 2, "SpikeDetect");
  // `tested` goes in as it comes, so it must already be comma-joined list items.
  if (s && r.spikes > 0) s->tails.push_back({"AnomalyData", r.tested});
  return s;
}

// Packs three numbers into one value, mean first: 10, 9.5 and 10.5 become
// 10.00000,9.50000,10.50000. Only the mean is tested for -999.
std::optional<Statistic> MeanInterval(const Context& c, double confidence, std::string label) {
  au::MeanInterval m = au::MeanCI(c.values(), confidence);
  if (m.mean == kNone) return std::nullopt;
  auto mean = Fixed(m.mean, 5), lower = Fixed(m.lower, 5), upper = Fixed(m.upper, 5);
  if (!mean || !lower || !upper) return std::nullopt;
  return Make(*mean + "," + *lower + "," + *upper, std::move(label));
}

std::optional<Statistic> DataAge(const Context& c) {
  std::vector<std::string_view> parts = au::SplitText(c.lower, '_');
  // dataage_-4_hour splits into dataage, -4 and hour; dataage_4 has only two parts and gives no
  // statistic, with a message only when info logging is on.
  if (parts.size() != 3) {
    if (log::InfoEnabled()) {
      log::Error(std::string(c.in.op) +
                 " Dataage processtype needs to be: dataage_[UTC offset number]_[time type: "
                 "millisecond,second,minute, or hour] " +
                 std::string(c.keyword) + " for Topic=" + std::string(c.in.stream) + ": ");
    }
    return std::nullopt;
  }
  // An offset that does not read as a number counts as 0.
  const double offset = au::ReadFloat(parts[1]).value_or(0);
  au::DataAgeResult age = au::Dataage(c.in.window.time_texts, offset, parts[2]);
  auto s = Make(Fixed(age.age, 2), c.lower);
  if (s) s->dataage = std::move(age);
  return s;
}

// The value answers whether the window is free of repeats: 1 for none, 0 with the repeats as tail.
std::optional<Statistic> UniqueValues(const Context& c) {
  au::UniqueResult r = au::Unique(c.values());
  Statistic s{r.repeated.empty() ? "1" : "0", "Unique", {}, std::nullopt, false};
  if (!r.repeated.empty()) s.tails.push_back({"AnomalyData", r.repeated});
  return s;
}

std::optional<Statistic> UniqueTexts(const Context& c) {
  std::unordered_set<std::string_view> seen;
  std::string repeats;
  for (const std::string& t : c.texts()) {
    // Each occurrence after the first is listed, so a, b, a, a gives 0 with a listed twice. No
    // texts at all gives 1.
    if (seen.insert(t).second) continue;
    if (!repeats.empty()) repeats += ',';
    repeats += ListItem(t);
  }
  Statistic s{repeats.empty() ? "1" : "0", "Uniquestr", {}, std::nullopt, false};
  if (!repeats.empty()) s.tails.push_back({"AnomalyData", repeats});
  return s;
}

std::optional<Statistic> GeoDistance(const Context& c) {
  static const std::vector<double> kNoPosition;
  // A null pointer counts as no positions; the empty list is static, so the reference to it stays
  // valid.
  const auto& device = c.in.latlonguid != nullptr ? *c.in.latlonguid : kNoPosition;
  const auto& window = c.in.latlonguser != nullptr ? *c.in.latlonguser : kNoPosition;
  return Number(au::Geodiff(device, window, "K"), 2, "Geodiff");
}

// How a row is selected.
enum class Match {
  kExact,     // the keyword in lower case is the row's word
  kLongForm,  // contains the word and has 9 or more characters (suffix forms)
  kContains,  // contains the word
};

// The kernels that have a row.
enum Kernels : unsigned {
  kAll = 7,
  kNotArray = 5,   // the stream and custom-JSON kernels
  kCustomOnly = 4,
};

// One bit for each kernel, tested against Row::kernels: kNotArray is 5, that is 1 for the stream
// plus 4 for custom JSON.
unsigned Bit(KernelKind kind) {
  switch (kind) {
    case KernelKind::kStream: return 1;
    case KernelKind::kArray: return 2;
    case KernelKind::kCustomJson: return 4;
  }
  return 0;
}

// `word` must be in lower case, as the keyword is lowered before the comparison. `compute` is a
// plain function pointer, so the lambdas in the table cannot capture and take what they need from
// the Context.
struct Row {
  std::string_view word;
  Match match;
  unsigned kernels;
  std::optional<Statistic> (*compute)(const Context&);
};

// In the order the keywords are tested; only the kLongForm and kContains rows
// depend on it.
const Row kRows[] = {
    {"max", Match::kExact, kAll,
     [](const Context& c) { return Number(au::FindMax(c.values(), c.in.range, c.in.range_stream), 3, "Max"); }},
    {"raw", Match::kExact, kAll,
     [](const Context&) { return std::optional<Statistic>(Statistic{"", "Raw", {}, std::nullopt, true}); }},
    {"min", Match::kExact, kAll,
     [](const Context& c) { return Number(au::FindMin(c.values(), c.in.range, c.in.range_stream), 3, "Min"); }},
    {"sum", Match::kExact, kAll,
     [](const Context& c) { return Number(au::FindSum(c.values(), c.in.range, c.in.range_stream), 3, "Sum"); }},
    {"avg", Match::kExact, kAll,
     [](const Context& c) -> std::optional<Statistic> {
       // An average of nothing is not 0: no value passed the range.
       if (au::FindCount(c.values(), c.in.range, c.in.range_stream) == 0) return std::nullopt;
       return Number(au::FindAvg(c.values(), c.in.range, c.in.range_stream), 3, "Avg");
     }},
    {"count", Match::kExact, kAll,
     [](const Context& c) { return Number(au::FindCount(c.values(), c.in.range, c.in.range_stream), 3, "Count"); }},
    {"countstr", Match::kExact, kAll,
     [](const Context& c) { return Make(Fixed(static_cast<double>(c.texts().size()), 3), "Countstr"); }},
    {"diff", Match::kExact, kAll, [](const Context& c) { return Diff(c, false); }},
    {"diffmargin", Match::kExact, kAll, [](const Context& c) { return Diff(c, true); }},
    {"variance", Match::kExact, kAll,
     [](const Context& c) { return Number(au::Variance(c.values(), c.in.range, c.in.range_stream), 3, "Variance"); }},
    // -999 is a median like any other except in the array kernel; a median
    // of nothing (NaN) makes no message in any.
    {"median", Match::kExact, kAll,
     [](const Context& c) {
       const double median = au::Median(c.values(), c.in.range, c.in.range_stream);
       if (c.kind == KernelKind::kArray) return Number(median, 3, "Median");
       return Make(Fixed(median, 3), "Median");
     }},
    {"entropy", Match::kExact, kNotArray,
     [](const Context& c) { return Number(au::Entropy(c.values()), 3, "Entropy"); }},
    {"autocorr", Match::kExact, kNotArray,
     [](const Context& c) { return Number(au::Autocorrelation(c.values()), 3, "Autocorrelation"); }},
    {"trend", Match::kExact, kNotArray,
     [](const Context& c) { return Number(au::Linreg(c.values()), 3, "Trend"); }},
    {"varied", Match::kExact, kNotArray,
     [](const Context& c) {
       const auto& v = c.values();
       bool varied = false;
       // Compares neighbours and stops at the first change: 3, 3, 4 gives 1. Fewer than two values
       // give 0.
       for (size_t i = 1; i < v.size() && !varied; ++i) varied = v[i] != v[i - 1];
       return Make(varied ? "1" : "0", "Varied");
     }},
    {"anomprob", Match::kExact, kAll,
     [](const Context& c) {
       std::vector<double> sorted = c.values();  // the scorer sorts its list
       return AnomalyProbability(c, skorvel::Anomprob(sorted, c.in.range, c.in.range_stream), "AnomProb");
     }},
    {"anomprob", Match::kLongForm, kAll,
     [](const Context& c) {
       // For `anomprob5-N` the suffix is 5-N, the bounds are 5 and 999, and the label becomes
       // AnomProb5-N with the case as written.
       SuffixBounds b = ParseSuffixBounds(c.suffix());
       std::vector<double> sorted = c.values();
       return AnomalyProbability(c, skorvel::Anomprobx(sorted, b.first, b.second),
                                 "AnomProb" + std::string(c.suffix()));
     }},
    {"outliers", Match::kExact, kAll, Outliers},
    {"outliers", Match::kLongForm, kAll, OutliersWithin},
    {"trimean", Match::kExact, kAll,
     [](const Context& c) { return Number(au::Trimean(c.values()), 3, "Trimean"); }},
    {"consistency", Match::kExact, kAll, ConsistencyOf},
    {"midhinge", Match::kExact, kAll,
     [](const Context& c) { return Number(au::Midhinge(c.values()), 3, "Midhinge"); }},
    {"mad", Match::kExact, kAll,
     [](const Context& c) { return Number(au::Mad(c.values()), 3, "MeanAbsoluteDev"); }},
    {"hm", Match::kExact, kAll,
     [](const Context& c) { return Number(au::HM(c.values()), 3, "HarmonicMean"); }},
    {"gm", Match::kExact, kAll,
     [](const Context& c) { return Number(au::GM(c.values()), 3, "GeometricMean"); }},
    {"iqr", Match::kExact, kAll,
     [](const Context& c) { return Number(au::IQR(c.values()), 3, "InterQuartileRange"); }},
    {"cv", Match::kExact, kAll,
     [](const Context& c) { return Number(au::CV(c.values()), 3, "CoefficientVariation"); }},
    {"spikedetect", Match::kExact, kAll, Spikes},
    {"kurtosis", Match::kExact, kAll,
     [](const Context& c) { return Number(au::Kurtosis(c.values()), 2, "Kurtosis"); }},
    {"meanci95", Match::kExact, kAll,
     [](const Context& c) { return MeanInterval(c, 0.95, "Meanci95"); }},
    {"meanci99", Match::kExact, kAll,
     [](const Context& c) { return MeanInterval(c, 0.99, "Meanci99"); }},
    {"timediff", Match::kExact, kAll,
     [](const Context& c) { return Number(au::Timediff(c.in.window.time_texts), 2, "Timediff"); }},
    {"dataage_", Match::kContains, kAll, DataAge},
    {"avgtimediff", Match::kExact, kAll,
     [](const Context& c) { return Number(au::Avgtimediff(c.in.window.time_texts), 2, "Avgtimediff"); }},
    {"geodiff", Match::kExact, kCustomOnly, GeoDistance},
    {"skewness", Match::kExact, kAll,
     [](const Context& c) { return Number(au::Skewness(c.values()), 2, "Skewness"); }},
    {"unique", Match::kExact, kAll, UniqueValues},
    {"uniquestr", Match::kExact, kAll, UniqueTexts},
    {"uniquecount", Match::kExact, kAll,
     [](const Context& c) {
       // An empty window gives 0 here rather than no statistic; 2, 2, 5 gives 2.
       return Make(Whole(std::set<double>(c.values().begin(), c.values().end()).size()), "Uniquecount");
     }},
    {"uniquestrcount", Match::kExact, kAll,
     [](const Context& c) {
       // Distinct spellings are counted, so 1 and 1.0 are two.
       return Make(Whole(std::set<std::string_view>(c.texts().begin(), c.texts().end()).size()),
                   "Uniquestrcount");
     }},
};

bool Selects(const Row& row, std::string_view lower) {
  switch (row.match) {
    case Match::kExact:
      return lower == row.word;
    case Match::kLongForm:
      // Both long-form words have 8 characters, so 9 asks for at least one more and leaves the
      // bare word to its kExact row. A keyword holding both words takes the anomprob row, which
      // stands first.
      return lower.size() >= 9 && lower.find(row.word) != std::string_view::npos;
    case Match::kContains:
      return lower.find(row.word) != std::string_view::npos;
  }
  return false;
}

}  // namespace

// Empty for NaN and infinity. Rounds to the given places, so with 3 decimals 2.5 gives 2.500 and
// -0.0001 gives -0.000.
std::optional<std::string> Fixed(double value, int decimals) {
  if (!std::isfinite(value)) return std::nullopt;
  // The largest double has 309 integer digits; with sign and point that leaves 89 places for
  // decimals.
  char buf[400];  // the integer digits of the largest double, and the decimals
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// A text that reads as a number goes in bare and other text is cleaned and quoted, so either way
// the result is one list item.
std::string ListItem(const std::string& text) {
  if (std::string number = au::JsonNumberText(text); !number.empty()) return number;
  return au::JsonQuote(au::cleanData(text));
}

// Splits at the minus sign: 5-n gives 5 and 999, 5 alone gives 5 and -1, 1-2-3 gives -1 twice. A
// piece that is n or N stands for 999, and one that is not an integer counts as 0. As the minus
// sign is the separator, no negative bound can be written.
SuffixBounds ParseSuffixBounds(std::string_view suffix) {
  auto is_open = [](std::string_view p) { return p == "n" || p == "N"; };
  auto whole = [](std::string_view p) {
    std::optional<int64_t> v = au::ReadInt(p);
    if (!v) return 0;
    // Clamped before narrowing: 3000000000 becomes INT_MAX instead of wrapping.
    return static_cast<int>(std::clamp<int64_t>(*v, INT_MIN, INT_MAX));
  };
  std::vector<std::string_view> pieces = au::SplitText(suffix, '-');
  if (pieces.size() == 1) return {is_open(pieces[0]) ? 999 : whole(pieces[0]), -1};
  if (pieces.size() == 2) {
    return {is_open(pieces[0]) ? 999 : whole(pieces[0]), is_open(pieces[1]) ? 999 : whole(pieces[1])};
  }
  return {-1, -1};
}

namespace {

// The first fitting row wins, and rows the kernel does not have are passed over, so geodiff finds
// nothing for the stream kernel. The pointer leads into the static table and stays valid.
const Row* RowOf(std::string_view lower, KernelKind kind) {
  for (const Row& row : kRows) {
    if ((row.kernels & Bit(kind)) != 0 && Selects(row, lower)) return &row;
  }
  return nullptr;
}

}  // namespace

// An unknown keyword and a window without a result both come back empty; IsStatisticKeyword, which
// uses the same lookup, tells them apart.
std::optional<Statistic> ComputeStatistic(std::string_view keyword, KernelKind kind,
                                          const StatisticInput& in) {
  const Context c{in, kind, keyword, au::ToLower(keyword)};
  const Row* row = RowOf(c.lower, kind);
  return row != nullptr ? row->compute(c) : std::nullopt;
}

bool IsStatisticKeyword(std::string_view keyword, KernelKind kind) {
  return RowOf(au::ToLower(keyword), kind) != nullptr;
}

// Goes by the row found, not by the keyword's text, so dataage_4_hour counts although its row's
// word is only dataage_. The three words are those of the rows that read the window's time texts.
bool StatisticLogs(std::string_view keyword, KernelKind kind) {
  const Row* row = RowOf(au::ToLower(keyword), kind);
  if (row == nullptr) return false;
  return row->word == "dataage_" || row->word == "timediff" || row->word == "avgtimediff";
}

}  // namespace preprocesskernels
