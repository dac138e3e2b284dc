// Reports over many records: counts and kilobyte totals (8, 81, 82), detail
// lists (9, 83) and lists of active records (32, 321). Records are told by
// the prefix of their names, and each walk visits only its own kind.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/numtext.h"
#include "zentodb/counters.h"
#include "zentodb/ops.h"

namespace zentodb::ops {
namespace {

using algoutils::Error;
using algoutils::OJson;
using algoutils::Status;

// The mask has a fixed length, so it does not give away how long the stored token is.
constexpr const char* kMask = "********************";

// A value stored as text that the report shows as a number: a JSON number when
// it reads as one, else the text itself, so the report stays valid JSON.
OJson Numeric(const std::string& text) {
  // Integers are tried before floats, so a port stored as "9092" comes out as the whole number
  // 9092, while "1.5" becomes a float and "abc" stays a string.
  if (auto i = algoutils::ReadInt(text)) return *i;
  if (auto d = algoutils::ReadFloat(text)) return *d;
  return text;
}

// Values that start with a double quote are shown without their first and
// last character (a lone quote shows as empty).
std::string Unquoted(const std::string& v) {
  // Only the first character is tested, and the last one is dropped whatever it is: "Acme" in
  // quotes gives Acme, but an opening quote with no closing one gives Acm.
  if (v.empty() || v.front() != '"') return v;
  return v.size() < 2 ? std::string() : v.substr(1, v.size() - 2);
}

std::string UnquotedValue(const BucketView& b, std::string_view key) { return Unquoted(Value(b, key)); }

std::string ValueOr(const BucketView& b, std::string_view key, const char* fallback) {
  // The fallback stands in for a key the record does not have; it does not replace a value by its
  // content.
  return Has(b, key) ? Value(b, key) : fallback;
}

// Kilobytes as a JSON number with one decimal, from the exact total.
OJson KbNumber(int64_t bytes) { return std::strtod(FormatKb(bytes).c_str(), nullptr); }

// Count of active records of a kind and the sum of their byte totals.
algoutils::Result<std::pair<int64_t, int64_t>> ActiveTotals(Store& store, const char* prefix,
                                                            const char* exact_key,
                                                            const char* kb_key) {
  int64_t count = 0;
  // The sum is kept in whole bytes and turned into kilobytes once, by the caller, so rounding to
  // one decimal does not pile up from record to record.
  int64_t bytes = 0;
  Status st = store.Read([&](const ReadView& v) {
    return v.Walk(prefix, [&](std::string_view, const BucketView& b) {
      if (IsActive(b)) {
        ++count;
        // A null exact_key asks for the count alone, as ActiveGroupCount does; the byte total then
        // stays 0.
        if (exact_key != nullptr) bytes += ByteTotal(b, exact_key, kb_key);
      }
      return Status::Ok();
    });
  });
  if (!st.ok()) return st.error();
  return std::make_pair(count, bytes);
}

// The reply is the count, a comma and the kilobytes of the summed bytes. Inactive records add to
// neither part.
OpResult Totals(Store& store, const char* prefix, const char* exact_key, const char* kb_key) {
  auto t = ActiveTotals(store, prefix, exact_key, kb_key);
  if (!t.ok()) return t.error();
  return Reply(std::to_string(t->first) + "," + FormatKb(t->second));
}

OJson ConsumerDetailRow(const BucketView& b) {
  OJson j;
  j["AlgoTopic"] = Value(b, "Algotopic");
  for (const char* k : {"Companyname", "Contactname", "Contactemail", "Location", "Description"}) {
    j[k] = UnquotedValue(b, k);
  }
  j["LastOffsetReadofTopic"] = Value(b, "LastOffsetReadofTopic");
  j["LastReadofTopic"] = Value(b, "LastReadofTopic");
  j["ActiveReadDays"] = ValueOr(b, "Activereaddays", "0");
  j["Brokerhost"] = Value(b, "Brokerhost");
  j["Brokerport"] = Numeric(Value(b, "Brokerport"));
  std::string active = Value(b, "Isactive");
  // A missing flag is shown as 1, in step with Details, which stores "1" in such records during
  // the same transaction.
  j["Isactive"] = active.empty() ? OJson(1) : Numeric(active);
  j["Createdon"] = Value(b, "CreatedOn");
  for (const char* k : {"Zookeeper", "Consumerid", "Producerid", "Groupid", "Updated"}) {
    j[k] = Value(b, k);
  }
  j["BytesRead(kb)"] = KbNumber(ByteTotal(b, kBytesReadExact, kBytesReadKb));
  return j;
}

// One empty value among the keys is enough for false. Details and GroupDetails use this to leave
// incomplete topic and group records out of their lists.
bool HasDescription(const BucketView& b, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (Value(b, k).empty()) return false;
  }
  return true;
}

OJson ProducerDetailRow(const BucketView& b) {
  OJson j;
  j["AlgoTopic"] = Value(b, "Algotopic");
  for (const char* k : {"Companyname", "Contactname", "Contactemail", "Location", "Description"}) {
    j[k] = UnquotedValue(b, k);
  }
  j["Replicationfactor"] = Value(b, "Replicationfactor");
  j["LastWriteToTopic"] = Value(b, "LastWriteToTopic");
  j["ActiveWriteDays"] = ValueOr(b, "Activewritedays", "0");
  j["Brokerhost"] = Value(b, "Brokerhost");
  j["Brokerport"] = Numeric(Value(b, "Brokerport"));
  j["Isactive"] = Numeric(Value(b, "Isactive"));
  j["Partitions"] = Numeric(Value(b, "Partitions"));
  j["Createdon"] = Value(b, "CreatedOn");
  for (const char* k : {"Dependentvariable", "Independentvariables", "Zookeeper", "Producerid",
                        "QUILDALGOSERVER"}) {
    j[k] = Value(b, k);
  }
  std::string port = Value(b, "QUILDPORT");
  // -1 stands for "no port stored", which keeps the field a number when there is nothing to show.
  j["QUILDPORT"] = port.empty() ? OJson(-1) : Numeric(port);
  j["QUILDMICROSERVICE"] = Value(b, "QUILDMICROSERVICE");
  std::string key = Value(b, "Quildalgokey");
  j["QUILDALGOKEY"] = key.empty() ? "n/a" : key;
  j["QUILDTOKEN"] = Value(b, "Quildtoken").empty() ? "n/a" : kMask;  // never the token
  j["Updated"] = Value(b, "Updated");
  j["BytesWritten(Kb)"] = KbNumber(ByteTotal(b, kBytesWrittenExact, kBytesWrittenKb));
  j["JoinedTopics"] = Value(b, "Algotopicstojoin");
  return j;
}

// Rows of active records, {"Consumers": [...]} or {"Producers": [...]}.
OpResult ActiveList(Store& store, const char* prefix, const char* list_key,
                    const std::function<OJson(const BucketView&)>& row) {
  // Built as an array from the start, so a store with no active records still yields an empty list
  // and not null.
  OJson rows = OJson::array();
  Status st = store.Read([&](const ReadView& v) {
    return v.Walk(prefix, [&](std::string_view, const BucketView& b) {
      if (IsActive(b)) rows.push_back(row(b));
      return Status::Ok();
    });
  });
  if (!st.ok()) return st.error();
  OJson j;
  j[list_key] = std::move(rows);
  // "{ " opens the list, as its readers have always seen it.
  return Reply("{ " + algoutils::DumpJson(j).substr(1));
}

}  // namespace

