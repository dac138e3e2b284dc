// The consumer-group routes served over a real socket, against the test
// broker and a fresh registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "zento/transport/transport_fixture.h"

namespace {

using transporttest::kAdmin;
using transporttest::kUser;

// Long enough for the group to join under load; a read always takes it all.
constexpr const char* kDelay = "8000";

// Read tests set their scene with Topic and Group, which go straight to the broker and the
// registry, so they don't depend on the create route working. Create and ReadGroup go over the
// socket; the status checks below read last_status_ right after such a call, before another one
// can replace it.
class ConsumerGroupsTest : public transporttest::TransportTest {
 protected:
  std::string Create(const std::string& query, const char* token = kAdmin) {
    return Call("/createconsumergroup", query, token);
  }
  std::string ReadGroup(const std::string& query, const char* token = kAdmin) {
    return Call("/consumergroupconsumefromtopic", query, token);
  }

  // A topic with counts[p] messages in partition p, made by `value(p, i)`,
  // registered when `registered`.
  std::string Topic(const std::vector<int>& counts, bool registered = true,
                    std::function<std::string(int, int)> value = {}) {
    // The number of partitions is the size of counts, so an entry of 0 still makes a partition,
    // just an empty one: {5, 3, 0} gives three partitions and eight messages.
    const std::string topic = NewTopic("grp", static_cast<int>(counts.size()));
    // The default message carries its own partition and index, so a test can compare what was
    // produced with the position the read reports. The lambda holds topic by reference and must
    // not outlive this call.
    if (!value) {
      value = [&](int p, int i) {
        return R"({"Topic":")" + topic + R"(","p":)" + std::to_string(p) + R"(,"i":)" + std::to_string(i) + "}";
      };
    }
    auto producer = kafkaproducer::InitKafkaEventClient({broker_}, transporttest::PlainConfig(), 1);
    EXPECT_TRUE(producer.ok());
    for (size_t p = 0; p < counts.size(); ++p) {
      for (int i = 0; i < counts[p]; ++i) {
        // The partition is given explicitly and each partition is filled in order, so in a new
        // topic message i of partition p lands at offset i. The expected positions in the tests
        // rest on this.
        EXPECT_TRUE(kafkaproducer::Startproducerfastbroker(producer.value(), topic, value(static_cast<int>(p), i),
                                                           static_cast<int32_t>(p), 0, 0)
                        .ok());
      }
    }
    if (registered) Register(topic);
    return topic;
  }
  // Runs one numbered registry operation and gives its reply. A failure is reported here and also
  // gives "", so an empty result means something only when this expectation held.
  static std::string Registry(const std::string& bkname, int op, const std::string& request = "") {
    auto a = zentodb::Opendb("zento.db", bkname, op, request);
    EXPECT_TRUE(a.ok()) << "op " << op;
    return a.ok() ? a->reply : "";
  }
  // A group record written straight to the registry (no join).
  std::string Group(const std::string& topics) {
    // The random part keeps groups of different tests apart. The id is the name behind "GroupId-",
    // the same form the create route answers with, and ReadRefusals cuts that prefix off to get
    // the name back.
    const std::string name = "g-" + algoutils::RandomIdentifier(8);
    zentodb::GroupRegistration g;
    g.Companyname = "Acme";
    g.Algotopic = topics;
    g.Groupid = "GroupId-" + name;
    g.Groupname = name;
    Registry(g.Groupid, 19, g.ToJson());
    return g.Groupid;
  }
  // Operation 20 replies with nothing for a group that is registered, hence the test for empty. A
  // failed lookup is empty as well, but Registry has already failed the test by then.
  static bool GroupRegistered(const std::string& groupid) { return Registry(groupid, 20).empty(); }
  // The group's row of the registry's group details (whose list the
  // statistics document closes).
  static algoutils::OJson GroupDetails(const std::string& groupid) {
    // The reply is a fragment that opens the "GroupDetails" list without the brace before it or
    // the brackets after it; adding "{" and "]}" makes it a document that parses.
    auto rows = algoutils::ParseJson("{" + Registry("", 83) + "]}");
    EXPECT_TRUE(rows.ok());
    if (rows.ok()) {
      for (const auto& row : rows.value()["GroupDetails"]) {
        if (row["Groupid"] == groupid) return row;
      }
    }
    // Without a matching row the caller gets an empty object, so its value() lookups fall back to
    // their defaults and the expectations fail without an exception.
    return algoutils::OJson::object();
  }

