#pragma once
// The process's stop request: set once when the service is told to end
// (SIGTERM or SIGINT). Long reads and loops look at it and end early, so the
// shutdown's grace period is spent finishing work, not waiting for it.
#include <chrono>
#include <functional>

namespace algoutils {

void RequestStop();
bool StopRequested();
// Tests only: forget an earlier request.
void ClearStopRequest();

// Sleeps for `d` unless a stop is requested first (also during the sleep);
// false when the stop came.
bool SleepUnlessStopped(std::chrono::milliseconds d);

// The same, also ending early (false) once `ended` holds. Whoever makes it
// hold calls WakeSleepers() afterwards, so a sleep under way sees it.
bool SleepUnlessStoppedOr(std::chrono::milliseconds d, const std::function<bool()>& ended);
void WakeSleepers();

}  // namespace algoutils
