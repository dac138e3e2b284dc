#pragma once
// Rights checks of the produce and consume paths, and the topic-activity
// cache in front of the producer check. The cache holds one decision per
// topic (the producer id it was made for, and whether it may produce); the
// registry's topic-change hook drops a topic's decision whenever its record's
// Isactive changes or the record is deleted.
#include <atomic>
#include <cstdint>
#include <string>

#include "algoutils/result.h"
#include "concurrentmap/concurrentmap.h"

namespace zentodb {

struct TopicDecision {
  std::string producer;  // a digest of the producer id it was made for
  bool may_produce = false;
};

// Decisions the cache keeps at most: past it, it forgets older ones instead
// of keeping every name and producer id that requests bring.
inline constexpr size_t kCachedTopics = 10000;

// produceridmapcmap: the process-wide topic-activity cache.
concurrentmap::ConcurrentMap<TopicDecision>& produceridmapcmap();

// 1 when the producer id may write to the topic, else 0. A topic the registry
// does not know is registered with default details and passes, unless the
// producer id, which the record keeps, is longer than kKeptProducerIdBytes.
// The cluster address and TLS flag are only handed to setuptopic.
int checktopicactive(const std::string& topic, const std::string& producerid,
                     const std::string& brokers, int enabletls);
// The answer's text for a topic that checktopicactive refused: "Topic=<topic>
// not active or deleted or you are using the wrong producerid=<id> Contact
// your QUILD-ZENTO administrator for details.", the names as excerpts.
std::string ProducerRefusalText(const std::string& topic, const std::string& producerid);

// The names one request may register on the spot, and the longest producer
// id such a registration keeps in the registry: past either, the name is
// neither registered nor written to.
inline constexpr int64_t kRegisteredPerRequest = 100;
inline constexpr size_t kKeptProducerIdBytes = 1024;

// What one request may still register, shared by its tasks.
class Registrations {
 public:
  bool Take() { return left_.fetch_sub(1) > 0; }

 private:
  std::atomic<int64_t> left_{kRegisteredPerRequest};
};

// checktopicactive within a request's registrations: `refusal` (when the
// answer is 0) says why a name the registry did not know was not
// registered, empty when the registry refused the producer.
int checktopicactive(const std::string& topic, const std::string& producerid, const std::string& brokers,
                     int enabletls, Registrations& registrations, std::string& refusal);

// 1 when the consumer id may read the topic (registry operation 7 says "OK").
int checkconsumeractive(const std::string& consumerid, const std::string& topic);

// 1 when the group record (named "GroupId-" + group name) is active.
int checkgroupactive(const std::string& groupid);

// Registers the topic in the registry with default details: 1 partition,
// replication factor 3, "Not Specified" company, contact name, location and
// description, no contact e-mail, the bootstrap host and port. Nothing is
// created on a cluster. A producer id given becomes the record's (else one is
// generated), so that the producer that wrote first keeps its right after a
// restart, when no cached decision stands for it any more.
// The result is the registry's answer to the registration (operation 51).
algoutils::Result<std::string> setuptopic(const std::string& topic, const std::string& brokers,
                                          int enabletls, const std::string& producerid = "");

// Drops the topic's cached decision.
void cleartopicactive(const std::string& topic);

}  // namespace zentodb
