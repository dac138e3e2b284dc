#pragma once
// The send helpers every publishing part of the service calls, and the
// producers start-up opens for them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "algoutils/logstream.h"
#include "kafkaproducer/producer.h"

namespace kafkaproducer {

// Sends the message under the key; the producer's partitioner chooses.
// No producer, a refused or failed send: an error and "-1", "-1".
algoutils::SendOutcome Startproducerfast(const ProducerPtr& producer, const std::string& topic,
                                         const std::string& message, const std::string& kkey);
// Sends a copy of the prepared message as it is; `message` is not used.
algoutils::SendOutcome Startproducerfastone(const ProducerPtr& producer,
                                            const ProducerMessage& msg,
                                            const std::string& message = "");
// Sends without a key; carries partition and offset only when both are other
// than -1 and perc is 0 (the partition is honoured with manual partitioning).
algoutils::SendOutcome Startproducerfastbroker(const ProducerPtr& producer,
                                               const std::string& topic,
                                               const std::string& message, int32_t partition,
                                               int64_t offset, int perc);

// The process-wide producers, opened once by OpenStartupProducers and
// published whole; absent (null) when not opened. Handlers pick
// Mainproducerconn1 for enabletls = 1.
struct StartupProducers {
  ProducerPtr Mainproducerconn1;
  ProducerPtr Mainproducerconn0;
  ProducerPtr Mainproducersync;
  ProducerPtr Mainproducerconn1a;
  ProducerPtr Mainproducerconn0a;
  // Synchronous sends of concurrent HTTP requests, gathered by a short
  // linger (OpenGatheringProducer); every other sender keeps the producers
  // above, which send at once.
  ProducerPtr Requestproducerconn1;
  ProducerPtr Requestproducerconn0;
};
std::shared_ptr<const StartupProducers> startupproducers();
// For start-up and tests: publishes new producers (none: {}).
void SetStartupProducers(StartupProducers producers);

// Mainproducerconn1 for enabletls = 1, else Mainproducerconn0.
ProducerPtr ProducerFor(int enabletls);
// The gathering producer for enabletls, or ProducerFor(enabletls) when it was
// not opened or has failed for good (a cluster that refuses idempotent
// producers fails it at its first send).
ProducerPtr RequestProducerFor(int enabletls);
// How long a gathering producer's send waits for others to join it.
inline constexpr std::chrono::milliseconds kRequestLinger{2};
// Startproducerfast on ProducerFor(enabletls), picked at each send, for the
// kernels that publish through a MessageSender.
algoutils::MessageSender SenderFor(int enabletls);
// The same producer without waiting: the message is queued at once and
// `done` gets its delivery report, so that several messages travel together
// in the order they were queued. A refused or failed send is logged as
// Startproducerfast logs it.
algoutils::AsyncMessageSender AsyncSenderFor(int enabletls);

// Opens the synchronous, the asynchronous and (when the synchronous one
// opened) the gathering producer on the bootstrap servers with kafkaconfig1
// (enabletls) or kafkaconfig0, and publishes them.
// Returns false when none could be opened (start-up reports that).
bool OpenStartupProducers(bool enabletls);

// Queues log-stream records on the asynchronous start-up producer (for
// SetLogStreamSender); a full client queue fails the record at once.
algoutils::AsyncMessageSender MainLogStreamSender();

// Waits until the start-up producers have every queued message answered by
// the broker, at most `timeout` in all; returns the messages still unanswered.
size_t FlushStartupProducers(std::chrono::milliseconds timeout);

}  // namespace kafkaproducer
