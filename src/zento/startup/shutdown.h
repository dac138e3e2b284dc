#pragma once
// SIGTERM and SIGINT end the serving service cleanly: it stops accepting,
// lets requests that have begun finish within the grace period, ends running
// partition reads and batch loops (through the stop request), runs the
// background work already queued, flushes the producers so no acknowledged
// message is lost, and logs one line.
#include <chrono>

#include "algoutils/result.h"
#include "zento/http/server.h"

namespace zento {

// From here on SIGTERM and SIGINT are noted instead of ending the process.
algoutils::Status WatchStopSignals();
// Waits for one of them; returns its number.
int WaitForStopSignal();

// Ends the service after the signal; returns the exit status (0).
int StopService(http::Server& server, int signal, std::chrono::milliseconds grace);

}  // namespace zento
