#pragma once
// Fire-and-forget work (log-stream records, log mails, usage accounting) runs
// on one process-wide executor with a fixed set of workers and a bounded
// queue. When the queue is full:
//   RunInBackground     never drops; the caller waits for room (accounting
//                       must stay exact), or runs the task itself when no
//                       worker can be started;
//   TryRunInBackground  drops the task and returns false (log-stream records
//                       and log mails; the caller counts what it dropped).
// Tasks own copies of everything they use, never references into a finished
// request.
#include <chrono>
#include <cstddef>
#include <functional>

#include "algoutils/executor.h"

namespace algoutils {

// Sizes the executor; only before its first use (start-up), later calls
// change nothing.
void ConfigureBackground(size_t workers, size_t queue_capacity);
inline constexpr size_t kDefaultBackgroundWorkers = 4;
inline constexpr size_t kDefaultBackgroundQueue = 10000;

Executor& Background();
void RunInBackground(std::function<void()> task);
bool TryRunInBackground(std::function<void()> task);

// Starts a loop on a thread of its own that runs until the process ends
// (pollers, mailers); a thread that cannot be started is logged. A loop that
// throws is logged and started again `restart_after` later (unless the
// service stops meanwhile); one that returns ends its thread.
inline constexpr std::chrono::milliseconds kLoopRestartPause{std::chrono::seconds(60)};
void StartLoop(std::function<void()> loop, std::chrono::milliseconds restart_after = kLoopRestartPause);

// Waits until no background task is queued or runs, at most the given time;
// true when idle.
bool WaitForBackgroundTasks(std::chrono::milliseconds timeout);

}  // namespace algoutils
