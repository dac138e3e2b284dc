// Consumer records (5, 6, 7, 16) and group records (19, 20, 23, 131, 231,
// 241) with the producer id lookup of subscription by group name (242).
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

// A new registration and a reused one are answered in this same shape, so the reply does not show
// which of the two happened.
std::string ConsumerReply(const std::string& consumerid, const std::string& topic) {
  OJson j;
  j["Consumerid"] = consumerid;
  j["Topic"] = topic;
  return algoutils::DumpJson(j);
}

// The name of the last group record (in byte order) whose Groupname is the
// given, non-empty text.
algoutils::Result<std::string> GroupByName(Store& store, const std::string& groupname,
                                           std::string* stored_name) {
  std::string match;
  // An empty name is answered without a transaction. The empty result means "no such group" to
  // both callers.
  if (groupname.empty()) return match;
  Status st = store.Read([&](const ReadView& v) {
    return v.Walk(kGroupPrefix, [&](std::string_view name, const BucketView& b) {
      std::string gn = Value(b, "Groupname");
      if (!gn.empty() && gn == groupname) {
        // The walk does not stop at a match, so a later record replaces an earlier one: if
        // GroupId-a and GroupId-b both carry the name "x", the result is GroupId-b.
        match.assign(name);
        if (stored_name != nullptr) *stored_name = gn;
      }
      return Status::Ok();
    });
  });
  if (!st.ok()) return st.error();
  return match;
}

}  // namespace

// Registers a contact for a topic, or answers with the id that contact already holds. The new id
// is made up front; inside one write transaction the consumers are searched for an active match,
// then the producer id and group are settled, and the record is put last. Every early way out of
// the transaction comes before that Put, so nothing is stored for a reuse or a missing topic.
OpResult RegisterConsumer(Context& c) {
  const RequestObject& r = c.req;
  const std::string email = r.Text("Contactemail");
  const std::string topic = r.Text("Algotopic");
  const std::string groupid = r.Text("Groupid");
  const std::string id = gentoken::GenerateRandomStringConsumer(30);
  // With an empty id the record name would be the bare prefix, the same for each such
  // registration, so the call ends before the store is touched.
  if (id.empty()) return Error{std::make_error_code(std::errc::io_error), "no random source for a consumer id"};
  const std::string consumerid = kConsumerPrefix + id;
  const std::string topic_record = kTopicPrefix + topic;

  // Both are set inside the transaction and read after it. The transaction returns Ok in these
  // cases, which keeps a reused id or a missing topic an answer and not a store error.
  std::string reused;
  bool no_topic = false;
  // Check and write in one transaction: two registrations of the same contact
  // and topic can never both create a record.
  Status st = c.store.Write([&](WriteView& v) -> Status {
    // An absent key reads as the empty text.
    Status walk = v.Walk(kConsumerPrefix, [&](std::string_view, const BucketView& b) {
      // Only an active record is reused: after a deactivation, the same contact and topic get a
      // new record with a new id. The group is not compared, so a request that differs only in its
      // Groupid gets the existing id back.
      if (b.Find("Contactemail").value_or("") == email && b.Find("Algotopic").value_or("") == topic &&
          Has(b, "Consumerid") && IsActive(b)) {
        reused = Value(b, "Consumerid");
      }
      return Status::Ok();
    });
    if (!walk.ok()) return walk;
    if (!reused.empty()) return Status::Ok();

    // With a Groupid, the request's own Producerid is kept and the topic record is not looked up.
    // Without one, the topic record must exist and supplies the producer id, and the group is
    // stored as "n/a".
    std::string producerid = r.Text("Producerid");
    std::string stored_group = groupid;
    if (groupid.empty()) {
      log::Plain(topic_record);
      auto t = v.Get(topic_record);
      if (!t.ok()) return t.error();
      if (!t->has_value()) {
        no_topic = true;
        return Status::Ok();
      }
      producerid = Value(**t, "Producerid");
      stored_group = "n/a";
    }
    Bucket b;
    b["Companyname"] = r.Text("Companyname");
    b["Brokerhost"] = r.Text("Brokerhost");
    b["Brokerport"] = std::to_string(r.Int("Brokerport"));
    b["CreatedOn"] = r.Text("Created");
    b["Consumerid"] = consumerid;
    b["Producerid"] = producerid;
    b["Groupid"] = stored_group;
    b["Contactname"] = r.Text("Contactname");
    b["Contactemail"] = email;
    b["Location"] = r.Text("Location");
    b["Description"] = r.Text("Description");
    b["LastReadofTopic"] = "";
    b["LastOffsetReadofTopic"] = "";
    b["Algotopic"] = topic;
    b["Zookeeper"] = c.zookeeper;
    b["Isactive"] = "1";
    b["Activereaddays"] = "0";
    return v.Put(consumerid, b);
  });
  // The store error goes first, because the two flags may have been set in a transaction that then
  // failed.
  if (!st.ok()) return st.error();
  if (!reused.empty()) return Reply(ConsumerReply(reused, topic));
  if (no_topic) {
    log::Warn("Opendb zentodb no bucket");
    log::Error("Opendb zentodb topic does not exist - ERROR");
    return NotFound("ERROR: Topic does not exist");
  }
  return Reply(ConsumerReply(consumerid, topic));
}

