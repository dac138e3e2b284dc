/*
 * Keeps one clock in a function-local static, built on first use with a real thread sleep, and
 * sends time reads and sleeps through its replaceable members.
 */
#include "algoutils/clock.h"

#include <thread>

namespace algoutils {

Clock& SystemClock() {
  static Clock clock = [] {
    Clock c;
    c.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return c;
  }();
  return clock;
}

int64_t UnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             SystemClock().now().time_since_epoch())
      .count();
}

void SleepFor(std::chrono::milliseconds d) { SystemClock().sleep(d); }

}  // namespace algoutils