  // The answer of a read, checked for its fixed members and "BytesRead";
  // gives the records.
  algoutils::OJson Records(const std::string& answer, const std::string& groupid) {
    auto parsed = algoutils::ParseJson(answer);
    EXPECT_TRUE(parsed.ok()) << answer;
    // The failure is already recorded; the empty array lets the caller go on to its position check
    // without touching members that are not there.
    if (!parsed.ok()) return algoutils::OJson::array();
    const algoutils::OJson& j = parsed.value();
    EXPECT_EQ(j["LastOffset"], 0);
    EXPECT_EQ(j["Groupid"], groupid);
    const int64_t bytes = j["BytesRead"].get<int64_t>();
    // "BytesRead" counts the answer without the digits of the count itself. An answer of 120 bytes
    // must say 117: 120 less the three digits.
    EXPECT_EQ(bytes, static_cast<int64_t>(answer.size() - std::to_string(bytes).size())) << answer;
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // Names and order are both fixed. This order is not alphabetical, so the check also needs
    // OJson to keep members as they stand in the text.
    EXPECT_EQ(keys, (std::vector<std::string>{"LastOffset", "BytesRead", "Groupid", "TopicReads"}));
    return j["TopicReads"];
  }
  // Kafka keeps order only within a partition, so records of several partitions may arrive
  // interleaved. Sorting by partition, then offset, makes the comparison independent of that.
  static std::vector<std::pair<int, int>> Positions(const algoutils::OJson& records) {
    std::vector<std::pair<int, int>> out;
    for (const auto& r : records) out.emplace_back(r["Partition"].get<int>(), r["Offset"].get<int>());
    std::sort(out.begin(), out.end());
    return out;
  }

};

TEST_F(ConsumerGroupsTest, CreatedGroupReadsEachPartitionFromItsRollbackOffset) {
  const std::string topic = Topic({5, 3, 0});
  const std::string other = Topic({0});
  const std::string name = "readers-" + algoutils::RandomIdentifier(8);
  const std::string groupid = "GroupId-" + name;

  EXPECT_EQ(Create("topic=" + topic + "," + other + "&groupname=" + name +
                   "&companyname=Acme&contactname=Ann&location=Oslo&description=dashboards"),
            R"({"Status":"Group created","Groupid":")" + groupid + R"(","Groupname":")" + name +
                R"(","Topic":")" + topic + "," + other + R"("})");
  // The record is read back from the registry, so the stored group is checked apart from what the
  // answer claims.
  const algoutils::OJson group = GroupDetails(groupid);
  EXPECT_EQ(group.value("Isactive", 0), 1);
  EXPECT_EQ(group.value("Topic", ""), topic + "," + other);
  EXPECT_EQ(group.value("Location", ""), "Oslo");
  // Without a broker host the record holds the bootstrap host and port.
  EXPECT_EQ(group.value("Brokerhost", "") + ":" + std::to_string(group.value("Brokerport", 0)), broker_);
  EXPECT_EQ(zento::BUSY.load(), 1);

  // The same name again changes nothing, whatever else differs.
  const std::string again = Create("topic=" + other + "&groupname=" + name + "&companyname=Other");
  EXPECT_EQ(again, R"({"Status":"Group name already exists","Groupid":")" + groupid +
                       R"(","Groupname":")" + name + R"("})");
  // The second request named only the other topic; the stored list must still be the first one,
  // which shows that the repeat did not overwrite the record.
  EXPECT_EQ(Registry(groupid, 241), topic + "," + other);

  const algoutils::OJson records =
      Records(ReadGroup("groupid=" + groupid + "&topic=" + topic + "&companyname=Acme&consumerid=c-1&rollbackoffset=1&delay=" +
                   kDelay),
              groupid);
  // A rollback of 1 starts one message before the newest. Partition 0 has offsets 0 to 4 and
  // starts at 3; partition 1 has 0 to 2 and starts at 1; the empty partition 2 adds nothing.
  EXPECT_EQ(Positions(records), (std::vector<std::pair<int, int>>{{0, 3}, {0, 4}, {1, 1}, {1, 2}}));
  // "Topic", "p" and "i" come from the produced message, the rest is added by the read. The id is
  // spelled "GroupId" inside a record but "Groupid" in the answer around it.
  for (const auto& r : records) {
    EXPECT_EQ(r["Topic"], topic);
    EXPECT_EQ(r["p"], r["Partition"]);
    EXPECT_EQ(r["i"], r["Offset"]);
    EXPECT_EQ(r["Consumerid"], "c-1");
    EXPECT_EQ(r["GroupId"], groupid);
    EXPECT_TRUE(r["Createunixtime"].is_number_integer());
  }
}

