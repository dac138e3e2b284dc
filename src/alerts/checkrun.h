#pragma once
// The run of an alert check, one implementation for the eight checks: read
// the party's rule file, scan the registry for every rule of the check's
// action, and act on the rows its snapshot reports (mail, deactivation,
// tickets). A scheduled run (dorealrun 1) reports only rows not reported
// before; an on-demand run (0) reports every current row and answers.
#include <cstdint>
#include <string>
#include <vector>

#include "alerts/rules.h"
#include "alerts/snapshot.h"
#include "algoutils/result.h"

namespace alerts {

enum class CheckKind { kSendEmail, kAutoDisable, kServicenow, kVolume };

// "CheckconsumeralertsSendemail", ..., "CheckproduceralertsIngress".
std::string EntryName(Party party, CheckKind kind);
// The check's name in mails and in its snapshot names: "consumersendemail", ...
std::string CheckName(Party party, CheckKind kind);
// The base name of the rule's own snapshot files: the check name, "-" and the
// rule's digest ("consumersendemail-3f09a1c2b4d5").
std::string RuleSnapshotName(Party party, CheckKind kind, const AlertRule& rule);
// "Checkdb", "Checkdbautodisable", "Checkdbservicenow", "Checkdbegress", "Checkdbingress".
std::string ScanName(Party party, CheckKind kind);
// The rule action the check takes.
std::string_view CheckAction(Party party, CheckKind kind);

struct CheckResult {
  // What an on-demand run answers: the check's success text, "Success: No
  // alerts found." without a rule file, or an {"ERROR":...} object naming
  // what failed.
  std::string answer;
  std::vector<algoutils::Error> failures;  // in the order they happened
};

// Every rule of the check's action runs, whatever the others' actions did;
// each rule has its own snapshot, and the snapshots of rules no longer listed
// are removed. Runs of one check never overlap: an on-demand run waits for a
// running one; a scheduled run that finds the check running skips its turn.
CheckResult RunCheck(Party party, CheckKind kind, int dorealrun);

// The check's scan into the snapshot `types`; the auto-disable, ServiceNow
// and volume scans do nothing for a name that is not their check's or one of
// its rules'.
algoutils::Result<AlertRows> RunScan(Party party, CheckKind kind, const std::string& types,
                                     int64_t maxdays, int64_t mb, int dorealrun);

// Whether a volume check may send its all-clear mail: always on demand; on a
// scheduled run when `filename` (the rule's ".tmp" snapshot, after the scan)
// is missing or was last changed more days ago (local date, by the day rule)
// than `days`. The check sends it only when the scan found no row at all.
bool OkToSend(Party party, int dorealrun, int64_t days, const std::string& filename);

}  // namespace alerts
