#pragma once
// The cluster scatter plot: a PNG of 470 by 270 pixels with title, grid,
// axis labels, the points as marks and a legend outside the plot area.
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace zento::analytics {

struct ChartPoint {
  double x = 0;
  double y = 0;
};

inline constexpr const char* kReportFontFile = "Ubuntu-L.ttf";
inline constexpr int kChartWidth = 470;
inline constexpr int kChartHeight = 270;

// The label of an axis tick at `value` on an axis ticked every `step` (1, 2
// or 5 times a power of ten): rounded to the step's last digit, so the sums
// that make the ticks show no binary leftovers ("0.6", not
// "0.6000000000000001"); very large or very small values in exponent form.
std::string TickLabel(double value, double step);

// Refuses points that are not finite numbers (nothing is drawn then); a file
// that cannot be written is an error too. Labels use the report font when
// the file reads, else the system's sans-serif font.
algoutils::Status Doscatterplot(const std::vector<ChartPoint>& points, const std::string& title,
                                const std::string& xlabel, const std::string& ylabel,
                                const std::string& file,
                                const std::string& font_file = kReportFontFile);

}  // namespace zento::analytics
