/*
 * Runs one registry operation, chosen by number, on the store in a file. Both Opendb overloads
 * look it up in kOperations and hand it to Run, which parses the request, opens the store in the
 * mode the table gives, calls the operation's function and turns the outcome into an Answer. If
 * the operation can change a topic's activity, Run then calls a process-wide hook with the topic
 * name. OpendbCreateTopics creates a list of topics in one opening of the store, without the table
 * or the hook.
 */
#include "zentodb/opendb.h"

#include <exception>
#include <mutex>

#include "algoutils/envfile.h"
#include "algoutils/logline.h"
#include "zentodb/ops.h"
#include "zentodb/registryerror.h"
#include "zentodb/rights.h"

namespace zentodb {
namespace {

namespace log = algoutils::log;
using algoutils::Error;

struct HookSlot {
  std::mutex mutex;
  TopicChangeHook hook = [](const std::string& topic) { cleartopicactive(topic); };
};

HookSlot& Hook() {
  // Built on first use, which the language makes thread-safe, so the hook can be set or called
  // even while other static objects are still being constructed.
  static HookSlot slot;
  return slot;
}

void CallTopicChangeHook(const std::string& topic) {
  TopicChangeHook hook;
  {
    // The hook is copied under the lock but called without it: std::mutex is not recursive, so a
    // hook that calls SetTopicChangeHook would otherwise deadlock.
    std::lock_guard<std::mutex> lock(Hook().mutex);
    hook = Hook().hook;
  }
  if (hook) hook(topic);
}

// The one table of the operations: what each writes, whether it can change
// a topic record's activity, and what runs it.
struct Operation {
  Op op;
  // Decides the mode in which Run opens the store, so a function that changes records needs true
  // here.
  bool writes;
  bool changes_topic_activity;
  ops::OpResult (*run)(ops::Context&);
};

// Fixes the operation at compile time, so that the one ops::SetActive can serve several rows
// through a plain function pointer.
template <Op kOp>
ops::OpResult SetActive(ops::Context& c) {
  return ops::SetActive(c, kOp);
}

// Rows are found by their op and not by position, so their order is free. An operation without a
// row ends up as kUnknownOperation.
constexpr Operation kOperations[] = {
    {Op::kRegisterConsumer, true, false, ops::RegisterConsumer},
    {Op::kReinstateConsumer, true, true, ops::ReinstateConsumer},
    {Op::kConsumerMayRead, false, false, ops::ConsumerMayRead},
    {Op::kActiveConsumerTotals, false, false, ops::ActiveConsumerTotals},
    {Op::kDetails, true, false, ops::Details},
    {Op::kAddReadUsage, true, false, ops::AddReadUsage},
    {Op::kDeactivate, true, true, SetActive<Op::kDeactivate>},
    {Op::kAddWriteUsage, true, false, ops::AddWriteUsage},
    {Op::kProducerMayWrite, false, false, ops::ProducerMayWrite},
    {Op::kActivate, true, true, SetActive<Op::kActivate>},
    {Op::kModifyRecord, true, false, ops::ModifyRecord},
    {Op::kModifyConsumer, true, false, ops::ModifyConsumer},
    {Op::kTopicExists, false, false, ops::TopicExists},
    {Op::kCreateGroup, true, false, ops::CreateGroup},
    {Op::kGroupExists, false, false, ops::GroupExists},
    {Op::kGroupNameTaken, false, false, ops::GroupNameTaken},
    {Op::kJoinedTopics, false, false, ops::JoinedTopics},
    {Op::kVault, true, false, ops::Vault},
    {Op::kActiveConsumerList, false, false, ops::ActiveConsumerList},
    {Op::kDeactivateConsumer, true, false, SetActive<Op::kDeactivateConsumer>},
    {Op::kActivateConsumer, true, true, SetActive<Op::kActivateConsumer>},
    {Op::kActivateTopicQuietly, true, true, SetActive<Op::kActivateTopicQuietly>},
    {Op::kStoreModel, true, false, ops::StoreModel},
    {Op::kReadModel, false, false, ops::ReadModel},
    {Op::kCreateTopic, true, false, ops::CreateTopic},
    {Op::kCreateJoinTopic, true, false, ops::CreateJoinTopic},
    {Op::kActiveTopicTotals, false, false, ops::ActiveTopicTotals},
    {Op::kActiveGroupCount, false, false, ops::ActiveGroupCount},
    {Op::kGroupDetails, false, false, ops::GroupDetails},
    {Op::kGroupActive, false, false, ops::GroupActive},
    {Op::kGroupIdOfName, false, false, ops::GroupIdOfName},
    {Op::kTopicOfGroup, false, false, ops::TopicOfGroup},
    {Op::kProducerIdOfTopic, false, false, ops::ProducerIdOfTopic},
    {Op::kActiveProducerList, false, false, ops::ActiveProducerList},
    {Op::kDeactivateTopicQuietly, true, true, SetActive<Op::kDeactivateTopicQuietly>},
    {Op::kProducerIdAsError, false, false, ops::ProducerIdAsError},
    {Op::kDeleteRecord, true, true, ops::DeleteRecord},
};

ops::OpResult NothingToDo(ops::Context&) { return ops::Reply(""); }

// Unknown numbers open the store to read and do nothing.
constexpr Operation kUnknownOperation{Op{0}, false, false, NothingToDo};

const Operation& OperationOf(int number) {
  for (const Operation& o : kOperations) {
    if (static_cast<int>(o.op) == number) return o;
  }
  return kUnknownOperation;
}

algoutils::Result<Answer> Run(const std::string& file, const std::string& bkname,
                              const Operation& operation, std::string_view request) {
  RequestObject req = RequestObject::Parse(request);
  log::InfoAlways("Opendb zentodb");
  std::string zookeeper;
  // Only these operations get the variable's value; the others find an empty string in their
  // context.
  if (operation.op == Op::kRegisterConsumer || operation.op == Op::kCreateTopic ||
      operation.op == Op::kCreateJoinTopic) {
    zookeeper = algoutils::EnvFileVariable("KAFKA_ZOOKEEPER_CONNECT");
  }

  ops::OpResult result = Error{RegistryErrc::kStoreFailed, ""};
  try {
    auto store = Store::Open(file, operation.writes ? Store::Mode::kReadWrite : Store::Mode::kReadOnly);
    // Returns without calling the hook, since no operation has run yet.
    if (!store.ok()) {
      log::Error("Opendb zentodb - " + store.error().text);
      return store.error();
    }
    ops::Context context{*store, bkname, req, zookeeper};
    result = operation.run(context);
  } catch (const std::exception& e) {  // no library exception leaves the registry
    result = Error{RegistryErrc::kStoreFailed, std::string("registry operation failed: ") + e.what()};
  }  // the store is closed here, whatever happened inside

  // Even a failed change drops the cached decision: asking the registry again
  // is always safe.
  if (operation.changes_topic_activity) {
    // Reinstating names its record in the request instead of in bkname. The store is closed by
    // now, so the hook does not run while this call holds it open.
    const std::string record =
        operation.op == Op::kReinstateConsumer ? req.Text("Consumerid") : bkname;
    constexpr std::string_view kTopic = ops::kTopicPrefix;
    // Records without the topic prefix are passed over. The hook gets the bare name: a record
    // named by the prefix followed by "orders" passes "orders".
    if (record.starts_with(kTopic)) CallTopicChangeHook(record.substr(kTopic.size()));
  }
  if (!result.ok()) {
    log::Error("Opendb zentodb - " + result.error().text);
    return result.error();
  }
  // A successful result can still carry an error of its own in the outcome; it reaches the caller
  // inside the Answer and is not logged here.
  ops::Outcome& outcome = result.value();
  return Answer{std::move(outcome.error), std::move(outcome.reply), outcome.verdict};
}

}  // namespace

algoutils::Result<std::vector<Answer>> OpendbCreateTopics(const std::string& file,
                                                          const std::vector<TopicCreation>& topics) {
  log::InfoAlways("Opendb zentodb");
  std::vector<ops::TopicToCreate> creations;
  creations.reserve(topics.size());
  // All requests are parsed before the store is opened, so it is held open for writing only during
  // the creation itself.
  for (const TopicCreation& t : topics) creations.push_back({t.topic, RequestObject::Parse(t.request)});
  const std::string zookeeper = algoutils::EnvFileVariable("KAFKA_ZOOKEEPER_CONNECT");
  algoutils::Result<std::vector<ops::Outcome>> result = Error{RegistryErrc::kStoreFailed, ""};
  try {
    auto store = Store::Open(file, Store::Mode::kReadWrite);
    if (!store.ok()) {
      log::Error("Opendb zentodb - " + store.error().text);
      return store.error();
    }
    result = ops::CreateTopics(*store, creations, zookeeper);
  } catch (const std::exception& e) {  // no library exception leaves the registry
    result = Error{RegistryErrc::kStoreFailed, std::string("registry operation failed: ") + e.what()};
  }
  // A failure here stands for the whole list: the caller gets one error and no answers for single
  // topics.
  if (!result.ok()) {
    log::Error("Opendb zentodb - " + result.error().text);
    return result.error();
  }
  std::vector<Answer> answers;
  answers.reserve(result->size());
  for (ops::Outcome& o : *result) answers.push_back(Answer{std::move(o.error), std::move(o.reply), o.verdict});
  return answers;
}

// Replaces the hook instead of adding one. A call under way on another thread has its own copy, so
// the old hook may still run after this returns, and what it refers to must live that long.
void SetTopicChangeHook(TopicChangeHook hook) {
  std::lock_guard<std::mutex> lock(Hook().mutex);
  Hook().hook = std::move(hook);
}

// Converts to the number so that both overloads share one lookup, and a value without a row is
// handled the same way in each.
algoutils::Result<Answer> Opendb(const std::string& file, const std::string& bkname, Op operation,
                                 std::string_view request) {
  return Run(file, bkname, OperationOf(static_cast<int>(operation)), request);
}

algoutils::Result<Answer> Opendb(const std::string& file, const std::string& bkname, int operation,
                                 std::string_view request) {
  return Run(file, bkname, OperationOf(operation), request);
}

}  // namespace zentodb
