/*
 * Sends numbered operations to the registry through zentodb::Opendb and hands tests the reply
 * text. Record and Field go round Opendb and read the stored bucket through Store, so a test can
 * compare what was answered with what was written. The request builders are apart from the helpers
 * that send them, so a test may change one field before the call. Both ways use the relative name
 * "zento.db" and so meet in the same working folder.
 */
#pragma once
// A fresh working folder with an empty registry, and short ways to call it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "algoutils/settings.h"

#include "support/logcapture.h"
#include "support/workdir.h"
#include "zentodb/counters.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/store.h"

namespace zentodbtest {

class RegistryTest : public testsupport::WorkdirTest {
 protected:
  // The full answer; the call must not fail.
  zentodb::Answer Full(const std::string& bkname, int op, const std::string& request = "") {
    auto a = zentodb::Opendb("zento.db", bkname, op, request);
    EXPECT_TRUE(a.ok()) << "op " << op << ": " << (a.ok() ? "" : a.error().text);
    // A failed call gives an empty Answer, so the test goes on with an empty reply and reports its
    // later checks too.
    return a.ok() ? *a : zentodb::Answer{};
  }
  std::string Call(const std::string& bkname, int op, const std::string& request = "") {
    return Full(bkname, op, request).reply;
  }

  // The bucket as stored; empty optional when missing.
  std::optional<zentodb::Bucket> Record(const std::string& name) {
    auto store = zentodb::Store::Open("zento.db");
    EXPECT_TRUE(store.ok());
    std::optional<zentodb::Bucket> out;
    EXPECT_TRUE(store->Read([&](const zentodb::ReadView& v) -> algoutils::Status {
                       auto b = v.Get(name);
                       if (!b.ok()) return b.error();
                       // A missing bucket is a successful read that leaves out empty; only an
                       // error from Get makes Read, and so the test, fail.
                       out = *b;
                       return {};
                     }).ok());
    return out;
  }
  // The two marker texts keep a missing record, a missing key and a key stored with empty text
  // apart in a failed comparison.
  std::string Field(const std::string& name, const std::string& key) {
    auto r = Record(name);
    if (!r) return "<no record>";
    auto it = r->find(key);
    return it == r->end() ? "<no key>" : it->second;
  }

  zentodb::TopicRegistration TopicRequest(const std::string& topic) {
    zentodb::TopicRegistration r;
    r.Companyname = "Acme";
    r.Brokerhost = "127.0.0.1";
    r.Brokerport = 9092;
    r.Created = "2025-03-04T14:05:09.123+01:00";
    r.Algotopic = topic;
    r.Replicationfactor = 3;
    r.Partitions = 2;
    r.Contactname = "Ann";
    r.Contactemail = "ann@acme.test";
    r.Location = "Toronto";
    r.Description = "sensor data";
    return r;
  }
  // Registers the topic; answers its producer id.
  std::string NewTopic(const std::string& topic) { return Call(topic, 51, TopicRequest(topic).ToJson()); }

  zentodb::ConsumerRegistration ConsumerRequest(const std::string& email, const std::string& topic) {
    zentodb::ConsumerRegistration r;
    r.Brokerhost = "127.0.0.1";
    r.Brokerport = 9092;
    r.Created = "2025-03-04T14:05:09Z";
    r.Companyname = "Acme";
    r.Contactname = "Bob";
    r.Contactemail = email;
    r.Location = "Paris";
    r.Description = "reader";
    r.Algotopic = topic;
    return r;
  }
  static std::string Reinstate(const std::string& consumerid, int64_t reinstate) {
    zentodb::ConsumerReinstate r;
    r.Consumerid = consumerid;
    r.Reinstate = reinstate;
    return r.ToJson();
  }
  // Registers a consumer; answers its consumer id ("" when refused).
  std::string Subscribe(const std::string& email, const std::string& topic) {
    std::string reply = Call(email, 5, ConsumerRequest(email, topic).ToJson());
    // Parsing without exceptions turns a reply that is not JSON into a discarded value; value()
    // would throw on anything but an object, hence both checks.
    auto j = nlohmann::json::parse(reply, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return "";
    return j.value("Consumerid", "");
  }
};

}  // namespace zentodbtest
