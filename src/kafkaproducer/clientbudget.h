#pragma once
// What the service's Kafka clients may hold of the process, whatever the
// requests that make them ask: the threads the library starts for them, and
// the time a caller waits inside a library call that has no time limit of
// its own.
//
// The library runs two threads of its own per client and one per broker it
// talks to: each address of the client's list, and each broker the cluster
// names. A client is counted when it is made as two threads and two per
// address of its list (the cluster's brokers are taken to be as many as
// its addresses), and given back when it is closed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "algoutils/result.h"

namespace kafkaproducer {

class KafkaHandle;

// Threads that all clients together may count (each one file or three
// besides: sockets and wake-up pipes).
inline constexpr size_t kClientThreadBudget = 2048;

// The threads a client of `addresses` broker addresses counts.
size_t ClientThreads(size_t addresses);

// Counts a new client's threads; a kOverBudget error that names the budget
// when they do not fit.
algoutils::Status TakeClientThreads(size_t threads);
void GiveClientThreads(size_t threads);
// Threads counted now.
size_t ClientThreadsTaken();
// Another budget (0: the default), for tests.
void SetClientThreadBudget(size_t threads);

// The longest a caller waits inside a library call without a time limit of
// its own (stopping a partition's fetch, leaving a group).
inline constexpr std::chrono::seconds kLibraryCallWait{10};

// Library calls with a time limit that may run at once; as many closes may
// run at once, since each stuck call can hold one close.
inline constexpr size_t kLibraryCallWorkers = 256;

// Closes the client on a thread of its own, so that no request waits while
// the library ends the client's threads; at once when no thread can take it.
void CloseInBackground(std::unique_ptr<KafkaHandle> handle);

}  // namespace kafkaproducer
