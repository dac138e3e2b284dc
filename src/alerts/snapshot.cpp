/*
 * Keeps the per-rule snapshot files and works out which scan rows to report. A scheduled run that
 * finds a baseline writes its scan to .tmp; UpdateSnapshot then calls difference twice, first to
 * append new identities to .txt, then to drop those that went away. With baseline A, B and scan B,
 * C, the add step leaves A, B, C and returns C, and the delete step leaves B, C. Rows are matched
 * by RowIdentity alone, so a changed day count does not make a row new.
 */
#include "alerts/snapshot.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "alerts/filetext.h"
#include "algoutils/errors.h"
#include "algoutils/logline.h"

namespace alerts {
namespace {

namespace log = algoutils::log;
using detail::ReadLines;
using IdentitySet = std::unordered_set<std::string_view>;

// The set holds views into the text of lines, so that vector has to outlive the set and stay
// unchanged while it is in use.
IdentitySet Identities(const std::vector<std::string>& lines, size_t from) {
  IdentitySet ids;
  for (size_t i = from; i < lines.size(); ++i) {
    if (auto id = RowIdentity(lines[i])) ids.insert(*id);
  }
  return ids;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Rows of `rows` (after its header line) with an identity outside `known`.
std::vector<std::string> Collect(const std::vector<std::string>& rows, const IdentitySet& known) {
  std::vector<std::string> collected;
  for (size_t i = 1; i < rows.size(); ++i) {
    auto id = RowIdentity(rows[i]);
    if (id && !known.contains(*id)) collected.push_back(rows[i]);
  }
  return collected;
}

// `lines` without the rows whose identity is in `gone`; the header stays.
std::vector<std::string> Without(const std::vector<std::string>& lines, const IdentitySet& gone) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto id = RowIdentity(lines[i]);
    if (i == 0 || !id || !gone.contains(*id)) kept.push_back(lines[i]);
  }
  return kept;
}

algoutils::Status Write(const std::string& path, const std::vector<std::string>& lines) {
  auto st = detail::WriteWholeFile(path, JoinLines(lines));
  if (!st.ok()) log::Error("difference Cannot write to file - " + path + " - " + st.error().text);
  return st;
}

// "<check>-<hex>.txt" or ".tmp": the base name; none for any other file.
std::optional<std::string> RuleSnapshotBase(const std::string& name, const std::string& check) {
  const std::string prefix = check + "-";
  constexpr size_t kExtension = 4;
  // The length test demands at least one character between prefix and extension. For check "a",
  // "a-1f.tmp" gives "a-1f", while "a-.txt" and "a-old.txt" give none.
  if (name.size() <= prefix.size() + kExtension || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  const std::string_view extension = std::string_view(name).substr(name.size() - kExtension);
  if (extension != ".txt" && extension != ".tmp") return std::nullopt;
  for (size_t i = prefix.size(); i < name.size() - kExtension; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
  }
  return name.substr(0, name.size() - kExtension);
}

}  // namespace

// Both "d,c7,t" and "d,c7" give "c7", and "d," gives an empty identity rather than none. The
// result is a view into the row's own text.
std::optional<std::string_view> RowIdentity(std::string_view row) {
  size_t first = row.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = row.find(',', first + 1);
  return row.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                : second - first - 1);
}

