#pragma once
// Replication between clusters as a request asks for it: the request read
// into source and destination pairs, the topic filter, the destination
// topic's size, and the answer of a run that did not copy everything.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algoutils/result.h"
#include "zento/kafkadeletetopic.h"

namespace zento::transport {

// One cluster as the request names it, with its own connection settings.
struct ReplicationCluster {
  std::string address;  // one broker, host:port
  std::string shown;    // the address as answers and log lines quote it
  int enabletls = 0;
  std::string sasl;
  std::string compression;
  std::string user;
  std::string password;
  // False when the login entry lacks ":", the user or the password.
  bool login_ok = true;
};

// A topic named in the request, with its partition count and replication
// factor as given.
struct ListedTopic {
  std::string name;
  std::string partitions;
  std::string replication;
};

// Source i paired with destination i.
struct ReplicationPair {
  ReplicationCluster from;
  ReplicationCluster to;
  std::vector<ListedTopic> listed;  // empty without a topic list
};

struct ReplicationPlan {
  std::vector<ReplicationPair> pairs;
  bool topics_listed = false;
  std::string filter;
  int64_t partitionchangeperc = 0;
  int64_t replicationchange = 0;
  std::string servicenamefrom;
  std::string servicenameto;
};

// The addresses a host name stands for (numeric addresses as they are).
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
std::vector<std::string> ResolveHost(const std::string& host);

// Reads and checks the request. The error's text is the ERROR line's text
// after the operation name; nothing has been connected then.
algoutils::Result<ReplicationPlan> PlanReplication(const KafkaDeleteTopic& q,
                                                   const HostResolver& resolve = ResolveHost);

// Whether two broker addresses name the same listener: equal ports and a
// shared address once both host names are resolved.
bool SameBrokerAddress(const std::string& a, const std::string& b, const HostResolver& resolve);

// The topic filter "words:logic:position"; an empty filter passes every topic.
bool checktopicfilter(const std::string& filter, const std::string& topic);
// Whether the filter can be read (empty, or three ":"-parts).
bool TopicFilterReadable(const std::string& filter);

// Partitions of the destination topic: n, or with a percentage above 0
// n + ceil(n * perc / 100); at least 1.
int64_t DestinationPartitions(int64_t n, int64_t perc);
// Replication factor of the destination topic: r + change, at least 2, or 1
// on a destination of one broker (0 brokers: not known).
int64_t DestinationReplication(int64_t r, int64_t change, int64_t brokers = 0);

// A source partition (or, with partition -1, a whole topic) whose copy did
// not reach the end the run selected: at is the first offset not copied (-1
// when the copy could not start), end the run's newest offset.
struct StoppedCopy {
  std::string topic;
  int32_t partition = -1;
  int64_t at = -1;
  int64_t end = -1;
  std::string why;
};
// The error text of a run that stopped before the end of some copies.
std::string IncompleteRunAnswer(const std::vector<StoppedCopy>& stopped);
// Messages of a source partition that were gone from the source (deleted,
// past its retention) before a run could copy them: offsets first to last.
struct LostMessages {
  std::string topic;
  int32_t partition = 0;
  int64_t first = 0;
  int64_t last = 0;
};
// The error text that names them, the first few in full.
std::string LostMessagesAnswer(const std::vector<LostMessages>& lost);
// The error text of a run whose filter selected no topic of the sources
// (their addresses as shown).
std::string UnmatchedFilterAnswer(const std::string& filter, const std::vector<std::string>& sources);

}  // namespace zento::transport
