/*
 * Draws a cluster analysis report as an A4 PDF with cairo and decodes the JSON cluster items that
 * its details page lists. Genpdf loads the font and decodes the items before it opens any output,
 * then runs the page functions in page order. They share one PageWriter and so one cairo context,
 * whose font size carries over from page to page. FirstPage draws on the page a new surface starts
 * with; the others begin by starting their own. The drawing goes to a temporary file that takes
 * the report's name once cairo has finished without error.
 */
#include "zento/analytics/clusterpdf.h"

#include <cairo-pdf.h>

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "zento/analytics/clustercairo.h"

namespace zento::analytics {
namespace {

using algoutils::Error;
using algoutils::OJson;
namespace log = algoutils::log;

constexpr double kPageWidth = 595.28;   // A4 in points
constexpr double kPageHeight = 841.89;
// Tested between rows, not inside one: a row can start near y 750, and its further pieces then use
// the roughly 90 points left below.
constexpr double kPageBreakY = 750;
constexpr size_t kRowBytes = 130;
constexpr size_t kAnalysisBytes = 180;

// The arguments go on to C varargs, so callers pass strings as c_str() and cast 64-bit integers to
// long long to match %lld.
std::string Format(const char* fmt, auto... args) {
  // The first call only measures. A negative result, which means a formatting error, gives an
  // empty text.
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  // The extra byte is for the terminating zero, which lands on the string's own terminator.
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// Lines of text at positions from the top left corner of A4 pages.
class PageWriter {
 public:
  // The context is borrowed and must outlive the writer. Black is set once here, so code that
  // changes the source has to put it back, as Image does.
  PageWriter(cairo_t* cr, cairo_font_face_t* face) : cr_(cr) {
    cairo_set_font_face(cr_, face);
    cairo_set_source_rgb(cr_, 0, 0, 0);
  }
  void Size(double size) { cairo_set_font_size(cr_, size); }
  void Text(double x, double y, std::string_view text) {
    // Invalid UTF-8 puts a cairo context into an error state in which later drawing does nothing,
    // so a single bad text would cost the whole report.
    const std::string valid = cairo::ValidUtf8(text);
    cairo_move_to(cr_, x, y);
    cairo_show_text(cr_, valid.c_str());
  }
  // A table row: cut into pieces of 130 characters when longer than 130
  // bytes, further pieces 11 lower at x 50, a rule under the last piece.
  // Returns the y of the last piece.
  double Row(double y, std::string_view row) {
    std::vector<std::string> pieces =
        row.size() <= kRowBytes ? std::vector<std::string>{std::string(row)}
                                : cairo::SplitCharacters(row, kRowBytes);
    for (size_t i = 0; i < pieces.size(); ++i) {
      // For example, 300 ASCII characters from y 60 become pieces at 60, 71 and 82, the rule is
      // drawn at 84, and 82 is returned for the caller to add its own spacing.
      if (i > 0) y += 11;
      Text(i == 0 ? 30 : 50, y, pieces[i]);
    }
    cairo_set_line_width(cr_, 0.5);
    cairo_move_to(cr_, 30, y + 2);
    cairo_line_to(cr_, 570, y + 2);
    cairo_stroke(cr_);
    return y;
  }
  void Image(double x, double y, const std::string& file) {
    if (file.empty()) return;
    // On a missing or unreadable file cairo returns a surface in an error state, not null, so the
    // status is what has to be tested.
    cairo::Surface image(cairo_image_surface_create_from_png(file.c_str()));
    if (!cairo::SurfaceError(image.get()).empty()) return;  // no chart, no error
    // The image replaces the black source colour. Without the save and restore, later text would
    // be painted with the image as its source.
    cairo_save(cr_);
    cairo_set_source_surface(cr_, image.get(), x, y);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }
  // Emits the current page and goes on with a blank one. The font face, size and colour stay as
  // they were.
  void NewPage() { cairo_show_page(cr_); }

 private:
  cairo_t* cr_;
};

// The text after "=" of the entry's text that starts with `prefix` (up to a
// further "="); empty when there is none.
std::string EntryValue(const std::vector<std::string>& texts, std::string_view prefix) {
  for (const auto& t : texts) {
    if (t.rfind(prefix, 0) != 0) continue;
    // The prefix includes its "=", so with "Subject=" the text "Subject=a=b" gives "a". Without a
    // further "=", find returns npos and the whole rest is taken. The first matching entry
    // decides.
    std::string_view rest = std::string_view(t).substr(prefix.size());
    return std::string(rest.substr(0, rest.find('=')));
  }
  return "";
}

void FirstPage(PageWriter& w, const ClusterReport& r) {
  w.Size(10);
  w.Text(30, 20, r.title);
  w.Size(7);
  w.Text(30, 31, "Description: " + r.description);
  w.Size(6);
  w.Text(30, 45, "Generated: " + LocalDateTime(r.generated));
  w.Text(30, 56, "Kafka Cluster: " + r.cluster_address);
  w.Text(30, 67, "Consuming From Topic: " + r.main_topic);
  w.Text(30, 78, "Producing To Topic: " + r.output_topic);
  w.Text(30, 89, r.signature.empty() ? kDefaultReportCredit : r.signature);
  w.Text(30, 99, r.recipients_line);
  w.Text(30, 115, r.details);
  double y = 125;
  // Each further piece moves y down by 11, and everything below is placed relative to y. A
  // description of 400 ASCII characters makes three pieces, so y ends at 147, the chart title sits
  // at 172 and the chart at 192.
  const auto pieces = r.analysis_description.size() > kAnalysisBytes
                          ? cairo::SplitCharacters(r.analysis_description, kAnalysisBytes)
                          : std::vector<std::string>{r.analysis_description};
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) y += 11;
    w.Text(30, y, pieces[i]);
  }
  w.Size(9);
  w.Text(30, y + 25, r.chart_title);
  w.Size(7);
  w.Text(30, y + 35, "Kafka Stream Sliding Time Window: " + r.window_start + " TO " + r.window_end);
  w.Image(30, y + 45, r.chart_image);
  // The summary lines go below the chart: beside its top right corner they
  // would cover the points there and run off the page.
  auto summary = r.summary.find("summary");
  if (summary != r.summary.end()) {
    double sy = y + 45 + kChartHeight + 15;
    for (const auto& line : summary->second) {
      w.Text(30, sy, WithoutQuotes(line));
      sy += 11;
    }
  }
}

void HighCorrelationPage(PageWriter& w, const SummaryMap& summary) {
  w.NewPage();
  w.Size(10);
  w.Text(30, 20, "CLUSTER SUMMARY OF HIGH CORRELATED FACTORS");
  w.Size(8);
  w.Text(30, 35, "SUBJECT    |    FACTOR      |      EXTENDEDINFO      |      CORRELATION");
  w.Size(7);
  double y = 35;
  for (const auto& [key, texts] : summary) {
    // The lines under this key are free text that FirstPage has already drawn, not a subject and
    // factor entry.
    if (key == "summary") continue;
    // Here the step comes before the row, so the first row is at 46 and the first one after a page
    // break at 31.
    y += 11;
    y = w.Row(y, EntryValue(texts, "Subject=") + "   |    " + EntryValue(texts, "Factor=") +
                     "   |    " + EntryValue(texts, "Extendedinfo=") + "   |    " +
                     EntryValue(texts, "Correlation="));
    if (y > kPageBreakY) {
      w.NewPage();
      y = 20;
    }
  }
}

// A page of table rows: title, column header, rows from y 60.
void TablePage(PageWriter& w, std::string_view title, std::string_view header,
               const std::vector<std::string>& rows) {
  // The new page keeps the font size of the page before it, so the sizes are set again for the
  // title, header and rows.
  w.NewPage();
  w.Size(10);
  w.Text(30, 20, title);
  w.Size(7);
  w.Text(30, 40, header);
  w.Size(8);
  double y = 60;
  for (const auto& row : rows) {
    // The step comes after the row, so y is already the place of the next one: a one-piece row at
    // 60 is followed by one at 76.
    y = w.Row(y, row) + 16;
    if (y > kPageBreakY) {
      w.NewPage();
      y = 20;
    }
  }
}

void FactorCountPage(PageWriter& w, const std::vector<FactorGroupRow>& groups) {
  std::vector<std::string> rows;
  for (const auto& g : groups) {
    // Rows too short to have the kGroupLocation column are left out of the table.
    if (g.size() <= kGroupLocation) continue;
    // The cells follow the order of the header passed to TablePage below, so both change together.
    // The FACTORCODED column shows the kGroupValuey cell.
    rows.push_back(Format("%s   |    %s    |    %s    |   %s    |   %s   |   %s   |   %s     |   %s   |   %s  |   %s",
                          g[kGroupCount].c_str(), WithoutQuotes(g[kGroupSubjects]).c_str(),
                          WithoutQuotes(g[kGroupFactor]).c_str(), g[kGroupCorrelation].c_str(),
                          g[kGroupValuey].c_str(), g[kGroupDatetime].c_str(),
                          g[kGroupLatitude].c_str(), g[kGroupLongitude].c_str(),
                          g[kGroupLocation].c_str(), g[kGroupExtendedinfo].c_str()));
  }
  TablePage(w, "COUNT OF SUBJECTS PER FACTOR",
            "SUBJECT_COUNT    |   SUBJECT(S)    |    FACTOR   |   CORRELATION  |  FACTORCODED  |  "
            "DATETIME   |  LATITUDE  |  LONGITUDE  | LOCATION | EXTENDEDINFO ",
            rows);
}

// One row per decoded item, with the cells in the order of the header below. Topicid is shown
// under QZTID, and the three floating-point values are rounded to two decimals.
void DetailsPage(PageWriter& w, const std::vector<Maindata>& items) {
  std::vector<std::string> rows;
  for (const auto& m : items) {
    rows.push_back(Format("%lld | %s | %s  | %.2f  |  %.2f  |  %.2f    |    %lld   |   %s  |  %s   |  %s   |   %s   |  %s",
                          static_cast<long long>(m.Cluster), m.Subject.c_str(), m.Factor.c_str(),
                          m.ValueX, m.ValueY, m.Correlation, static_cast<long long>(m.Topicid),
                          m.Datetime.c_str(), m.Latitude.c_str(), m.Longitude.c_str(),
                          m.Location.c_str(), m.Extendedinfo.c_str()));
  }
  TablePage(w, "CLUSTER DATA DETAILS",
            "CLUSTER  |  SUBJECT  |  FACTOR  |  VALUEX  |  VALUEY  |  CORRELATION  |  QZTID  |  "
            "DATETIME   |  LATITUDE  |  LONGITUDE  | LOCATION | EXTENDEDINFO",
            rows);
}

void PointsPage(PageWriter& w, const std::vector<ChartPoint>& points) {
  w.NewPage();
  w.Size(8);
  w.Text(30, 20, "CLUSTER DATA");
  w.Text(30, 31, "X    |    Y");
  double y = 42;
  for (const auto& p : points) {
    y += 11;
    std::string text = "[";
    text.append(algoutils::FormatShortest(p.x)).append(" ").append(algoutils::FormatShortest(p.y));
    w.Text(30, y, text.append("]"));
    if (y > kPageBreakY) {
      w.NewPage();
      y = 20;
    }
  }
  // The break test leaves y at 750 or less, so this closing line is at 760 at the lowest. With no
  // points it is drawn at 52.
  w.Text(100, y + 10, "***************** END OF REPORT ****************");
}

// Accepts a whole number in floating-point form too, so 3.0 reads as 3 while 3.5 is refused.
algoutils::Result<int64_t> WholeNumber(const OJson& v, const std::string& key) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The bound lies just under 2^63, since casting a double outside the int64_t range is
    // undefined. NaN fails the first test and infinity the second.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
  }
  return Error{std::make_error_code(std::errc::invalid_argument), "cannot decode cluster data: \"" + key + "\" holds " + algoutils::Excerpt(algoutils::DumpJson(v)) +
               ", not a whole number"};
}

