#pragma once
// The alert polling loop: every `pollingtime` minutes, first cycle at once,
// it starts the scheduled run of each check as a task of its own and does not
// wait for them. The sleep is the service clock's (algoutils::SleepFor), so
// tests run cycles without waiting.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace alerts {

struct ScheduledCheck {
  std::string announce;  // logged as "startpolling <announce>" when it starts
  std::function<void()> run;
};

struct PollingHooks {
  // How a cycle starts its tasks; by default each in a background task.
  std::function<void(std::function<void()>)> start_task;
  // Asked after each sleep; the service never stops (tests do).
  std::function<bool()> next_cycle;
};

// Logs that polling is turned off and returns when pollingtime is 0 or less.
void RunPollingLoop(int64_t pollingtime, const std::vector<ScheduledCheck>& checks,
                    const PollingHooks& hooks = {});

// Makes the folder "zentodocs" (0755); a failure, an existing folder
// included, is a WARN line.
void genexceltimer();

}  // namespace alerts
