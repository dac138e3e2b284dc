#pragma once
// The cluster scatter plot: a PNG of 470 by 270 pixels with title, grid,
// axis labels, the points as marks and a legend.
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

// Refuses points that are not finite numbers (nothing is drawn then); a file
// that cannot be written is an error too. Labels use the report font when
// the file reads, else the system's sans-serif font.
algoutils::Status Doscatterplot(const std::vector<ChartPoint>& points, const std::string& title,
                                const std::string& xlabel, const std::string& ylabel,
                                const std::string& file,
                                const std::string& font_file = kReportFontFile);

}  // namespace zento::analytics