bool SameName(std::string_view key, std::string_view name) {
  // The sizes are compared first because strncasecmp looks at key.size() bytes only and would
  // otherwise accept a mere prefix of the name.
  return key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0;
}

// Stores one JSON member in the field whose name matches it regardless of case, so "Valuex" as
// written by ClusterItem fills ValueX. A value of the wrong kind is an error that names the key.
algoutils::Status DecodeField(Maindata& m, const std::string& key, const OJson& v) {
  // A null leaves the field at its default. NumberOf in clusterrun.cpp writes null for a text that
  // holds no number.
  if (v.is_null()) return {};
  auto text = [&](std::string& out) -> algoutils::Status {
    if (!v.is_string()) return Error{std::make_error_code(std::errc::invalid_argument), "cannot decode cluster data: \"" + key + "\" is not a text"};
    out = v.get<std::string>();
    return {};
  };
  auto number = [&](double& out) -> algoutils::Status {
    if (!v.is_number()) return Error{std::make_error_code(std::errc::invalid_argument), "cannot decode cluster data: \"" + key + "\" is not a number"};
    out = v.get<double>();
    return {};
  };
  auto whole = [&](int64_t& out) -> algoutils::Status {
    auto n = WholeNumber(v, key);
    if (!n.ok()) return n.error();
    out = *n;
    return {};
  };
  if (SameName(key, "cluster")) return whole(m.Cluster);
  if (SameName(key, "topicid")) return whole(m.Topicid);
  if (SameName(key, "valuex")) return number(m.ValueX);
  if (SameName(key, "valuey")) return number(m.ValueY);
  if (SameName(key, "correlation")) return number(m.Correlation);
  if (SameName(key, "subject")) return text(m.Subject);
  if (SameName(key, "factor")) return text(m.Factor);
  if (SameName(key, "datetime")) return text(m.Datetime);
  if (SameName(key, "latitude")) return text(m.Latitude);
  if (SameName(key, "longitude")) return text(m.Longitude);
  if (SameName(key, "location")) return text(m.Location);
  if (SameName(key, "extendedinfo")) return text(m.Extendedinfo);
  return {};  // other keys are not read
}

}  // namespace

