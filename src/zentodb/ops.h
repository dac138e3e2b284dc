#pragma once
// The registry operations behind Opendb, one file per group of operations.
// Each runs against the open, locked store in one transaction.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/result.h"
#include "zentodb/opendb.h"
#include "zentodb/request.h"
#include "zentodb/store.h"

namespace zentodb::ops {

struct Context {
  Store& store;
  const std::string& bkname;
  const RequestObject& req;
  const std::string& zookeeper;  // KAFKA_ZOOKEEPER_CONNECT, read for 5, 51 and 52
};

struct Outcome {
  std::optional<std::string> error;
  std::string reply;
  Verdict verdict = Verdict::kDone;
};
using OpResult = algoutils::Result<Outcome>;

inline OpResult Reply(std::string reply, Verdict verdict = Verdict::kDone) {
  return Outcome{std::nullopt, std::move(reply), verdict};
}
inline OpResult NotFound(std::string reply) { return Reply(std::move(reply), Verdict::kNotFound); }
inline OpResult Denied(std::string reply) { return Reply(std::move(reply), Verdict::kDenied); }

// One bucket read in a read transaction; none when it does not exist.
algoutils::Result<std::optional<Bucket>> ReadBucket(Store& store, std::string_view name);
// Reads, edits and rewrites one bucket in one write transaction. False when
// the bucket does not exist (then nothing is written).
algoutils::Result<bool> EditBucket(Store& store, std::string_view name,
                                   const std::function<void(Bucket&)>& edit);
// Modification requests: an empty text never clears a stored value.
inline void SetIfGiven(Bucket& b, const char* key, const std::string& value) {
  if (!value.empty()) b[key] = value;
}
// The descriptive fields that a modification (15, 16) may change, and
// "Updated" from the request's "Created".
void ApplyDetails(Bucket& b, const RequestObject& r);
// Consumer records, topic records and group records are told by the prefix
// of their names.
inline constexpr const char* kTopicPrefix = "TopicId-";
inline constexpr const char* kConsumerPrefix = "ConsumerId-";
inline constexpr const char* kGroupPrefix = "GroupId-";

// Consumer registration (ops_consumer.cpp).
OpResult RegisterConsumer(Context& c);        // 5
OpResult ReinstateConsumer(Context& c);       // 6
OpResult ConsumerMayRead(Context& c);         // 7
OpResult ModifyConsumer(Context& c);          // 16
OpResult CreateGroup(Context& c);             // 19
OpResult GroupExists(Context& c);             // 20
OpResult GroupNameTaken(Context& c);          // 23
OpResult GroupActive(Context& c);             // 131
OpResult GroupIdOfName(Context& c);           // 231
OpResult TopicOfGroup(Context& c);            // 241
OpResult ProducerIdOfTopic(Context& c);       // 242

// Topic records (ops_topic.cpp).
OpResult CreateTopic(Context& c);             // 51
// 51 for each topic, all in one write transaction (nothing written when one
// fails); each outcome as 51 answers it.
struct TopicToCreate {
  std::string name;
  RequestObject request;
};
algoutils::Result<std::vector<Outcome>> CreateTopics(Store& store, const std::vector<TopicToCreate>& topics,
                                                     const std::string& zookeeper);
OpResult CreateJoinTopic(Context& c);         // 52
OpResult ProducerIdAsError(Context& c);       // 511
OpResult ProducerMayWrite(Context& c);        // 13
OpResult TopicExists(Context& c);             // 18
OpResult JoinedTopics(Context& c);            // 24
OpResult StoreModel(Context& c);              // 38
OpResult ReadModel(Context& c);               // 39
OpResult ModifyRecord(Context& c);            // 15
OpResult DeleteRecord(Context& c);            // 999

// Isactive of one record (ops_active.cpp): 11, 14, 33, 34, 36, 331.
OpResult SetActive(Context& c, Op operation);

// Reports and usage (ops_reports.cpp, ops_usage.cpp).
OpResult ActiveConsumerTotals(Context& c);    // 8
OpResult ActiveTopicTotals(Context& c);       // 81
OpResult ActiveGroupCount(Context& c);        // 82
OpResult Details(Context& c);                 // 9
OpResult GroupDetails(Context& c);            // 83
OpResult ActiveConsumerList(Context& c);      // 32
OpResult ActiveProducerList(Context& c);      // 321
OpResult AddReadUsage(Context& c);            // 10
OpResult AddWriteUsage(Context& c);           // 12

// Credential vault (ops_vault.cpp).
OpResult Vault(Context& c);                   // 30

}  // namespace zentodb::ops