TEST_F(ConsumerGroupsTest, DefaultRollbackAnswersOnlyTheNewestMessage) {
  const std::string topic = Topic({4});
  const std::string groupid = Group(topic);
  const algoutils::OJson records =
      Records(ReadGroup("groupid=" + groupid + "&topic=" + topic + "&companyname=Acme&delay=" + kDelay), groupid);
  // With neither offset nor rollback given, four messages at offsets 0 to 3 leave only the one at
  // 3.
  EXPECT_EQ(Positions(records), (std::vector<std::pair<int, int>>{{0, 3}}));
}

TEST_F(ConsumerGroupsTest, UserReadsFromAnOffsetFilteredByPreprocessType) {
  // Partition p, message i: mean at even i, median at odd i; one without "Topic".
  const std::string topic = Topic({6, 6}, true, [](int /*partition*/, int i) {
    // Index 4 is even and would count as a mean, but it has no "Topic" to match, so the filter has
    // to drop it.
    if (i == 4) return std::string(R"({"v":4})");
    return std::string(R"({"Topic":"topicid3_Temp_preprocessed_)") + (i % 2 == 0 ? "mean" : "median") +
           R"(","i":)" + std::to_string(i) + "}";
  });
  const std::string groupid = Group(topic);
  const algoutils::OJson records = Records(
      ReadGroup("groupid=" + groupid + "&topic=" + topic + "&companyname=Acme&offset=1&preprocesstype=Mean&delay=" + kDelay,
           kUser),
      groupid);
  // Offset 1 leaves out message 0, the odd ones are medians and 4 has no topic, so only 2 remains
  // in each partition. "Mean" finds "mean", so case doesn't matter, and the user token is enough
  // for reading.
  EXPECT_EQ(Positions(records), (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
}

TEST_F(ConsumerGroupsTest, ReadWithoutTimeAnswersNoRecords) {
  const std::string topic = Topic({2});
  const std::string groupid = Group(topic);
  // The topic holds two messages, but a delay of 0 leaves no time to fetch them; the answer is an
  // empty list and not an error.
  const std::string answer = ReadGroup("groupid=" + groupid + "&topic=" + topic + "&companyname=Acme&delay=0");
  const std::string tail = R"(,"Groupid":")" + groupid + R"(","TopicReads":[]})";
  const std::string head = R"({"LastOffset":0,"BytesRead":)";
  // The byte count excludes its own digits, so head and tail alone give the expected number.
  EXPECT_EQ(answer, head + std::to_string(head.size() + tail.size()) + tail);
}

TEST_F(ConsumerGroupsTest, CreateRefusalsWriteNothing) {
  const std::string known = Topic({0});
  const std::string unknown = "unregistered-" + algoutils::RandomIdentifier(8);
  const std::string name = "refused-" + algoutils::RandomIdentifier(8);
  // Ends in "topic=" so that a case can append its topic list directly and further parameters
  // after it. Cases that lack a name or company spell out their own query.
  const std::string base = "groupname=" + name + "&companyname=Acme&topic=";
  struct Case {
    std::string what, query;
    const char* token;
    std::string answer;
    // Refusals the route words itself come back as 200 with an "ERROR" member; only a parameter
    // that cannot be read as a number gives 400.
    int status = 200;
  };
  const Case cases[] = {
      {"wrong token", base + known, "nope",
       R"({"ERROR":"Looks like you have the wrong token. Contact your QUILD-ZENTO administrator to get a valid token."})"},
      {"user token", base + known, kUser,
       R"({"ERROR":"Only ZENTO administrators can create consumer groups.  Contact your QUILD-ZENTO administrator to get a valid token."})"},
      {"no group name", "companyname=Acme&topic=" + known, kAdmin,
       R"({"ERROR":"Please enter topic, groupname, companyname"})"},
      {"no company", "groupname=" + name + "&topic=" + known, kAdmin,
       R"({"ERROR":"Please enter topic, groupname, companyname"})"},
      {"a topic not registered", base + known + "," + unknown, kAdmin,
       R"({"ERROR":"Invalid topic:)" + unknown + R"("})"},
      {"a port that is no number", base + known + "&brokerhost=127.0.0.1&brokerport=x", kAdmin, "", 400},
  };
  for (const Case& c : cases) {
    const std::string answer = Create(c.query, c.token);
    EXPECT_EQ(last_status_, c.status) << c.what;
    // The body is compared only for a 200, so the empty answer of the 400 case is not an
    // expectation.
    if (c.status == 200) {
      EXPECT_EQ(answer, c.answer) << c.what;
    }
    // Checked after each case because they share one group name: a stray write is reported with
    // the case that made it.
    EXPECT_FALSE(GroupRegistered("GroupId-" + name)) << c.what;
  }
  // A cluster that does not answer: the group never joined, so it is not registered.
  const std::string down = Create(base + known + "&brokerhost=127.0.0.1&brokerport=1");
  // Only the start of the text is matched, up to the group id; the reason that follows is left
  // open.
  EXPECT_NE(down.find(R"({"ERROR":"Cannot join the consumer group GroupId-)" + name), std::string::npos) << down;
  EXPECT_FALSE(GroupRegistered("GroupId-" + name));
}

TEST_F(ConsumerGroupsTest, ReadRefusals) {
  const std::string topic = Topic({1});
  const std::string other = Topic({1});
  const std::string groupid = Group(topic);
  const std::string inactive = Group(topic);
  // Operation 11 makes the second group inactive, so its read is refused with a different text
  // than the one for an unknown id.
  Registry(inactive, 11);
  const std::string name = groupid.substr(std::string("GroupId-").size());
  // A delay of 0 keeps the cases from waiting. The case with a bad delay writes its own query, so
  // that the parameter does not appear twice.
  const std::string read = "companyname=Acme&delay=0&topic=";
  struct Case {
    std::string what, query;
    const char* token;
    std::string answer;
    int status = 200;
  };
  const Case cases[] = {
      {"wrong token", read + topic + "&groupid=" + groupid, "nope",
       R"({"ERROR":"Looks like you have the wrong token. Contact your QUILD-ZENTO administrator to get a valid token."})"},
      {"no group id", read + topic, kAdmin, R"({"ERROR":"groupid, topic, company name must be specified."})"},
      {"no company", "topic=" + topic + "&groupid=" + groupid, kAdmin,
       R"({"ERROR":"groupid, topic, company name must be specified."})"},
      {"the group name instead of its id", read + topic + "&groupid=" + name, kAdmin,
       R"({"ERROR":"Group does not exist.  Create a group first."})"},
      {"an inactive group", read + topic + "&groupid=" + inactive, kAdmin,
       R"({"ERROR":"Consumer group not active or does not exist."})"},
      {"a topic of no group", read + other + "&groupid=" + groupid, kAdmin,
       R"({"ERROR":"Topic )" + other + " is not one of the topics of the consumer group " + groupid + R"(."})"},
      {"negative rollback", read + topic + "&groupid=" + groupid + "&rollbackoffset=-1", kAdmin,
       R"({"ERROR":"rollbackoffset must be 0 or more."})"},
      {"a cluster that does not answer", read + topic + "&groupid=" + groupid + "&brokerhost=127.0.0.1&brokerport=1",
       kAdmin, R"({"Error":"consumergroupconsumefromtopic Cannot open client"})"},
      {"a delay that is no number", "companyname=Acme&topic=" + topic + "&groupid=" + groupid + "&delay=soon", kAdmin,
       "", 400},
  };
  for (const Case& c : cases) {
    const std::string answer = ReadGroup(c.query, c.token);
    EXPECT_EQ(last_status_, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(answer, c.answer) << c.what;
    }
  }
}

}  // namespace