std::string LocalDateTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's tm, so concurrent calls do not share a buffer as they would
  // with localtime.
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

algoutils::Result<std::vector<Maindata>> DecodeMaindata(std::string_view items) {
  auto parsed = algoutils::ParseJson(items);
  if (!parsed.ok()) return Error{std::make_error_code(std::errc::invalid_argument), "cannot decode cluster data: " + parsed.error().text};
  return DecodeMaindataList(*parsed);
}

// All or nothing: the first item that is not an object or has a bad field fails the whole list. An
// empty list is valid and gives no items.
algoutils::Result<std::vector<Maindata>> DecodeMaindataList(const OJson& items) {
  if (!items.is_array()) return Error{std::make_error_code(std::errc::invalid_argument), "cannot decode cluster data: not a JSON list"};
  std::vector<Maindata> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    if (!item.is_object()) return Error{std::make_error_code(std::errc::invalid_argument), "cannot decode cluster data: an item is not an object"};
    // Made anew for each item, so a key that is missing leaves the default and not the previous
    // item's value.
    Maindata m;
    for (const auto& [key, value] : item.items()) {
      if (auto st = DecodeField(m, key, value); !st.ok()) return st.error();
    }
    out.push_back(std::move(m));
  }
  return out;
}

algoutils::Status Genpdf(const ClusterReport& report) {
  auto face = cairo::LoadFontFile(report.font_file);
  if (!face.ok()) {
    log::Error("Genpdf Cannot generate PDF: " + face.error().text);
    return face.error();
  }
  // When the caller already holds the parsed list it is used as it is, and the text in
  // report.items is not parsed again.
  auto items = report.parsed_items != nullptr ? DecodeMaindataList(*report.parsed_items)
                                              : DecodeMaindata(report.items);
  if (!items.ok()) return items.error();

  // The temporary file is in the same folder as the report, so the rename replaces an older report
  // in one step. Its name derives from report_file alone, so concurrent calls need different
  // report files.
  const std::string temp = report.report_file + ".tmp";
  std::error_code ec;
  {
    cairo::Surface surface(cairo_pdf_surface_create(temp.c_str(), kPageWidth, kPageHeight));
    // A file that cannot be opened shows up as a surface in an error state, so this is tested
    // before anything is drawn.
    if (auto e = cairo::SurfaceError(surface.get()); !e.empty()) {
      return Error{std::make_error_code(std::errc::io_error), "cannot write the report \"" + report.report_file + "\": " + e};
    }
    cairo::Context cr(cairo_create(surface.get()));
    PageWriter w(cr.get(), face->get());
    FirstPage(w, report);
    HighCorrelationPage(w, report.summary);
    FactorCountPage(w, report.group_rows);
    DetailsPage(w, *items);
    PointsPage(w, report.points);
    // Finishing writes out the rest of the document and closes the file. Output errors such as a
    // full disk may show only now, so the status is read afterwards.
    cairo_surface_finish(surface.get());
    std::string e = cairo::ContextError(cr.get());
    if (e.empty()) e = cairo::SurfaceError(surface.get());
    if (!e.empty()) {
      std::filesystem::remove(temp, ec);
      return Error{std::make_error_code(std::errc::io_error), "cannot write the report \"" + report.report_file + "\": " + e};
    }
  }
  // The result is not checked: rename sets ec again, so failing to change the mode does not fail
  // the report.
  std::filesystem::permissions(temp, std::filesystem::perms(0644), ec);
  std::filesystem::rename(temp, report.report_file, ec);
  if (ec) {
    // The message is taken before the clean-up, because remove overwrites ec.
    const std::string reason = ec.message();
    std::filesystem::remove(temp, ec);
    return Error{std::make_error_code(std::errc::io_error), "cannot write the report \"" + report.report_file + "\": " + reason};
  }
  return {};
}

}  // namespace zento::analytics
