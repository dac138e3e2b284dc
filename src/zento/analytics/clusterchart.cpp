/*
 * Draws a scatter plot and writes it as a PNG file. Doscatterplot refuses points that are not
 * finite, sets up the surface and the font, and then works out the ranges, the ticks and the left
 * margin, in that order, since each step needs the one before. Frame uses the ranges and the
 * margin to turn values into pixels. The points are painted after the grid and so lie over it.
 * cairo remembers a drawing error in the context, so one test before the file is written covers
 * the drawing calls.
 */
#include "zento/analytics/clusterchart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "zento/analytics/clustercairo.h"

namespace zento::analytics {
namespace {

using algoutils::Error;

struct Range {
  double low = 0;
  double high = 1;
};

// The member pointer picks the axis. Values from 10 to 30 are padded by 5% of the span to 9 to 31.
// Equal values would leave a span of 0, by which Frame would divide, so they get at least 1 on
// each side: all 100 gives 95 to 105, all 3 gives 2 to 4.
Range RangeOf(const std::vector<ChartPoint>& points, double ChartPoint::*axis) {
  if (points.empty()) return {};
  auto [lo, hi] = std::minmax_element(points.begin(), points.end(), [&](const auto& a, const auto& b) {
    return a.*axis < b.*axis;
  });
  Range r{(*lo).*axis, (*hi).*axis};
  double pad = r.high > r.low ? (r.high - r.low) * 0.05 : std::max(1.0, std::fabs(r.low) * 0.05);
  return {r.low - pad, r.high + pad};
}

// A step of 1, 2 or 5 times a power of ten giving about five ticks.
double TickStep(const Range& r) {
  // For 9 to 31 raw is 4.4 and power 1, so 1 and 2 are too small and the step is 5, with ticks at
  // 10, 15, 20, 25 and 30. A raw of 7 exceeds 5 and gives 10.
  double raw = (r.high - r.low) / 5;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

// The plot area; `left` grows with the widest value label of the y axis.
struct Frame {
  double left = 52, right = 455, top = 30, bottom = 226;
  Range x, y;
  double X(double v) const { return left + (v - x.low) / (x.high - x.low) * (right - left); }
  // Subtracts from bottom because cairo's y axis points down: y.low lands on bottom and y.high on
  // top.
  double Y(double v) const { return bottom - (v - y.low) / (y.high - y.low) * (bottom - top); }
};

void Text(cairo_t* cr, const std::string& text, double x, double y, double size, double align) {
  const std::string valid = cairo::ValidUtf8(text);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, valid.c_str(), &ext);
  // align is the share of the text's width that lies left of x: 0 starts at x, 0.5 centres on it
  // and 1 ends there. y is the baseline.
  cairo_move_to(cr, x - ext.x_advance * align, y);
  cairo_show_text(cr, valid.c_str());
}

// Measures in the font now set on the context, so the font must be chosen before this is called.
double TextWidth(cairo_t* cr, const std::string& text, double size) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, cairo::ValidUtf8(text).c_str(), &ext);
  return ext.x_advance;
}

struct Tick {
  double value = 0;
  std::string label;
};

// Tick values of an axis; counted, so a step below the values' precision
// cannot loop for ever.
std::vector<Tick> Ticks(const Range& r) {
  const double step = TickStep(r);
  std::vector<Tick> ticks;
  if (!std::isfinite(step) || step <= 0) return ticks;
  const double first = std::ceil(r.low / step) * step;
  for (int i = 0; i < 20; ++i) {
    // Multiplying from first, rather than adding step each time, keeps rounding errors from
    // building up.
    double v = first + i * step;
    if (v > r.high) break;
    // ceil can return a negative zero, as for low -1 and step 5, which would be labelled "-0".
    // This also removes tiny rounding remains around zero.
    if (std::fabs(v) < step * 1e-9) v = 0;
    ticks.push_back({v, TickLabel(v, step)});
  }
  return ticks;
}

void Grid(cairo_t* cr, const Frame& f, const std::vector<Tick>& xs, const std::vector<Tick>& ys) {
  cairo_set_line_width(cr, 0.5);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  for (const Tick& t : xs) {
    cairo_move_to(cr, f.X(t.value), f.top);
    cairo_line_to(cr, f.X(t.value), f.bottom);
  }
  for (const Tick& t : ys) {
    cairo_move_to(cr, f.left, f.Y(t.value));
    cairo_line_to(cr, f.right, f.Y(t.value));
  }
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const Tick& t : xs) Text(cr, t.label, f.X(t.value), f.bottom + 12, 8, 0.5);
  for (const Tick& t : ys) Text(cr, t.label, f.left - 4, f.Y(t.value) + 3, 8, 1);
  // The axes are drawn after the grey grid so that they cover its lines.
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, f.left, f.top);
  cairo_line_to(cr, f.left, f.bottom);
  cairo_line_to(cr, f.right, f.bottom);
  cairo_stroke(cr);
}

