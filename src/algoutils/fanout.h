#pragma once
// Fan-outs that wait for all their items: a fixed number of workers pull item
// indexes from a shared counter and the calling thread works too, so a
// fan-out never waits on a pool that its own items occupy and always ends,
// even when no extra thread can be started. The workers come from one
// process-wide bounded executor, so concurrent fan-outs share a fixed number
// of threads instead of starting their own.
#include <cstddef>
#include <functional>

#include "algoutils/executor.h"

namespace algoutils {

// A sensible worker count for fan-outs: the machine's cores, 1 to 8.
size_t DefaultFanoutWorkers();

// The executor the fan-outs share: up to twice the default worker count.
Executor& FanoutExecutor();

// Runs work(i) for every i in [0, count) on at most `workers` threads (the
// caller included) and returns when all have run. An exception thrown by an
// item is rethrown here after every worker has stopped.
void ParallelFor(size_t count, size_t workers, const std::function<void(size_t)>& work);

}  // namespace algoutils
