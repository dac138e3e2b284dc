#pragma once
// Rights checks of the produce and consume paths, and the topic-activity
// cache in front of the producer check. The cache holds one decision per
// topic (the producer id it was made for, and whether it may produce); the
// registry's topic-change hook drops a topic's decision whenever its record's
// Isactive changes or the record is deleted.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/periodbudget.h"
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

// Names the service registers on the spot in an hour: each client (its token,
// else its address) at most kRegisteredPerClientHour, all together at most
// kRegisteredPerHour; past either a name is neither registered nor written to
// until the hour is over.
inline constexpr uint64_t kRegisteredPerClientHour = 1000;
inline constexpr uint64_t kRegisteredPerHour = 10000;
algoutils::PeriodBudget& RegisteredNames();

// What one request registers: the names the registry did not know, gathered
// while its names are checked (its tasks share it), then written all at once
// by Register, in one registry write, before anything is sent to them.
class Registrations {
 public:
  // Takes room for one more name, of the request's and of its client's
  // (CurrentClient()); false, with the refusal's text, when either is spent.
  bool Take(std::string& refusal);
  // The producer id a gathered name was gathered for; none when it was not.
  std::optional<std::string> Gathered(const std::string& topic) const;
  void Gather(const std::string& topic, const std::string& producerid);
  size_t gathered() const;
  // Writes the gathered names (one registry write) and caches the decisions;
  // the names that another producer registered meanwhile are answered (they
  // stay refused to this request's producer). Gathers nothing after.
  std::vector<std::string> Register();

 private:
  std::atomic<int64_t> left_{kRegisteredPerRequest};
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> gathered_;  // topic, producer id
};

// checktopicactive within a request's registrations: a name the registry
// does not know is gathered (1) for Register to write, or refused (0) with
// `refusal` saying why; `refusal` is empty when the registry, or a name
// gathered for another producer id, refused the producer.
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
