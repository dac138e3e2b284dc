#pragma once
// The service's clock and sleeps go through here so tests can run timed loops
// (the 15-second exit, pollers, mailers) without waiting.
#include <chrono>
#include <cstdint>
#include <functional>

namespace algoutils {

struct Clock {
  std::function<std::chrono::system_clock::time_point()> now =
      [] { return std::chrono::system_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // set in clock.cpp
};

// The process-wide clock; tests replace its members.
Clock& SystemClock();

// Nanoseconds since 1970-01-01 UTC, exact as an integer.
int64_t UnixNanos();
void SleepFor(std::chrono::milliseconds d);

}  // namespace algoutils
