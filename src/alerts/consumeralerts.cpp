/*
 * Binds the shared alert-check code to the consumer party. The entry points and scans pass kParty
 * and a check kind straight to RunCheck or RunScan and hand the result back as it comes, so a
 * change of behaviour belongs in the shared code and reaches the producer checks too. No state is
 * kept here between calls.
 */
#include "alerts/consumeralerts.h"

namespace alerts {

namespace {
constexpr Party kParty = Party::kConsumer;
}  // namespace

CheckResult CheckconsumeralertsSendemail(int dorealrun) {
  return RunCheck(kParty, CheckKind::kSendEmail, dorealrun);
}
CheckResult CheckconsumeralertsAutodisable(int dorealrun) {
  return RunCheck(kParty, CheckKind::kAutoDisable, dorealrun);
}
CheckResult CheckconsumeralertsServicenow(int dorealrun) {
  return RunCheck(kParty, CheckKind::kServicenow, dorealrun);
}
CheckResult CheckconsumeralertsEgress(int dorealrun) {
  return RunCheck(kParty, CheckKind::kVolume, dorealrun);
}

algoutils::Result<AlertRows> Checkdb(const std::string& types, int64_t maxdays, int dorealrun) {
  return RunScan(kParty, CheckKind::kSendEmail, types, maxdays, 0, dorealrun);
}
algoutils::Result<AlertRows> Checkdbautodisable(const std::string& types, int64_t maxdays, int dorealrun) {
  return RunScan(kParty, CheckKind::kAutoDisable, types, maxdays, 0, dorealrun);
}
algoutils::Result<AlertRows> Checkdbservicenow(const std::string& types, int64_t maxdays, int dorealrun) {
  return RunScan(kParty, CheckKind::kServicenow, types, maxdays, 0, dorealrun);
}
// mb comes after dorealrun here but before it in RunScan; both are integers, so a swapped pair
// would compile without an error.
algoutils::Result<AlertRows> Checkdbegress(const std::string& types, int64_t maxdays, int dorealrun,
                                           int64_t mb) {
  return RunScan(kParty, CheckKind::kVolume, types, maxdays, mb, dorealrun);
}

bool oktosend(int dorealrun, int64_t days, const std::string& filename) {
  return OkToSend(kParty, dorealrun, days, filename);
}

}  // namespace alerts