bool fileExists(const std::string& filename) {
  struct stat st {};
  return ::stat(filename.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

algoutils::Result<AlertRows> difference(const std::string& fn1, const std::string& fn2,
                                        std::string_view dowhat) {
  if (dowhat == "first") {
    std::vector<std::string> lines = ReadLines(fn1);
    AlertRows out;
    if (lines.empty()) return out;
    out.header = lines.front();
    out.rows.assign(lines.begin() + 1, lines.end());
    return out;
  }
  if (dowhat != "add" && dowhat != "delete") return AlertRows{};

  const std::vector<std::string> lines1 = ReadLines(fn1);
  const std::vector<std::string> lines2 = ReadLines(fn2);
  // fn1's header line takes part in the comparison like any row.
  const std::vector<std::string> collected = Collect(lines2, Identities(lines1, 0));
  // With nothing to add or drop, both files stay untouched. Past this point lines2 has a header
  // and at least one row, which makes lines2.front() valid below.
  if (collected.empty()) return AlertRows{};

  if (dowhat == "add") {
    std::vector<std::string> grown = lines1;
    grown.insert(grown.end(), collected.begin(), collected.end());
    if (auto st = Write(fn1, grown); !st.ok()) return st.error();
    return AlertRows{collected, lines2.front()};
  }
  // UpdateSnapshot passes the latest scan as fn1 and the baseline as fn2 here. The trimmed
  // baseline is written to fn1 first and then renamed, so fn2 is replaced only once its new text
  // has been written; fn1 is gone afterwards.
  if (auto st = Write(fn1, Without(lines2, Identities(collected, 0))); !st.ok()) return st.error();
  if (std::rename(fn1.c_str(), fn2.c_str()) != 0) {
    auto err = algoutils::SystemError("rename " + fn1 + " " + fn2);
    log::Error("difference Cannot rename file - " + err.text);
    return err;
  }
  return AlertRows{};
}

algoutils::Result<AlertRows> UpdateSnapshot(const ScanSnapshot& snapshot, const std::string& header,
                                            const std::vector<std::string>& rows, bool dorealrun) {
  const std::string txt = snapshot.base + ".txt";
  const std::string tmp = snapshot.base + ".tmp";
  // Without a baseline even a scheduled run writes .txt, so it reports each row it found and
  // leaves them as the baseline.
  const bool to_tmp = dorealrun && fileExists(txt);
  std::vector<std::string> lines{header};
  lines.insert(lines.end(), rows.begin(), rows.end());
  if (auto st = detail::WriteWholeFile(to_tmp ? tmp : txt, JoinLines(lines)); !st.ok()) {
    log::Error(snapshot.scan_name + " Cannot create file - " + st.error().text);
    return st.error();
  }

  if (!to_tmp) {
    auto first = difference(txt, tmp, "first");
    if (!first.ok()) return first;
    if (!first->rows.empty()) {
      log::InfoAlways(snapshot.found_line);
      return first;
    }
    return dorealrun ? AlertRows{} : AlertRows{{}, first->header};
  }

  if (detail::ReadWholeFile(txt) == detail::ReadWholeFile(tmp)) return AlertRows{};
  // The add step has to come first, because the delete step can rename .tmp away. A failed add
  // returns before the delete step.
  auto added = difference(txt, tmp, "add");
  if (!added.ok()) return added;
  // A failed rewrite is logged by difference; the new rows still go out.
  (void)difference(tmp, txt, "delete");
  if (added->rows.empty()) return AlertRows{};
  log::InfoAlways(snapshot.found_line);
  return added;
}

// Leaves the file alone when no identity matched, which also covers a missing baseline, since that
// reads as no lines. The header line stays even if its second field matches.
algoutils::Status ForgetRows(const std::string& base, const std::vector<std::string>& rows) {
  const std::string txt = base + ".txt";
  const std::vector<std::string> lines = ReadLines(txt);
  const std::vector<std::string> kept = Without(lines, Identities(rows, 0));
  if (kept.size() == lines.size()) return {};
  return Write(txt, kept);
}

void RemoveSnapshotsExcept(const std::string& check, const std::set<std::string>& keep) {
  std::error_code ec;
  std::vector<std::string> stale;
  // Names are gathered before anything is removed, because it is unspecified whether a
  // directory_iterator still shows files removed during its walk. When listing stops on an error,
  // the names found so far are still removed.
  for (std::filesystem::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto base = RuleSnapshotBase(name, check);
    // The keep set holds base names without extension, so one entry protects both the .txt and the
    // .tmp file.
    if (base && !keep.contains(*base)) stale.push_back(name);
  }
  if (ec) log::Warn(check + " Cannot list the snapshot files - " + ec.message());
  for (const auto& name : stale) {
    if (std::filesystem::remove(name, ec)) {
      log::InfoAlways(check + " Removed the snapshot of a rule no longer listed - " + name);
    } else if (ec) {
      log::Warn(check + " Cannot remove " + name + " - " + ec.message());
    }
  }
}

}  // namespace alerts
