#pragma once
// The one way the service starts a thread. Creating a thread can fail anywhere
// (a thread or address-space limit, no memory); that failure is an error value
// for the caller to answer or log, never an exception that ends the process.
#include <functional>
#include <thread>

#include "algoutils/result.h"

namespace algoutils {

Result<std::thread> TryStartThread(std::function<void()> body);

// Starts a detached thread; false (and an ERROR line naming `what`) when it
// could not be made.
bool StartDetached(std::function<void()> body, std::string_view what);

}  // namespace algoutils
