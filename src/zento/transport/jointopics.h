#pragma once
// Join topics: a topic whose registry record lists the topics it joins.
#include <cstdint>
#include <string>

#include "algoutils/result.h"
#include "zentodb/opendb.h"

namespace zento::transport {

// The request record of "/createjointopicstreams".
struct KafkaCreateJoinStream {
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string topicname;
  std::string topicsjoin;  // "topicstojoin"
  int64_t numpartitions = 2;
  int64_t replicationfactor = 3;
  std::string token;  // "zentotoken"
  std::string companyname;
  std::string contactname;
  std::string contactemail;
  std::string description;
  std::string location;
  int64_t enabletls = 1;
  int64_t topicid = -999;
};

// The joined-topics list as the registry keeps it: its items as split,
// without the empty ones; with a topic id other than -999 every item
// becomes "topicid" + id + "_" + item.
std::string JoinedTopicsList(const std::string& topicsjoin, int64_t topicid);

// The joined-stream snapshot of a stream envelope: its objects as one JSON
// list, every text in it cleaned.
std::string JoinedStreamSnapshot(const std::string& envelope);

// What a snapshot send gives back: the snapshot with one more object
// {"Createdon":..,"Unixtime":..,"Partition":..,"Offset":..} at its end. Its
// length is the byte count of the write usage.
std::string ProduceReceipt(const std::string& snapshot, const std::string& createdon,
                           int64_t unixtime, const std::string& partition,
                           const std::string& offset);

// Records the join topic with the topics it joins (registry operation 52).
// A new record replies its new producer id; an existing one keeps its
// producer id, which comes back as the answer's error, and takes the new
// list. The Result fails when the store cannot be used.
algoutils::Result<zentodb::Answer> addstreamtopicinbolt(const KafkaCreateJoinStream& data,
                                                        const std::string& topic,
                                                        const std::string& topicsjoin,
                                                        int64_t port,
                                                        const std::string& microservice);

}  // namespace zento::transport
