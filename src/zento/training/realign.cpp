/*
 * Rebuilds a dataset list from the input with a cap on the values of each variable. The two public
 * functions differ in the record layout they pass to Realign, which parses the text and hands the
 * walk to RealignedList. That writes the header, the dependent's entry and then the independents'
 * entries, each collected by its own LimitedValues, so one variable's count never affects
 * another's.
 */
#include "zento/training/realign.h"

#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "zento/training/datasettext.h"

namespace zento::training {
namespace {

namespace log = algoutils::log;

// Appends up to `maxrows` number texts, joined by ","; returns how many.
class LimitedValues {
 public:
  explicit LimitedValues(int64_t maxrows) : maxrows_(maxrows) {}
  // Only texts that yield a number count towards the limit: with maxrows 2, the texts 1, x, 2, 3
  // give "1,2". A limit of zero or less keeps nothing.
  void Add(std::string_view text) {
    if (taken_ >= maxrows_) return;
    std::string number = NumberText(text);
    if (number.empty()) return;
    if (taken_ > 0) values_ += ',';
    values_ += number;
    ++taken_;
  }
  int64_t taken() const { return taken_; }
  const std::string& values() const { return values_; }

 private:
  int64_t maxrows_;
  int64_t taken_ = 0;
  std::string values_;
};

std::string Operation(datasets::RecordLayout layout) {
  return layout == datasets::RecordLayout::kPlain ? "parsejsonfortrainingrealign"
                                                  : "parsejsonfortrainingrealignarray";
}

std::string Realign(std::string_view myjson, datasets::RecordLayout layout,
                    const DatasetArgs& args, int64_t maxrows) {
  auto walk = datasets::SnapshotWalk::Parse(myjson);
  if (!walk.ok()) {
    log::Warn(Operation(layout) + " cannot parse JSON");
    // An empty object stands in for unreadable input, so the caller still gets a well-formed list,
    // only without values.
    walk = datasets::SnapshotWalk::Parse("{}");
  }
  return RealignedList(*walk, layout, args, maxrows);
}

}  // namespace

std::string RealignedList(const datasets::SnapshotWalk& walk, datasets::RecordLayout layout,
                          const DatasetArgs& args, int64_t maxrows) {
  log::Info(Operation(layout));
  std::string out;
  OpenDatasetList(out, {args.consumer, args.producer, args.hostport}, nullptr);
  LimitedValues dependent(maxrows);
  // In the logistic case the dependent has no values of its own to read; its entry is written with
  // count 0.
  if (args.islogistic == 0) {
    walk.ForEachValue(args.dependentvariable, layout,
                      [&](std::string_view text, bool) { dependent.Add(text); });
  }
  // The dependent's entry is written even with no values, so each later entry can put a comma
  // before itself.
  AppendEntry(out, true, args.dependentvariable, dependent.taken(), dependent.values());
  for (std::string_view name : algoutils::SplitText(args.independentvariables, ',')) {
    LimitedValues independent(maxrows);
    walk.ForEachFirstFound(name, layout,
                           [&](std::string_view text, bool) { independent.Add(text); });
    // The check comes before the comma, so a skipped variable leaves no stray separator.
    if (independent.taken() == 0) continue;
    out += ',';
    AppendEntry(out, false, name, independent.taken(), independent.values());
  }
  CloseDatasetList(out);
  if (log::DebugEnabled()) {
    log::Debug(Operation(layout) + " ZENTODEBUG=" + algoutils::settings().ZENTODEBUG);
    log::Plain(out);
  }
  return out;
}

std::string parsejsonfortrainingrealign(std::string_view myjson, const DatasetArgs& args,
                                        int64_t maxrows) {
  return Realign(myjson, datasets::RecordLayout::kPlain, args, maxrows);
}

std::string parsejsonfortrainingrealignarray(std::string_view myjson, const DatasetArgs& args,
                                             int64_t maxrows) {
  return Realign(myjson, datasets::RecordLayout::kArray, args, maxrows);
}

}  // namespace zento::training
