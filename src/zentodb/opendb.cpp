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
  static HookSlot slot;
  return slot;
}

void CallTopicChangeHook(const std::string& topic) {
  TopicChangeHook hook;
  {
    std::lock_guard<std::mutex> lock(Hook().mutex);
    hook = Hook().hook;
  }
  if (hook) hook(topic);
}

// Operations that may write; every other number only reads.
bool Writes(int operation) {
  switch (operation) {
    case 5: case 6: case 9: case 10: case 11: case 12: case 14: case 15: case 16: case 19:
    case 30: case 33: case 34: case 36: case 38: case 51: case 52: case 331: case 999:
      return true;
    default:
      return false;
  }
}

bool ChangesTopicActivity(int operation) {
  switch (operation) {
    case 6: case 11: case 14: case 34: case 36: case 331: case 999:
      return true;
    default:
      return false;
  }
}

ops::OpResult Dispatch(ops::Context& c, int operation) {
  switch (operation) {
    case 5: return ops::RegisterConsumer(c);
    case 6: return ops::ReinstateConsumer(c);
    case 7: return ops::ConsumerMayRead(c);
    case 8: return ops::ActiveConsumerTotals(c);
    case 9: return ops::Details(c);
    case 10: return ops::AddReadUsage(c);
    case 11: case 14: case 33: case 34: case 36: case 331:
      return ops::SetActive(c, operation);
    case 12: return ops::AddWriteUsage(c);
    case 13: return ops::ProducerMayWrite(c);
    case 15: return ops::ModifyRecord(c);
    case 16: return ops::ModifyConsumer(c);
    case 18: return ops::TopicExists(c);
    case 19: return ops::CreateGroup(c);
    case 20: return ops::GroupExists(c);
    case 23: return ops::GroupNameTaken(c);
    case 24: return ops::JoinedTopics(c);
    case 30: return ops::Vault(c);
    case 32: return ops::ActiveConsumerList(c);
    case 38: return ops::StoreModel(c);
    case 39: return ops::ReadModel(c);
    case 51: return ops::CreateTopic(c);
    case 52: return ops::CreateJoinTopic(c);
    case 81: return ops::ActiveTopicTotals(c);
    case 82: return ops::ActiveGroupCount(c);
    case 83: return ops::GroupDetails(c);
    case 131: return ops::GroupActive(c);
    case 231: return ops::GroupIdOfName(c);
    case 241: return ops::TopicOfGroup(c);
    case 242: return ops::ProducerIdOfTopic(c);
    case 321: return ops::ActiveProducerList(c);
    case 511: return ops::ProducerIdAsError(c);
    case 999: return ops::DeleteRecord(c);
    default: return ops::Reply("");  // unknown numbers do nothing
  }
}

}  // namespace

void SetTopicChangeHook(TopicChangeHook hook) {
  std::lock_guard<std::mutex> lock(Hook().mutex);
  Hook().hook = std::move(hook);
}

algoutils::Result<Answer> Opendb(const std::string& file, const std::string& bkname, int operation,
                                 std::string_view request) {
  RequestObject req = RequestObject::Parse(request);
  log::InfoAlways("Opendb zentodb");
  std::string zookeeper;
  if (operation == 5 || operation == 51 || operation == 52) {
    zookeeper = algoutils::EnvFileVariable("KAFKA_ZOOKEEPER_CONNECT");
  }

  ops::OpResult result = Error{RegistryErrc::kStoreFailed, ""};
  try {
    auto store = Store::Open(file, Writes(operation) ? Store::Mode::kReadWrite : Store::Mode::kReadOnly);
    if (!store.ok()) {
      log::Error("Opendb zentodb - " + store.error().text);
      return store.error();
    }
    ops::Context context{*store, bkname, req, zookeeper};
    result = Dispatch(context, operation);
  } catch (const std::exception& e) {  // no library exception leaves the registry
    result = Error{RegistryErrc::kStoreFailed, std::string("registry operation failed: ") + e.what()};
  }  // the store is closed here, whatever happened inside

  // Even a failed change drops the cached decision: asking the registry again
  // is always safe.
  if (ChangesTopicActivity(operation)) {
    const std::string record = operation == 6 ? req.Text("Consumerid") : bkname;
    constexpr std::string_view kTopic = ops::kTopicPrefix;
    if (record.starts_with(kTopic)) CallTopicChangeHook(record.substr(kTopic.size()));
  }
  if (!result.ok()) {
    log::Error("Opendb zentodb - " + result.error().text);
    return result.error();
  }
  ops::Outcome& outcome = result.value();
  return Answer{std::move(outcome.error), std::move(outcome.reply)};
}

}  // namespace zentodb
