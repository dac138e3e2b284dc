#pragma once
// Fire-and-forget tasks (log-stream records, mails, pollers). They own copies of
// everything they use, never references into a finished request. The count of
// running tasks lets tests wait for them.
#include <chrono>
#include <functional>

namespace algoutils {

void RunInBackground(std::function<void()> task);

// Starts a loop that runs until the process ends (pollers, mailers). Not
// counted among the background tasks that tests wait for.
void StartLoop(std::function<void()> loop);

// Waits until no background task runs, at most the given time; true when idle.
bool WaitForBackgroundTasks(std::chrono::milliseconds timeout);

}  // namespace algoutils