OpResult ReinstateConsumer(Context& c) {
  const std::string consumerid = c.req.Text("Consumerid");
  // One operation switches both ways: any Reinstate other than 0 stores "1", and 0 stores "0".
  const bool active = c.req.Int("Reinstate") != 0;
  // The record comes from the request's Consumerid; the bucket name of the call plays no part
  // here, unlike in SetActive.
  auto found = EditBucket(c.store, consumerid, [&](Bucket& b) { b["Isactive"].assign(1, active ? '1' : '0'); });
  if (!found.ok()) return found.error();
  if (!*found) {
    log::Error("Opendb zentodb consumerid does not exist - " + algoutils::Excerpt(consumerid));
    return NotFound("ERROR: Consumer id does not exist");
  }
  return Reply("SUCCESS");
}

// Consumer and topic are fetched in one read transaction, so both answers describe the same state
// of the store. The checks then run from the unknown consumer, through a consumer registered for
// another topic, to the inactive one, and the first that applies decides the reply.
OpResult ConsumerMayRead(Context& c) {
  const std::string consumerid = c.req.Text("Consumerid");
  const std::string topic = c.req.Text("Topic");
  std::optional<Bucket> consumer;
  bool topic_exists = false;
  Status st = c.store.Read([&](const ReadView& v) -> Status {
    auto b = v.Get(consumerid);
    if (!b.ok()) return b.error();
    consumer = std::move(b).value();
    auto t = v.Get(kTopicPrefix + topic);
    if (!t.ok()) return t.error();
    // Only the presence of the topic record is noted; the activity check below is made on the
    // consumer.
    topic_exists = t->has_value();
    return Status::Ok();
  });
  if (!st.ok()) return st.error();
  if (!consumer) return NotFound("");
  if (Value(*consumer, "Algotopic") != topic) {
    log::Error("Opendb zentodb not authorized for this topic:" + algoutils::Excerpt(topic));
    return Denied("TOPICERROR: Not authorized for this topic:" + algoutils::Excerpt(topic));
  }
  if (topic_exists && IsActive(*consumer)) return Reply("OK");
  log::Error("Opendb zentodb " + algoutils::Excerpt(topic) + " with Consumerid=" + algoutils::Excerpt(consumerid) +
             " not active");
  return Denied("NOTOK");
}

OpResult ModifyConsumer(Context& c) {
  const RequestObject& r = c.req;
  auto found = EditBucket(c.store, c.bkname, [&](Bucket& b) {
    ApplyDetails(b, r);
    // The group is set beside the shared descriptive fields, under the same rule that an empty
    // text keeps the stored value.
    SetIfGiven(b, "Groupid", r.Text("Groupid"));
  });
  if (!found.ok()) return found.error();
  if (!*found) {
    log::Warn("Opendb zentodb consumerid does not exist");
    log::Warn("Opendb zentodb consumerid does not exist");
    return NotFound("ERROR: Consumer does not exist");
  }
  return Reply("SUCCESS");
}

