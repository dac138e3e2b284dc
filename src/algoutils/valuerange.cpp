/*
 * Turns a range condition into a map of bound texts and tests values against one stream's bounds.
 * The map carries open ends as marker texts, which the ValueFilter constructor turns back into
 * flags, so both sides must use the same markers.
 */
#include "algoutils/valuerange.h"

#include <cmath>

#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"

namespace algoutils {

ValueRangeMap formatforpreprocessing(std::string_view condition, int /*topic_id*/) {
  ValueRangeMap map;
  for (std::string_view item : SplitText(TrimBlanks(condition), ':')) {
    auto parts = SplitText(item, '=');
    if (parts.size() != 2) continue;
    auto bounds = SplitText(parts[1], ',');
    if (bounds.size() != 2) continue;
    std::string name = ToLower(parts[0]);
    std::string low = ToLower(bounds[0]);
    std::string high = ToLower(bounds[1]);
    bool open_low = low == "-n";
    bool open_high = high == "n";
    if (open_low && open_high) continue;
    // "Pump=-N,50" stores pump_low "-99999" and pump_high "50". A repeated name overwrites the
    // earlier bounds.
    map[name + "_low"] = open_low ? "-99999" : low;
    map[name + "_high"] = open_high ? "99999" : high;
  }
  return map;
}

ValueFilter::ValueFilter(const ValueRangeMap& map, std::string_view stream) {
  active_ = !map.empty();
  if (!active_) return;
  std::string name = ToLower(stream);
  auto low = map.find(name + "_low");
  auto high = map.find(name + "_high");
  if (low == map.end() || high == map.end() || low->second.empty() || high->second.empty()) {
    // The filter stays active without bounds, so Passes refuses every value for this stream.
    return;
  }
  has_bounds_ = true;
  open_low_ = low->second == "-99999";
  open_high_ = high->second == "99999";
  low_ = ReadFloat(low->second).value_or(0);
  high_ = ReadFloat(high->second).value_or(0);
}

bool ValueFilter::Passes(double value) const {
  if (!active_) return true;
  if (!has_bounds_ || std::isnan(value)) return false;
  if (open_low_ && open_high_) return true;
  if (open_low_) return value <= high_;
  if (open_high_) return value >= low_;
  // Both ends are inclusive: with 10,50 the values 10 and 50 pass.
  return low_ <= value && value <= high_;
}

double Parsemap(double value, std::string_view stream, const ValueRangeMap& map) {
  ValueFilter filter(map, stream);
  // Called on a single value, an empty map has no range to pass.
  if (!filter.active()) return kOutOfRange;
  return filter.Passes(value) ? value : kOutOfRange;
}

}  // namespace algoutils
