#pragma once
// The process's stop request: set once when the service is told to end
// (SIGTERM or SIGINT). Long reads and loops look at it and end early, so the
// shutdown's grace period is spent finishing work, not waiting for it.
namespace algoutils {

void RequestStop();
bool StopRequested();
// Tests only: forget an earlier request.
void ClearStopRequest();

}  // namespace algoutils
