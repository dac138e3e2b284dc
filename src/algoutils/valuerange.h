#pragma once
// The value-range map of a request's value condition ("pump=10,50") and the
// filter that the window statistics apply with it.
#include <map>
#include <string>
#include <string_view>

namespace algoutils {

// Keys: stream name in lower case + "_low" / "_high"; values: bound texts.
using ValueRangeMap = std::map<std::string, std::string>;

// Marker that `Parsemap` returns for a value outside the range.
inline constexpr double kOutOfRange = -9999999;
// Marker of a statistic that cannot be computed.
inline constexpr double kCannotCompute = -999;

// Builds the map from "name=low,high[:name=low,high...]"; "-n" / "n" leave an
// end open. The topic id is accepted and not used.
ValueRangeMap formatforpreprocessing(std::string_view condition, int topic_id = -999);

// The value when it passes the stream's range, else kOutOfRange.
double Parsemap(double value, std::string_view stream, const ValueRangeMap& map);

// The range of one stream, looked up once for a whole window. With an empty
// map every value passes; with a non-empty map that has no (or empty) bounds
// for the stream, none does. NaN never passes a non-empty map.
class ValueFilter {
 public:
  ValueFilter(const ValueRangeMap& map, std::string_view stream);
  bool Passes(double value) const;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool has_bounds_ = false;
  bool open_low_ = false;
  bool open_high_ = false;
  double low_ = 0;
  double high_ = 0;
};

}  // namespace algoutils