// Leaves its colour set on the context, so whatever is drawn next must set its own.
void Mark(cairo_t* cr, double x, double y) {
  cairo_set_source_rgba(cr, 1, 0, 128.0 / 255, 1);
  cairo_arc(cr, x, y, 3, 0, 2 * M_PI);
  cairo_fill(cr);
}

}  // namespace

std::string TickLabel(double value, double step) {
  // The decimal place of the step's first digit: 0.05 gives -2 and so two decimals, 20 gives 1 and
  // so none.
  const int step_power = static_cast<int>(std::floor(std::log10(step)));
  // Using at least the step keeps log10 below from being taken of 0.
  const double magnitude = std::max(std::fabs(value), step);
  char text[64];
  if (magnitude < 1e15 && step_power >= -12) {
    std::snprintf(text, sizeof text, "%.*f", std::max(0, -step_power), value);
  } else {
    // Exponent form with the digits from the value's first down to the step's.
    const int digits = static_cast<int>(std::floor(std::log10(magnitude))) - step_power;
    // With step 2e15 the value 1.2e16 needs 16 - 15 = 1 digit and becomes "1.2e+16".
    std::snprintf(text, sizeof text, "%.*e", std::clamp(digits, 0, 16), value);
  }
  return text;
}

algoutils::Status Doscatterplot(const std::vector<ChartPoint>& points, const std::string& title,
                                const std::string& xlabel, const std::string& ylabel,
                                const std::string& file, const std::string& font_file) {
  // One NaN or infinity would spoil the ranges and with them the position of the other points.
  for (const auto& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      return Error{std::make_error_code(std::errc::io_error), "the chart points hold a value that is not a finite number"};
    }
  }
  cairo::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kChartWidth, kChartHeight));
  cairo::Context cr(cairo_create(surface.get()));
  // A context made on a failed surface is itself in an error state, so this one test covers both.
  if (auto e = cairo::ContextError(cr.get()); !e.empty()) return Error{std::make_error_code(std::errc::io_error), e};
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  auto face = cairo::LoadFontFile(font_file);
  if (face.ok()) {
    cairo_set_font_face(cr.get(), face->get());
  } else {
    // A font file that cannot be loaded does not fail the chart; a system font is used instead.
    cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }

  Frame f;
  f.x = RangeOf(points, &ChartPoint::x);
  f.y = RangeOf(points, &ChartPoint::y);
  const auto xs = Ticks(f.x), ys = Ticks(f.y);
  double widest = 0;
  for (const Tick& t : ys) widest = std::max(widest, TextWidth(cr.get(), t.label, 8));
  // The 12 leaves the 4 that Grid puts between label and axis, and 8 to the image's edge. Short
  // labels keep the default margin of 52, and long ones take at most a third of the width.
  f.left = std::clamp(widest + 12, f.left, kChartWidth / 3.0);
  Grid(cr.get(), f, xs, ys);
  Text(cr.get(), title, kChartWidth / 2.0, 16, 12, 0.5);
  Text(cr.get(), xlabel, f.right, f.bottom + 28, 10, 1);
  Text(cr.get(), ylabel, 6, f.top - 8, 10, 0);
  for (const auto& p : points) Mark(cr.get(), f.X(p.x), f.Y(p.y));

  // The legend sits below the plot, level with the x-axis label, so it never
  // covers a point.
  const double legend_y = f.bottom + 28;
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  cairo_set_line_width(cr.get(), 0.5);
  cairo_rectangle(cr.get(), f.left, legend_y - 12, 62, 16);
  cairo_stroke(cr.get());
  Mark(cr.get(), f.left + 10, legend_y - 4);
  // Mark has just changed the colour, so black is set again for the legend's text.
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  Text(cr.get(), "scatter", f.left + 20, legend_y, 9, 0);

  if (auto e = cairo::ContextError(cr.get()); !e.empty()) return Error{std::make_error_code(std::errc::io_error), "cannot draw the chart: " + e};
  // Completes pending drawing before the pixels are read for the file.
  cairo_surface_flush(surface.get());
  cairo_status_t st = cairo_surface_write_to_png(surface.get(), file.c_str());
  if (st != CAIRO_STATUS_SUCCESS) {
    return Error{std::make_error_code(std::errc::io_error), "cannot write the chart \"" + file + "\": " + cairo_status_to_string(st)};
  }
  return {};
}

}  // namespace zento::analytics
