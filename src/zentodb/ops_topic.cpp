// Topic records: creation (51, 52), the producer id (511), the producer check
// (13), existence (18), joined topics (24), model fields (38, 39),
// modification (15) and deletion (999).
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "gentoken/gentoken.h"
#include "zentodb/ops.h"

namespace zentodb::ops {
namespace {

namespace log = algoutils::log;
using algoutils::Error;
using algoutils::OJson;
using algoutils::Status;

constexpr const char* kMask = "********************";
constexpr const char* kNoProducer = "Producerid not found. You can create a topic.";

// An empty result signals that the generator failed; CreateOrKeepIn turns it into an io_error, so
// the bare prefix is never stored as an id.
std::string NewProducerId() {
  std::string id = gentoken::GenerateRandomStringConsumer(30);
  return id.empty() ? std::string() : "ProducerId-" + id;
}

// Creation shared by 51 and 52, inside a write transaction: an existing
// record with a producer id is kept (update may change it) and its id
// answered as reply and error; otherwise fill writes the keys into the record
// and the new id is answered.
OpResult CreateOrKeepIn(WriteView& v, Context& c, bool log_lines, const std::function<void(Bucket&)>& update,
                        const std::function<void(Bucket&, const std::string& id)>& fill) {
  // The prefix is added here, while ProducerMayWrite, TopicExists, ReadModel, ModifyRecord and
  // DeleteRecord use bkname as it stands. To reach a record made here, their bkname must already
  // carry the prefix.
  const std::string name = kTopicPrefix + c.bkname;
  // A topic registered as its first producer writes to it keeps that
  // producer's id; every other registration gets a new one.
  const std::string asked = c.req.Text("Producerid");
  const std::string new_id = asked.empty() ? NewProducerId() : asked;
  if (new_id.empty()) return Error{std::make_error_code(std::errc::io_error), "no random source for a producer id"};
  auto found = v.Get(name);
  if (!found.ok()) return found.error();
  // Starting from the stored record matters when it has no producer id: fill then overwrites its
  // own keys and leaves others, such as an Algokey from StoreModel, in place.
  Bucket bucket = found->value_or(Bucket{});
  if (found->has_value()) {
    std::string id = Value(bucket, "Producerid");
    if (log_lines) log::InfoAlways("Opendb Producerid - " + id + " for topic - " + name);
    if (!id.empty()) {
      if (update) {
        update(bucket);
        if (Status st = v.Put(name, bucket); !st.ok()) return st.error();
      }
      if (log_lines) log::Warn("Opendb Topic already exists: " + id);
      return Outcome{id, id, Verdict::kExists};
    }
  }
  fill(bucket, new_id);
  if (Status st = v.Put(name, bucket); !st.ok()) return st.error();
  return Reply(new_id);
}

// Runs one creation in its own write transaction and carries the outcome out through result. A
// failed creation is also handed to Write as its error, whereas an existing topic is an ok result
// with verdict kExists, so an update made on the way still counts as success.
OpResult CreateOrKeep(Context& c, bool log_lines, const std::function<void(Bucket&)>& update,
                      const std::function<void(Bucket&, const std::string& id)>& fill) {
  OpResult result = Reply("");
  Status st = c.store.Write([&](WriteView& v) -> Status {
    result = CreateOrKeepIn(v, c, log_lines, update, fill);
    return result.ok() ? Status::Ok() : Status(result.error());
  });
  if (!st.ok()) return st.error();
  return result;
}

// The keys that plain and join topic records share.
void FillTopicRecord(Bucket& b, const Context& c, const std::string& id) {
  const RequestObject& r = c.req;
  for (const char* key : {"Companyname", "Brokerhost", "Contactname", "Contactemail", "Location",
                          "Description", "Algotopic"}) {
    b[key] = r.Text(key);
  }
  b["Brokerport"] = std::to_string(r.Int("Brokerport"));
  b["CreatedOn"] = r.Text("Created");
  b["Producerid"] = id;
  b["LastWriteToTopic"] = "";
  b["Zookeeper"] = c.zookeeper;
  b["Replicationfactor"] = std::to_string(r.Int("Replicationfactor"));
  b["Partitions"] = std::to_string(r.Int("Partitions"));
  b["Isactive"] = "1";
}

}  // namespace

namespace {

// Whether a QUILD server was named decides three fields together. Without one, a sent port is
// dropped and the record holds "not accessed", "" and "not accessed"; with a server and port 8000
// it holds the server, "8000" and the microservice as sent.
void FillPlainTopic(Bucket& b, const Context& c, const std::string& id) {
  const RequestObject& r = c.req;
  const std::string server = r.Text("Quildalgoserver");
  FillTopicRecord(b, c, id);
  b["Quildalgokey"] = r.Text("Quildalgokey");
  // The QUILD token itself is never stored.
  b["Quildtoken"] = r.Text("Quildtoken").empty() ? "" : kMask;
  b["QUILDALGOSERVER"] = server.empty() ? "not accessed" : server;
  b["QUILDPORT"] = server.empty() ? "" : std::to_string(r.Int("Quildport"));
  b["QUILDMICROSERVICE"] = server.empty() ? "not accessed" : r.Text("Quildmicroservice");
  b["Dependentvariable"] = r.Text("Dependentvariable");
  b["Activewritedays"] = "0";
  b["Independentvariables"] = r.Text("Independentvariables");
}

}  // namespace

OpResult CreateTopic(Context& c) {
  return CreateOrKeep(c, true, nullptr, [&](Bucket& b, const std::string& id) { FillPlainTopic(b, c, id); });
}

// Creates the topics in one write transaction and answers their outcomes in list order. The first
// error stops the loop and is returned in place of the outcomes; a topic that already exists is no
// error and adds a kExists outcome.
algoutils::Result<std::vector<Outcome>> CreateTopics(Store& store, const std::vector<TopicToCreate>& topics,
                                                     const std::string& zookeeper) {
  std::vector<Outcome> outcomes;
  Status st = store.Write([&](WriteView& v) -> Status {
    outcomes.clear();
    for (const TopicToCreate& t : topics) {
      Context c{store, t.name, t.request, zookeeper};
      OpResult one = CreateOrKeepIn(v, c, false, nullptr,
                                    [&](Bucket& b, const std::string& id) { FillPlainTopic(b, c, id); });
      if (!one.ok()) return one.error();
      outcomes.push_back(std::move(*one));
    }
    return Status::Ok();
  });
  if (!st.ok()) return st.error();
  return outcomes;
}

// Repeating the call for a topic that already has a producer id changes just its join list; the id
// and the other keys stay as they were.
OpResult CreateJoinTopic(Context& c) {
  const RequestObject& r = c.req;
  auto update = [&](Bucket& b) { b["Algotopicstojoin"] = r.Text("Algotopicstojoin"); };
  return CreateOrKeep(c, false, update, [&](Bucket& b, const std::string& id) {
    FillTopicRecord(b, c, id);
    b["Algotopicstojoin"] = r.Text("Algotopicstojoin");
  });
}

// The id and the "not found" text both travel in the first field of Outcome with the second left
// empty, so the kNotFound verdict is what tells them apart.
OpResult ProducerIdAsError(Context& c) {
  const std::string name = kTopicPrefix + c.bkname;
  auto found = ReadBucket(c.store, name);
  if (!found.ok()) return found.error();
  // A record without a producer id counts as absent, as it does for creation.
  std::string id = found->has_value() ? Value(**found, "Producerid") : "";
  if (id.empty()) return Outcome{std::string(kNoProducer), "", Verdict::kNotFound};
  log::InfoAlways("Opendb Producerid - " + id + " for topic - " + name);
  return Outcome{id, ""};
}

// An inactive topic and a wrong producer id get the same NOTOK; a missing record is told apart as
// NOBUCKET.
OpResult ProducerMayWrite(Context& c) {
  auto found = ReadBucket(c.store, c.bkname);
  if (!found.ok()) return found.error();
  if (!found->has_value()) {
    log::Warn("Opendb zentodb  no bucket");
    return NotFound("NOBUCKET");
  }
  const Bucket& b = **found;
  if (IsActive(b) && Value(b, "Producerid") == c.req.Text("Producerid")) return Reply("OK");
  log::Warn("Opendb zentodb  not active");
  return Denied("NOTOK");
}

// A record counts here even without a producer id, although creation and ProducerIdAsError treat
// such a record as absent.
OpResult TopicExists(Context& c) {
  auto found = ReadBucket(c.store, c.bkname);
  if (!found.ok()) return found.error();
  if (found->has_value()) return Reply("");
  log::Warn("Opendb zentodb topic does not exist");
  return NotFound(algoutils::DumpJson(OJson{{"ERROR", "Topic does not exist.  Create a topic first."}}));
}

OpResult JoinedTopics(Context& c) {
  auto found = ReadBucket(c.store, c.bkname);
  if (!found.ok()) return found.error();
  return Reply(found->has_value() ? Value(**found, "Algotopicstojoin") : "");
}

// The topic comes from the request's Topic field, not from bkname. The reply is empty whether or
// not a record was found; only a store error is passed on.
OpResult StoreModel(Context& c) {
  const RequestObject& r = c.req;
  auto found = EditBucket(c.store, kTopicPrefix + r.Text("Topic"), [&](Bucket& b) {
    b["DependentVariable"] = r.Text("Depvar");
    b["Independentvariables"] = r.Text("Indepvar");
    b["Algokey"] = r.Text("Algokey");
    b["Algo"] = r.Text("Algo");
    b["Deployed"] = std::to_string(r.Int("Deployed"));
  });
  if (!found.ok()) return found.error();
  return Reply("");
}

OpResult ReadModel(Context& c) {
  auto found = ReadBucket(c.store, c.bkname);
  if (!found.ok()) return found.error();
  if (!found->has_value()) return Reply("");
  const Bucket& b = **found;
  // Independentvariables is also written when a plain topic is created, so it doesn't show that a
  // model was stored; Algokey comes from StoreModel. Unless all three keys are there, the reply is
  // empty instead of partial JSON.
  if (!Has(b, "DependentVariable") || !Has(b, "Independentvariables") || !Has(b, "Algokey")) {
    return Reply("");
  }
  OJson j;
  j["Depvar"] = Value(b, "DependentVariable");
  j["Indepvar"] = Value(b, "Independentvariables");
  j["Algokey"] = Value(b, "Algokey");
  return Reply(algoutils::DumpJson(j));
}

OpResult ModifyRecord(Context& c) {
  const RequestObject& r = c.req;
  auto found = EditBucket(c.store, c.bkname, [&](Bucket& b) {
    ApplyDetails(b, r);
    // Only a count above 1 is taken over: 6 is stored as "6", while 1, 0 or a negative number
    // leaves Partitions alone here.
    if (int64_t partitions = r.Int("Partition"); partitions > 1) {
      b["Partitions"] = std::to_string(partitions);
    }
  });
  if (!found.ok()) return found.error();
  if (!*found) {
    log::Warn("Opendb zentodb  no bucket");
    log::Warn("Opendb zentodb topic does not exist");
    return NotFound("ERROR: Topic does not exist");
  }
  return Reply("SUCCESS");
}

// Deleting a missing record is no failure: the reply is empty either way and only the log differs.
// The flag is captured out of the transaction, so a deletion is logged only after Write has
// returned ok.
OpResult DeleteRecord(Context& c) {
  bool deleted = false;
  Status st = c.store.Write([&](WriteView& v) -> Status {
    auto d = v.Delete(c.bkname);
    if (!d.ok()) return d.error();
    deleted = *d;
    return Status::Ok();
  });
  if (!st.ok()) return st.error();
  if (deleted) {
    log::InfoAlways("Opendb bucket deleted - " + c.bkname);
  } else {
    log::Error("Opendb Cannot delete bucket - " + algoutils::Excerpt(c.bkname) + " bucket not found");
  }
  return Reply("");
}

}  // namespace zentodb::ops
