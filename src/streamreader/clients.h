#pragma once
// Kafka clients of the stream reader. Every partition read needs a client;
// the reads of one topic (or sub-stream) read different partitions and share
// one (two in a read of a few topics: the odd partitions have their own, see
// reader.cpp), which callers cannot tell from a client per read. The client is leased
// from the process's client cache, so a later read of the same cluster finds
// it connected; a lease has one user at a time, so reads of the same
// partition at the same time never share a client (see bench/stream_reader
// for what sharing and the cache save).
#include <functional>
#include <memory>
#include <string>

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

// Replaces how read clients are opened (nullptr restores the default).
using ReadClientOpener =
    std::function<algoutils::Result<ReadClient>(const std::string& kafkacluster, int enabletls)>;
void SetReadClientOpener(ReadClientOpener opener);

}  // namespace streamreader