OpResult ActiveConsumerTotals(Context& c) {
  return Totals(c.store, kConsumerPrefix, kBytesReadExact, kBytesReadKb);
}

OpResult ActiveTopicTotals(Context& c) {
  return Totals(c.store, kTopicPrefix, kBytesWrittenExact, kBytesWrittenKb);
}

OpResult ActiveGroupCount(Context& c) {
  auto t = ActiveTotals(c.store, kGroupPrefix, nullptr, nullptr);
  if (!t.ok()) return t.error();
  // Only the number goes out, with no comma or kilobyte part as in the two totals above.
  return Reply(std::to_string(t->first));
}

// A report that needs a write transaction, because it also stores the flag in consumer records
// that lack it. It walks the consumers, then writes the collected records, then walks the topics;
// an error at any step ends the whole operation without a reply.
OpResult Details(Context& c) {
  OJson consumers = OJson::array();
  OJson producers = OJson::array();
  Status st = c.store.Write([&](WriteView& v) -> Status {
    // Records to be changed are copied here during the walk and written after it, so the store is
    // not modified under a walk that is still running.
    std::vector<std::pair<std::string, Bucket>> without_flag;
    Status walk = v.Walk(kConsumerPrefix, [&](std::string_view name, const BucketView& b) {
      // The row is built before the flag is stored, which is why ConsumerDetailRow fills in the 1
      // by itself.
      consumers.push_back(ConsumerDetailRow(b));
      if (Value(b, "Isactive").empty()) without_flag.emplace_back(std::string(name), b.ToBucket());
      return Status::Ok();
    });
    if (!walk.ok()) return walk;
    // A consumer record without Isactive is shown, and from now on kept, as active.
    for (auto& [name, b] : without_flag) {
      b["Isactive"] = "1";
      Status put = v.Put(name, b);
      if (!put.ok()) return put;
    }
    return v.Walk(kTopicPrefix, [&](std::string_view, const BucketView& b) {
      // A topic with any of these five values empty is left out, whether active or not; consumers
      // are listed without such a test.
      if (HasDescription(b, {"Companyname", "Contactname", "Contactemail", "Location", "Description"})) {
        producers.push_back(ProducerDetailRow(b));
      }
      return Status::Ok();
    });
  });
  if (!st.ok()) return st.error();
  // The reply is two JSON members without enclosing braces, a fragment to be placed inside an
  // object.
  return Reply("\"ConsumerDetails\":" + algoutils::DumpJson(consumers) + ",\"ProducerDetails\":" +
               algoutils::DumpJson(producers));
}

