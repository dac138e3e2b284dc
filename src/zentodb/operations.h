#pragma once
// The registry operations. Each has the number callers know it by, and one
// row of the table in opendb.cpp says whether it writes and whether it can
// change a topic record's activity (which drops the topic's cached decision).
namespace zentodb {

enum class Op : int {
  kRegisterConsumer = 5,
  kReinstateConsumer = 6,
  kConsumerMayRead = 7,
  kActiveConsumerTotals = 8,
  kDetails = 9,
  kAddReadUsage = 10,
  kDeactivate = 11,  // a topic or group record; answers SUCCESS
  kAddWriteUsage = 12,
  kProducerMayWrite = 13,
  kActivate = 14,  // a topic or group record; answers SUCCESS
  kModifyRecord = 15,
  kModifyConsumer = 16,
  kTopicExists = 18,
  kCreateGroup = 19,
  kGroupExists = 20,
  kGroupNameTaken = 23,
  kJoinedTopics = 24,
  kVault = 30,
  kActiveConsumerList = 32,
  kDeactivateConsumer = 33,
  kActivateConsumer = 34,
  kActivateTopicQuietly = 36,  // answers nothing
  kStoreModel = 38,
  kReadModel = 39,
  kCreateTopic = 51,
  kCreateJoinTopic = 52,
  kActiveTopicTotals = 81,
  kActiveGroupCount = 82,
  kGroupDetails = 83,
  kGroupActive = 131,
  kGroupIdOfName = 231,
  kTopicOfGroup = 241,
  kProducerIdOfTopic = 242,
  kActiveProducerList = 321,
  kDeactivateTopicQuietly = 331,  // answers nothing
  kProducerIdAsError = 511,
  kDeleteRecord = 999,
};

}  // namespace zentodb
