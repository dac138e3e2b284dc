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
#include <string>

#include "algoutils/clientshare.h"
#include "algoutils/result.h"

namespace kafkaproducer {

class KafkaHandle;

// Threads that all clients together may count (each one file or three
// besides: sockets and wake-up pipes), split among the clients of the
// requests that make them (CurrentClient(): a verified token, else the
// peer's address) so that no one of them takes what another needs: a share
// per client, and room that only requests with a verified token take. The
// service's own clients count against the total only.
inline constexpr size_t kClientThreadBudget = 2048;
// One client's share: 128 clients of one broker address, or two reads of
// the most clients one read opens at once.
inline constexpr size_t kClientThreadShare = 512;
// Kept for verified tokens: more than one share, so that one token holder at
// its share and every request without a token together still leave room
// (256 threads) for another token holder.
inline constexpr size_t kClientThreadsKeptForVerified = 768;

// The threads a client of `addresses` broker addresses counts.
size_t ClientThreads(size_t addresses);

// Counts a new client's threads for the client current now (until the hold
// ends); a kOverBudget error with the budget's own text when they do not
// fit.
algoutils::Result<algoutils::BudgetHold> TakeClientThreads(size_t threads);
// Threads counted now, in all and for one client key.
size_t ClientThreadsTaken();
size_t ClientThreadsTakenBy(const std::string& key);
// Whether closing a client counted for `holder` gives the client current
// now room for `threads` more: its own clients for its share, any for the
// total, those of requests without a token for the room they share.
bool ClosingMakesRoom(const algoutils::ClientId& holder, size_t threads);
// Other limits (a total of 0: the defaults), for tests.
void SetClientThreadBudget(algoutils::SharedBudget::Limits limits);

// The longest a caller waits inside a library call without a time limit of
// its own (stopping a partition's fetch, leaving a group).
inline constexpr std::chrono::seconds kLibraryCallWait{10};

// Library calls with a time limit that may run at once; as many closes may
// run at once, since each stuck call can hold one close.
inline constexpr size_t kLibraryCallWorkers = 256;

// Runs `call` on a thread of the library-call pool; false when no thread can
// take it (then it is not run).
bool StartLibraryCall(std::function<void()> call);

// Closes the client on a closer thread, so that no request waits while the
// library ends the client's threads or while a call still holds the client.
// When no closer thread can be had the client waits, still counted, for the
// next close that finds one: a request never closes it itself.
void CloseInBackground(std::unique_ptr<KafkaHandle> handle);

// Waits until no client waits for its close or is being closed, at most
// `limit`; true then.
bool BackgroundClosesEnded(std::chrono::milliseconds limit);

// The closer and library-call threads, for tests (0 takes no task); a pool
// whose figure changes waits for what it runs. At the process's end both
// wait for what they run, at most kLibraryCallWait each, and end their
// threads.
struct BackgroundThreads {
  size_t closers = kLibraryCallWorkers;
  size_t calls = kLibraryCallWorkers;
};
void SetBackgroundThreads(BackgroundThreads threads);

}  // namespace kafkaproducer