OpResult GroupDetails(Context& c) {
  OJson rows = OJson::array();
  // Both walks share one read transaction, so the members fit the groups they are listed under.
  // The consumers must come first, because each group row looks up its finished member list.
  Status st = c.store.Read([&](const ReadView& v) -> Status {
    // Members by group id, gathered in one walk over the consumers.
    std::map<std::string, OJson, std::less<>> members;
    Status walk = v.Walk(kConsumerPrefix, [&](std::string_view name, const BucketView& b) {
      OJson m;
      m["ConsumerId"] = std::string(name);
      m["GroupId"] = Value(b, "Groupid");
      m["Contactname"] = UnquotedValue(b, "Contactname");
      m["Contactemail"] = UnquotedValue(b, "Contactemail");
      m["Brokerhost"] = Value(b, "Brokerhost");
      m["Brokerport"] = Value(b, "Brokerport");
      // The first consumer of a group creates the list and later ones get the existing list back,
      // so two consumers of GroupId-a end up in one array. Consumers registered without a group
      // gather under "n/a".
      auto [it, fresh] = members.try_emplace(Value(b, "Groupid"), OJson::array());
      it->second.push_back(std::move(m));
      return Status::Ok();
    });
    if (!walk.ok()) return walk;
    return v.Walk(kGroupPrefix, [&](std::string_view, const BucketView& b) {
      if (!HasDescription(b, {"Description", "Topic", "Brokerhost", "Brokerport", "Groupname"})) {
        // Ok here skips this one record and lets the walk go on.
        return Status::Ok();
      }
      OJson j;
      for (const char* k : {"Topic", "Companyname", "Contactname", "Contactemail", "Location",
                            "Description", "Brokerhost"}) {
        j[k] = UnquotedValue(b, k);
      }
      j["Brokerport"] = Numeric(UnquotedValue(b, "Brokerport"));
      j["Isactive"] = Numeric(Value(b, "Isactive"));
      j["Createdon"] = Value(b, "Created");
      j["Groupid"] = Value(b, "Groupid");
      j["Groupname"] = UnquotedValue(b, "Groupname");
      auto it = members.find(Value(b, "Groupid"));
      // The list is copied, which leaves the map whole for the rest of the walk. A group without
      // members gets an empty array and a count of 0.
      OJson list = it == members.end() ? OJson::array() : it->second;
      OJson details;
      // The size has to be taken before the next line moves the list away.
      details["NumberofConsumers"] = list.size();
      details["ConsumerDetails"] = std::move(list);
      j["GroupDetails"] = std::move(details);
      rows.push_back(std::move(j));
      return Status::Ok();
    });
  });
  if (!st.ok()) return st.error();
  // The statistics document closes the list itself.
  std::string list = algoutils::DumpJson(rows);
  // Removes the closing bracket, so with no groups the reply is "GroupDetails":[ and becomes valid
  // JSON only once its reader adds the bracket.
  list.pop_back();
  return Reply("\"GroupDetails\":" + list);
}

OpResult ActiveConsumerList(Context& c) {
  // These rows show the texts as stored, without the unquoting that the detail rows apply, and
  // give the kilobytes as text from FormatKb where the detail rows have a number.
  return ActiveList(c.store, kConsumerPrefix, "Consumers", [](const BucketView& b) {
    OJson j;
    j["LastReadofTopic"] = Value(b, "LastReadofTopic");
    j["Brokerhost"] = Value(b, "Brokerhost");
    j["Brokerport"] = Numeric(Value(b, "Brokerport"));
    for (const char* k : {"Companyname", "Contactname", "Contactemail", "Location", "Description",
                          "Consumerid"}) {
      j[k] = Value(b, k);
    }
    j["Topic"] = Value(b, "Algotopic");
    j["CreatedOn"] = Value(b, "CreatedOn");
    j["Bytesread(Kb)"] = FormatKb(ByteTotal(b, kBytesReadExact, kBytesReadKb));
    j["Producerid"] = Value(b, "Producerid");
    return j;
  });
}

OpResult ActiveProducerList(Context& c) {
  // Being active is the only condition here, so a topic that Details leaves out for an empty
  // description still appears in this list.
  return ActiveList(c.store, kTopicPrefix, "Producers", [](const BucketView& b) {
    OJson j;
    j["LastWriteToTopic"] = Value(b, "LastWriteToTopic");
    j["Brokerhost"] = Value(b, "Brokerhost");
    j["Brokerport"] = Numeric(Value(b, "Brokerport"));
    for (const char* k : {"Companyname", "Contactname", "Contactemail", "Location", "Description"}) {
      j[k] = Value(b, k);
    }
    j["Topic"] = Value(b, "Algotopic");
    j["CreatedOn"] = Value(b, "CreatedOn");
    j["Byteswritten(Kb)"] = FormatKb(ByteTotal(b, kBytesWrittenExact, kBytesWrittenKb));
    j["Producerid"] = Value(b, "Producerid");
    return j;
  });
}

}  // namespace zentodb::ops
