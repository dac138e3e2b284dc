// Custom-JSON preprocessing: the custom condition text and its checks over
// records, the record walk at a subtopic description's paths, and the whole
// driver over a preprocess data document with the QZT id table, history and
// sender replaced by memory. What is published must be valid JSON, and a
// composite identifier must keep the one "~mainuid=" field its readers cut at.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/jsonpath.h"
#include "fuzzinput.h"
#include "zento/customjson/condition.h"
#include "zento/customjson/driver.h"
#include "zento/customjson/message.h"
#include "zento/customjson/walk.h"

namespace cj = zento::customjson;
namespace jp = algoutils::jsonpath;

namespace {

// A fixed clock makes the same input build the same messages, so a failing input fails again when
// replayed.
const auto kNow = std::chrono::system_clock::from_time_t(1741097109);  // 2025-03-04T14:05:09Z

// The list's elements, or the value itself when it is not a list.
std::vector<jp::Value> RecordsOf(const jp::Value& root) {
  if (root.IsList()) return root.Elements();
  return {root};
}

void CheckMessage(const std::string& message) {
  fuzz::Check(algoutils::IsValidJson(message), "a published message is valid JSON", message);
}

// Text that is not a condition ends the check quietly. An aggregate condition yields one message
// over all the records, any other yields one message per matching record.
void Conditions(const std::string& text, const jp::Value& root) {
  auto condition = cj::ParseCustomCondition(text);
  if (!condition.ok()) return;
  const std::vector<jp::Value> records = RecordsOf(root);
  cj::ConditionMessage m;
  m.topic = "out";
  m.condition = condition->list;
  if (condition->aggregate) {
    const cj::AggregateOutcome out = cj::EvaluateAggregate(*condition, records);
    std::vector<std::string> texts;
    for (const auto& r : records) texts.push_back(r.Raw());
    // An aggregate message carries the raw text of every record, whereas the loop below sets a
    // single record.
    m.records = std::move(texts);
    m.computed = out.value;
    CheckMessage(cj::BuildConditionMessage(m, kNow));
    return;
  }
  for (const auto& r : records) {
    const cj::RecordMatch match = cj::MatchRecord(*condition, r);
    // The message object is reused between records; this is sound because the record and the
    // computed value are both overwritten before each build, while topic and condition stay the
    // same.
    if (!match.matched) continue;
    m.record = r.Raw();
    m.computed = match.computed;
    CheckMessage(cj::BuildConditionMessage(m, kNow));
  }
}

void Walk(const std::string& text, const jp::Value& root) {
  const auto spec = cj::ParseSpec(text);
  if (!spec) return;
  cj::DeviceLists lists;
  cj::RecordPositions positions;
  // The lists and positions are shared by all records, so the checks below cover what the whole
  // document gathered.
  for (const auto& r : RecordsOf(root)) cj::WalkRecord(r, *spec, lists, positions, kNow);
  // Message ids and identifiers are cut at "~" (and ",") downstream.
  for (const auto& m : lists.msgids) fuzz::Check(m.find('~') == std::string::npos, "a message id holds no ~", m);
  for (const auto& i : lists.identifiers) {
    fuzz::Check(i.find_first_of("~,") == std::string::npos, "an identifier holds no ~ or ,", i);
  }
  // A text may lack a number, but a number without its text breaks the rule.
  fuzz::Check(lists.values.size() <= lists.value_texts.size(), "every number has its text");
}

// Stands in for the sender and the history. The service callbacks hold it by reference, so it has
// to outlive the driver call.
struct Memory {
  std::mutex mutex;
  std::vector<std::string> sent;
  std::vector<std::string> stored;
};

void Driver(const std::string& criteria, const std::string& condition, size_t choice, const std::string& document) {
  Memory memory;
  cj::DriverRequest r;
  r.document = document;
  r.jsoncriteria = criteria;
  r.maintopic = "out";
  // Text containing "custom:" is tried as a condition under the "avg" logic; other text is itself
  // used as the logic name, so both ways in are reached from one field.
  r.preprocesslogic = condition.find("custom:") == std::string::npos ? condition : "avg";
  r.condition = condition;
  // The two flags are the low bits of the choice: 0 sets neither, 1 sets usemysql, 2 sets
  // rawdataoutput and 3 sets both.
  r.usemysql = choice % 2;
  r.rawdataoutput = choice / 2 % 2;
  r.pathtoqztattrs = "oem:oem,lat:lat,long:lon,location:site,identifier:name,uid:dev";
  r.customidentifier = "custom";
  r.rawtopic = r.mainsourcetopic = "src";
  cj::DriverServices s;
  s.lookup = [](const std::vector<std::string>& uids, const algoutils::QztAttrMap&) {
    algoutils::QztIdMap ids;
    // Ids count up from 1, and a repeated uid keeps its first id because emplace does not
    // overwrite: uids a, a, b give a=1 and b=2.
    for (const auto& uid : uids) ids.emplace(uid, static_cast<int64_t>(ids.size()) + 1);
    return algoutils::Result<algoutils::QztIdMap>(std::move(ids));
  };
  s.rows_by_dsn = [](const std::vector<std::string>& dsns) {
    std::vector<std::string> rows;
    for (const auto& d : dsns) rows.push_back(d + ",45.5,-73.6");
    return rows;
  };
  s.send = [&memory](const std::string&, const std::string&, const std::string& value) {
    std::lock_guard<std::mutex> lock(memory.mutex);
    memory.sent.push_back(value);
    // Reports no error, with the running count of sent messages as the last text; it is read under
    // the lock, so each send gets its own number.
    return algoutils::SendOutcome{std::nullopt, "0", std::to_string(memory.sent.size())};
  };
  s.history.read = [&memory]() { return algoutils::Result<std::vector<std::string>>(memory.stored); };
  s.history.store = [&memory](const std::string& key, const std::string&) {
    std::lock_guard<std::mutex> lock(memory.mutex);
    // Only the key is remembered, and it is what the history read returns later in the same run.
    memory.stored.push_back(key);
  };
  s.cluster = "broker:9092";
  s.now = [] { return kNow; };
  (void)cj::parsecustomjson(r, s);
  // The driver's own result is ignored: an error is acceptable, but whatever was sent before it
  // must still hold up.
  for (const auto& m : memory.sent) {
    CheckMessage(m);
    auto parsed = algoutils::ParseJson(m);
    // A message that passed the JSON check can still be refused here, since ParseJson also applies
    // the nesting bound; such a message is skipped.
    if (!parsed.ok() || !parsed->is_object()) continue;
    auto id = parsed->find("Identifier");
    if (id == parsed->end() || !id->is_string()) continue;
    const std::string text = id->get<std::string>();
    const size_t at = text.find("~mainuid=");
    // An identifier without the marker is not composite and has nothing more to check.
    if (at == std::string::npos) continue;
    // Searching from at + 1 steps over the marker's own "~". "a~mainuid=d1" passes,
    // "a~mainuid=d1~mainuid=d2" fails this check and "a~mainuid=d1~x" fails the next.
    fuzz::Check(text.find("~mainuid=", at + 1) == std::string::npos, "one ~mainuid= per identifier", text);
    fuzz::Check(text.find('~', at + 1) == std::string::npos, "the uid is the last field", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  // Mode 0 checks conditions, 1 walks records and 2 to 5 run the driver with its four flag
  // combinations.
  const size_t mode = in.Choice(6);
  const std::string first = in.Next();
  if (mode >= 2) {
    const std::string condition = in.Next();
    // The driver gets the document as raw text, so malformed documents reach it too; the two modes
    // below need a parsed document first.
    Driver(first, condition, mode - 2, in.Rest());
    return 0;
  }
  const std::string text = in.Rest();
  auto doc = jp::Document::Parse(text);
  if (!doc.ok()) return 0;
  if (mode == 0) {
    Conditions(first, doc->Root());
  } else {
    Walk(first, doc->Root());
  }
  return 0;
}
