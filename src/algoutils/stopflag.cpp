#include "algoutils/stopflag.h"

#include <atomic>

namespace algoutils {
namespace {
std::atomic<bool> g_stop{false};
}  // namespace

void RequestStop() { g_stop.store(true); }
bool StopRequested() { return g_stop.load(std::memory_order_relaxed); }
void ClearStopRequest() { g_stop.store(false); }

}  // namespace algoutils
