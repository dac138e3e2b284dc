#pragma once
// The one way the service starts a thread. Creating a thread can fail anywhere
// (a thread or address-space limit, no memory); that failure is an error value
// for the caller to answer or log, never an exception that ends the process.
// Nor can the thread's own work end it: whatever its body throws (bad_alloc
// under an address-space limit, anything at all) is caught and logged as the
// end of that thread, where std::thread would call std::terminate.
#include <functional>
#include <string_view>
#include <thread>

#include "algoutils/result.h"

namespace algoutils {

// `what` names the thread in the line logged when its body throws.
Result<std::thread> TryStartThread(std::function<void()> body, std::string_view what = "thread");

// Starts a detached thread; false (and an ERROR line naming `what`) when it
// could not be made.
bool StartDetached(std::function<void()> body, std::string_view what);

// Runs `body`, catching whatever it throws; false (and an ERROR line naming
// `what` and the exception) when it threw.
bool RunCatchingAll(const std::function<void()>& body, std::string_view what) noexcept;

}  // namespace algoutils
