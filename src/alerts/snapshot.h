#pragma once
// Alert snapshot files. Each rule of a check keeps "<base>.txt", the
// baseline of the rows it reported that were still current at its last
// comparison, and "<base>.tmp", the latest scan of a scheduled run. A
// scheduled run reports only the rows whose identity (second field: the
// consumer or producer id) the baseline lacks; a row that went away leaves
// the baseline, so it is reported again when it comes back. Both files: the layout's header line,
// then one line per row, each ended by "\n".
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace alerts {

struct AlertRows {
  std::vector<std::string> rows;
  std::string header;  // empty when there is nothing to report
  size_t found = 0;    // rows the scan found, reported before or not
};

// True when the path exists and is not a folder; a path whose state cannot
// be read counts as absent.
bool fileExists(const std::string& filename);

// dowhat "first": fn1's rows and header line. "add": the rows of fn2 whose
// identity matches no line of fn1 are appended to fn1 and returned with fn2's
// header line. "delete": the rows of fn2 whose identity matches no line of
// fn1 have gone: fn1 is rewritten as fn2's header line and fn2's other rows,
// in fn2's order, and renamed onto fn2; nothing is returned. Any other mode
// does nothing. A file that cannot be read reads as empty; lines without a
// second field have no identity and are never collected.
algoutils::Result<AlertRows> difference(const std::string& fn1, const std::string& fn2,
                                        std::string_view dowhat);

// What a scan hands to its snapshot.
struct ScanSnapshot {
  std::string base;        // "consumersendemail-<rule digest>", ...
  std::string scan_name;   // "Checkdb", ... for the log lines
  std::string found_line;  // logged when there are rows to report
};

// Writes the scan's rows (a scheduled run with a baseline writes ".tmp",
// every other run ".txt") and compares: the rows to report and the header
// line. An on-demand run reports every current row and makes them the
// baseline; it also gets the header line when there are none.
algoutils::Result<AlertRows> UpdateSnapshot(const ScanSnapshot& snapshot, const std::string& header,
                                            const std::vector<std::string>& rows, bool dorealrun);

// Takes the rows' identities out of the baseline: their action failed, so the
// next scheduled run reports them again.
algoutils::Status ForgetRows(const std::string& base, const std::vector<std::string>& rows);

// Removes the rule snapshots "<check>-<hex digest>.txt" and ".tmp" in the
// working folder whose base name `keep` lacks: their rules were removed or
// edited. The check's other files stay.
void RemoveSnapshotsExcept(const std::string& check, const std::set<std::string>& keep);

// The identity of a row: its second field; none without a ",".
std::optional<std::string_view> RowIdentity(std::string_view row);

}  // namespace alerts
