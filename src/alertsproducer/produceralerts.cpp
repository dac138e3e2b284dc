/*
 * Offers the alert checks and scans for producers by passing kParty to the shared functions in
 * alerts, which do the work. The Checkproduceralerts functions go through RunCheck, while the
 * Checkdb functions go through RunScan with limits given by the caller. The function startpolling
 * puts these checks and their consumer twins into one schedule.
 */
#include "alertsproducer/produceralerts.h"

#include "alerts/consumeralerts.h"

namespace alertsproducer {

namespace {
using alerts::CheckKind;
using alerts::RunCheck;
using alerts::RunScan;
constexpr alerts::Party kParty = alerts::Party::kProducer;
}  // namespace

CheckResult CheckproduceralertsSendemail(int dorealrun) {
  return RunCheck(kParty, CheckKind::kSendEmail, dorealrun);
}
CheckResult CheckproduceralertsAutodisable(int dorealrun) {
  return RunCheck(kParty, CheckKind::kAutoDisable, dorealrun);
}
CheckResult CheckproduceralertsServicenow(int dorealrun) {
  return RunCheck(kParty, CheckKind::kServicenow, dorealrun);
}
CheckResult CheckproduceralertsIngress(int dorealrun) {
  return RunCheck(kParty, CheckKind::kVolume, dorealrun);
}

// The 0 fills the megabyte argument, which only Checkdbingress takes from its caller.
algoutils::Result<AlertRows> Checkdb(const std::string& types, int64_t maxdays, int dorealrun) {
  return RunScan(kParty, CheckKind::kSendEmail, types, maxdays, 0, dorealrun);
}
algoutils::Result<AlertRows> Checkdbautodisable(const std::string& types, int64_t maxdays, int dorealrun) {
  return RunScan(kParty, CheckKind::kAutoDisable, types, maxdays, 0, dorealrun);
}
algoutils::Result<AlertRows> Checkdbservicenow(const std::string& types, int64_t maxdays, int dorealrun) {
  return RunScan(kParty, CheckKind::kServicenow, types, maxdays, 0, dorealrun);
}
// RunScan expects mb before dorealrun, the reverse of this signature. Both are integers, so a swap
// would still compile.
algoutils::Result<AlertRows> Checkdbingress(const std::string& types, int64_t maxdays, int dorealrun,
                                            int64_t mb) {
  return RunScan(kParty, CheckKind::kVolume, types, maxdays, mb, dorealrun);
}

// Shares the rule IdleScan uses to spare producers, so a consumer without a usable date also gives
// 1.
int checkautodisableconsumer(const std::string& producerid, int64_t maxdays,
                             const std::vector<alerts::RegistryEntry>& consumers) {
  return alerts::ProducerHasActiveConsumer(producerid, maxdays, consumers);
}

bool oktosend(int dorealrun, int64_t days, const std::string& filename) {
  return alerts::OkToSend(kParty, dorealrun, days, filename);
}

void startpolling(int64_t pollingtime, const alerts::PollingHooks& hooks) {
  // Wraps a check as a callable without arguments that passes 1, a scheduled run, and drops the
  // result. The inner lambda copies the function pointer, so it stays valid after the outer one
  // returns.
  auto scheduled = [](CheckResult (*check)(int)) { return [check] { (void)check(1); }; };
  const std::vector<alerts::ScheduledCheck> checks = {
      {"Checking consumer send email alerts", scheduled(alerts::CheckconsumeralertsSendemail)},
      {"Checking consumer autodisable alerts", scheduled(alerts::CheckconsumeralertsAutodisable)},
      {"Checking consumer servicenow alerts", scheduled(alerts::CheckconsumeralertsServicenow)},
      {"Checking consumer Egress alerts", scheduled(alerts::CheckconsumeralertsEgress)},
      {"Checking producer send email alerts", scheduled(CheckproduceralertsSendemail)},
      {"Checking producer auto disable alerts", scheduled(CheckproduceralertsAutodisable)},
      {"Checking producer servicenow alerts", scheduled(CheckproduceralertsServicenow)},
      {"Checking producer Ingress alerts", scheduled(CheckproduceralertsIngress)},
  };
  // The list is local and exists only until RunPollingLoop returns.
  alerts::RunPollingLoop(pollingtime, checks, hooks);
}

}  // namespace alertsproducer