OpResult CreateGroup(Context& c) {
  const RequestObject& r = c.req;
  const std::string name = r.Text("Groupid");
  Status st = c.store.Write([&](WriteView& v) -> Status {
    auto found = v.Get(name);
    if (!found.ok()) return found.error();
    // An existing record serves as the base, so a repeated creation keeps keys that are not listed
    // below. The listed ones are overwritten, even with empty texts, and the group becomes active
    // again.
    Bucket b = found->value_or(Bucket{});
    b["Groupid"] = name;
    b["Companyname"] = r.Text("Companyname");
    b["Contactname"] = r.Text("Contactname");
    b["Contactemail"] = r.Text("Contactemail");
    b["Location"] = r.Text("Location");
    b["Topic"] = r.Text("Algotopic");
    b["Description"] = r.Text("Description");
    b["Created"] = r.Text("Created");
    b["Brokerhost"] = r.Text("Brokerhost");
    b["Brokerport"] = std::to_string(r.Int("Brokerport"));
    b["Isactive"] = "1";
    b["Groupname"] = r.Text("Groupname");
    return v.Put(name, b);
  });
  if (!st.ok()) return st.error();
  return Reply("");
}

// Here the empty reply is the good outcome and the JSON text is the failure.
OpResult GroupExists(Context& c) {
  auto found = ReadBucket(c.store, c.bkname);
  if (!found.ok()) return found.error();
  if (found->has_value()) return Reply("");
  log::Error("Opendb zentodb group does not exist");
  return NotFound(algoutils::DumpJson(OJson{{"ERROR", "Group does not exist.  Create a group first."}}));
}

// For this operation bkname carries the group name to search for, not the name of a record. A free
// name is an ordinary outcome, so both answers carry kDone, and a free one has an empty reply.
OpResult GroupNameTaken(Context& c) {
  std::string groupname;
  auto match = GroupByName(c.store, c.bkname, &groupname);
  if (!match.ok()) return match.error();
  if (match->empty()) return Reply("");
  OJson j;
  j["Status"] = "Group name already exists";
  j["Groupid"] = *match;
  j["Groupname"] = groupname;
  return Reply(algoutils::DumpJson(j));
}

OpResult GroupActive(Context& c) {
  auto found = ReadBucket(c.store, c.bkname);
  if (!found.ok()) return found.error();
  // An absent group and an inactive one share the text "NOTOK"; the verdict is what separates
  // them.
  if (!found->has_value()) return NotFound("NOTOK");
  if (IsActive(**found)) return Reply("OK");
  log::Warn("Opendb zentodb  not active");
  return Denied("NOTOK");
}

// As in GroupNameTaken, bkname is a group name. The reply is the name of the matching record,
// which is also its group id, since CreateGroup stores each group under its Groupid.
OpResult GroupIdOfName(Context& c) {
  auto match = GroupByName(c.store, c.bkname, nullptr);
  if (!match.ok()) return match.error();
  return Reply(*match, match->empty() ? Verdict::kNotFound : Verdict::kDone);
}

OpResult TopicOfGroup(Context& c) {
  auto found = ReadBucket(c.store, c.bkname);
  if (!found.ok()) return found.error();
  if (!found->has_value()) return NotFound("");
  return Reply(Value(**found, "Topic"));
}

OpResult ProducerIdOfTopic(Context& c) {
  // The caller gives the bare topic and the prefix is added here, so "sales" reads TopicId-sales.
  // TopicOfGroup, by contrast, takes bkname as the full record name.
  auto found = ReadBucket(c.store, kTopicPrefix + c.bkname);
  if (!found.ok()) return found.error();
  if (!found->has_value()) return NotFound("");
  return Reply(Value(**found, "Producerid"));
}

}  // namespace zentodb::ops
