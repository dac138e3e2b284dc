#pragma once
// Kafka clients of the stream reader. Every partition read needs a client;
// the reads of one topic (or sub-stream) read different partitions and share
// one (two in a read of a few topics: the odd partitions have their own, see
// reader.cpp), which callers cannot tell from a client per read. The client is leased
// from the process's client cache, so a later read of the same cluster finds
// it connected; a lease has one user at a time, so reads of the same
// partition at the same time never share a client (see bench/stream_reader
// for what sharing and the cache save).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace kafkaproducer {
class KafkaHandle;
}  // namespace kafkaproducer

namespace streamreader {

using ReadClient = std::shared_ptr<kafkaproducer::KafkaHandle>;

// A client on the cluster (comma-separated brokers) with kafkaconfig1 for
// enabletls = 1, else kafkaconfig0, leased until the last copy is dropped.
algoutils::Result<ReadClient> OpenReadClient(const std::string& kafkacluster, int enabletls);

// The same, always from the process's client cache, whatever opener is set:
// for questions about the cluster (its topics) rather than partition reads.
algoutils::Result<ReadClient> LeaseReadClient(const std::string& kafkacluster, int enabletls);

// The most clients one read holds at once besides the one that asks about
// its topics: 16, fewer on a cluster named by many addresses, whose clients
// start more threads (kafkaproducer::ClientThreads): at most 256 threads
// counted, but always one client.
inline constexpr size_t kMostReadClients = 16;
inline constexpr size_t kReadClientThreads = 256;
size_t ReadClientsAtOnce(const std::string& kafkacluster);

// The clients a read holds at once, taken by its topic (or sub-stream) reads
// in their order: a read waits for a slot only behind the reads before it,
// whose records are written first, so it never holds the slot that an
// earlier one waits for.
class ClientSlots {
 public:
  ClientSlots(size_t slots, size_t reads);
  // Read `read` takes a slot: once every read before it has taken one or
  // passed, and one is free.
  void Take(size_t read);
  // Read `read` takes none (it reads nothing).
  void Pass(size_t read);
  // A second slot for a read that holds one, when one is free now.
  bool TryTakeMore();
  void Give(size_t slots);

 private:
  void Mark(size_t read);  // under the lock
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t free_;
  std::vector<bool> done_;  // reads that took a slot or passed
  size_t next_ = 0;         // the first read that has not
};

// Replaces how read clients are opened (nullptr restores the default).
using ReadClientOpener =
    std::function<algoutils::Result<ReadClient>(const std::string& kafkacluster, int enabletls)>;
void SetReadClientOpener(ReadClientOpener opener);

}  // namespace streamreader
