/*
 * Drives the alert checks in a loop: a cycle starts the folder task and then the checks in list
 * order, sleeps, and asks next_cycle whether to go on. With the default background tasks nothing
 * is joined, so a check slower than the period can still be running when the next cycle starts it
 * again.
 */
#include "alerts/polling.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "algoutils/clock.h"
#include "algoutils/errors.h"
#include "algoutils/logline.h"
#include "algoutils/tasks.h"

namespace alerts {

namespace log = algoutils::log;

void genexceltimer() {
  if (::mkdir("zentodocs", 0755) != 0) {
    log::Warn("genexceltimer making directory ZENTODOCS " + algoutils::SystemError("mkdir zentodocs").text);
  }
}

void RunPollingLoop(int64_t pollingtime, const std::vector<ScheduledCheck>& checks,
                    const PollingHooks& hooks) {
  if (pollingtime <= 0) {
    log::Info(
        "startpolling Polling for Alerts is TURNED OFF.  To Start it, assign minutes to POLLING_ALERTS in "
        "ZENTO.ENV");
    return;
  }
  log::Info("startpolling Polling for Alerts Every " + std::to_string(pollingtime) + " Minutes.");
  const auto start = hooks.start_task ? hooks.start_task : [](std::function<void()> task) {
    algoutils::RunInBackground(std::move(task));
  };
  // A period past a century is as good as never; it keeps the sleep in range.
  const auto period = std::chrono::minutes(std::min<int64_t>(pollingtime, 100LL * 366 * 24 * 60));
  // The body runs before next_cycle is first asked, so one cycle takes place even when the hook
  // returns false; without a hook the loop has no exit.
  do {
    log::InfoAlways("startpolling Checking to generate excel");
    start(genexceltimer);
    for (const ScheduledCheck& check : checks) {
      log::InfoAlways("startpolling " + check.announce);
      start(check.run);
    }
    algoutils::SleepFor(period);
  } while (!hooks.next_cycle || hooks.next_cycle());
}

}  // namespace alerts
