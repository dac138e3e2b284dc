#pragma once
// The four consumer alert checks and their scans. A check's entry point runs
// it once: dorealrun 1 for the polling loop (only rows not reported before),
// 0 for its route (every current row; the result's answer is the route's).
#include <cstdint>
#include <string>

#include "alerts/checkrun.h"

namespace alerts {

// Consumers idle longer than a "Send email" rule's Days: alert mail.
CheckResult CheckconsumeralertsSendemail(int dorealrun);
// The same under "Auto disable": the consumers are deactivated, then mailed.
CheckResult CheckconsumeralertsAutodisable(int dorealrun);
// The same under "Servicenow Post": one ticket per consumer.
CheckResult CheckconsumeralertsServicenow(int dorealrun);
// Consumers that read at least an "Egress" rule's MB: alert mail, or the
// all-clear mail when the resend guard allows.
CheckResult CheckconsumeralertsEgress(int dorealrun);

// The scans under the check name `types` (the snapshot they use).
algoutils::Result<AlertRows> Checkdb(const std::string& types, int64_t maxdays, int dorealrun);
algoutils::Result<AlertRows> Checkdbautodisable(const std::string& types, int64_t maxdays, int dorealrun);
algoutils::Result<AlertRows> Checkdbservicenow(const std::string& types, int64_t maxdays, int dorealrun);
algoutils::Result<AlertRows> Checkdbegress(const std::string& types, int64_t maxdays, int dorealrun,
                                           int64_t mb);

// The resend guard of the egress check's all-clear mail.
bool oktosend(int dorealrun, int64_t days, const std::string& filename);

}  // namespace alerts
