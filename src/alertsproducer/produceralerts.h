#pragma once
// The four producer alert checks and their scans, the twins of the consumer
// checks (alerts/consumeralerts.h) over the registry's active topics.
#include <cstdint>
#include <string>
#include <vector>

#include "alerts/checkrun.h"
#include "alerts/polling.h"
#include "alerts/scan.h"
#include "alerts/snapshot.h"

namespace alertsproducer {

using alerts::AlertRows;
using alerts::CheckResult;
using alerts::difference;
using alerts::fileExists;

CheckResult CheckproduceralertsSendemail(int dorealrun);
// Topics idle longer than the rule's Days whose consumers are all idle at
// least that long are deactivated, then mailed.
CheckResult CheckproduceralertsAutodisable(int dorealrun);
CheckResult CheckproduceralertsServicenow(int dorealrun);
CheckResult CheckproduceralertsIngress(int dorealrun);

algoutils::Result<AlertRows> Checkdb(const std::string& types, int64_t maxdays, int dorealrun);
algoutils::Result<AlertRows> Checkdbautodisable(const std::string& types, int64_t maxdays, int dorealrun);
algoutils::Result<AlertRows> Checkdbservicenow(const std::string& types, int64_t maxdays, int dorealrun);
algoutils::Result<AlertRows> Checkdbingress(const std::string& types, int64_t maxdays, int dorealrun,
                                            int64_t mb);

// 1 when some consumer of the producer id read fewer than `maxdays` days ago.
int checkautodisableconsumer(const std::string& producerid, int64_t maxdays,
                             const std::vector<alerts::RegistryEntry>& consumers);

// The resend guard of the ingress check's all-clear mail.
bool oktosend(int dorealrun, int64_t days, const std::string& filename);

// The alert polling loop over all eight checks, every `pollingtime` minutes.
void startpolling(int64_t pollingtime, const alerts::PollingHooks& hooks = {});

}  // namespace alertsproducer
