// "/writestreamtobrokers" copying between the test broker and the second,
// three-broker test cluster.
#include "zento/transport/replication_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace replicationtest;

TEST_F(ReplicationTest, CopiesOnlyWhatEarlierRunsHaveNotCopied) {
  const std::string prefix = "repl" + algoutils::RandomIdentifier(6);
  const std::string topic = prefix + "-orders";
  const std::string other = "other" + algoutils::RandomIdentifier(6);
  NewTopic(other);  // not selected by the filter
  {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.value()->CreateTopic(topic, 3, 1).ok());
  }
  std::vector<Keyed> first;
  for (int i = 0; i < 9; ++i) {
    first.push_back({i % 3, "k" + std::to_string(i), R"({"n":)" + std::to_string(i) + "}"});
  }
  first.push_back({1, "", ""});  // an empty value is copied too
  ProduceKeyed(topic, first);

  const std::string filter = "filter=" + prefix + ":0:0";
  testsupport::LogCapture capture;
  EXPECT_EQ(Replicate(filter), "");
  EXPECT_EQ(last_status_, 200);

  // Every message with its key, value and partition; the source topic's
  // replication factor 1 becomes 2.
  const auto copied = ReadSecond(topic);
  ASSERT_EQ(copied.size(), first.size());
  std::multiset<std::tuple<int32_t, std::string, std::string>> expected;
  for (const Keyed& m : first) expected.insert({m.partition, m.key, m.value});
  EXPECT_EQ(Contents(copied), expected);
  EXPECT_EQ(PartitionsOnSecond(other), -1);
  EXPECT_EQ(PartitionsOnSecond(ReplicationLogTopic(other, 0, broker_, second_)), -1);

  // One good record per message, in source order, with matching checksums.
  for (int32_t p = 0; p < 3; ++p) {
    const auto log = LogOf(topic, p);
    ASSERT_EQ(log.size(), p == 1 ? 4u : 3u) << p;
    for (size_t i = 0; i < log.size(); ++i) {
      auto r = ParseMessage(log[i].value);
      EXPECT_EQ(r["ProducerStatus"], "GOOD-PRODUCED");
      EXPECT_EQ(r["FromPartition"], p);
      EXPECT_EQ(r["ToPartition"], p);
      EXPECT_EQ(r["FromOffset"], static_cast<int64_t>(i));
      EXPECT_EQ(r["SourceSha1Checksum"], r["DestinationSha1Checksum"]);
      EXPECT_EQ(r["SourceTotalPartitions"], 3);
      EXPECT_EQ(r["DestReplicationFactor"], 2);
      EXPECT_EQ(r["TotalrecordsTomigrate"], static_cast<int64_t>(log.size()));
      EXPECT_EQ(r["Servicenamefrom"], "east");
      EXPECT_EQ(r["Brokerto"], second_);
      EXPECT_EQ(r["kafkakey"], log[i].key);
    }
    EXPECT_TRUE(ExceptionsOf(topic, p).empty());
  }

  // Nothing new: nothing copied, nothing recorded.
  EXPECT_EQ(Replicate(filter), "");
  EXPECT_EQ(ReadSecond(topic).size(), first.size());
  EXPECT_EQ(LogOf(topic, 0).size(), 3u);

  // New messages only.
  ProduceKeyed(topic, {{2, "k9", R"({"n":9})"}, {2, "k10", R"({"n":10})"}, {0, "k11", "x"}});
  EXPECT_EQ(Replicate(filter), "");
  const auto after = ReadSecond(topic);
  EXPECT_EQ(after.size(), first.size() + 3);
  expected.insert({2, "k9", R"({"n":9})"});
  expected.insert({2, "k10", R"({"n":10})"});
  expected.insert({0, "k11", "x"});
  EXPECT_EQ(Contents(after), expected);
  const auto log2 = LogOf(topic, 2);
  ASSERT_EQ(log2.size(), 5u);
  EXPECT_EQ(ParseMessage(log2[4].value)["FromOffset"], 4);
  EXPECT_EQ(ParseMessage(log2[4].value)["TotalrecordsTomigrate"], 2);
  EXPECT_FALSE(capture.Contains("ERROR ["));
}

// More messages than one hand-over to the destination holds, copies and
// log records alike: every message once, in source order, each with its
// record in order, and the next run resumes after the last.
TEST_F(ReplicationTest, CopiesMoreThanOneBatchInOrder) {
  const std::string topic = NewTopic("waves");
  constexpr int kCount = 6000;
  {
    auto p = kafkaproducer::InitKafkaEventClientAsync({broker_}, PlainConfig());
    ASSERT_TRUE(p.ok());
    const std::string pad(300, 'x');
    for (int i = 0; i < kCount; ++i) {
      ASSERT_TRUE(p.value()
                      ->Enqueue({topic, std::to_string(i) + pad, "k" + std::to_string(i), 0, {}})
                      .ok());
    }
    ASSERT_TRUE(p.value()->Flush(std::chrono::seconds(60)).ok());
  }
  const std::string query = "topiclist=" + topic + "&partitions=1&replicationfactorfrom=1";
  EXPECT_EQ(Replicate(query), "");

  const auto copied = ReadSecond(topic);
  ASSERT_EQ(copied.size(), static_cast<size_t>(kCount));
  const auto log = LogOf(topic, 0);
  ASSERT_EQ(log.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const auto at = static_cast<size_t>(i);
    ASSERT_EQ(copied[at].key, "k" + std::to_string(i));
    ASSERT_EQ(copied[at].value.substr(0, copied[at].value.find('x')), std::to_string(i));
    auto r = ParseMessage(log[at].value);
    ASSERT_EQ(r["FromOffset"], i);
    ASSERT_EQ(r["ToOffset"], i);
    ASSERT_EQ(r["ProducerStatus"], "GOOD-PRODUCED");
  }
  EXPECT_TRUE(ExceptionsOf(topic, 0).empty());

  EXPECT_EQ(Replicate(query), "");
  EXPECT_EQ(ReadSecond(topic).size(), static_cast<size_t>(kCount));
  EXPECT_EQ(LogOf(topic, 0).size(), static_cast<size_t>(kCount));
}

TEST_F(ReplicationTest, StopsAtARefusedMessageAndCopiesEachMessageOnceWhenTaken) {
  // One message in the middle is too large for the destination topic: the
  // copy stops at its wave and answers where; messages of that wave the
  // destination took after it get no record yet. The next run, once the
  // destination takes it, copies only what the destination lacks.
  const std::string topic = NewTopic("refusal");
  constexpr int kBefore = 3000;
  constexpr int kCount = 8001;  // the refused message is number kBefore
  {
    auto dest = kafkaproducer::ClusterAdmin::Open({second_}, *PlainConfig());
    ASSERT_TRUE(dest.ok());
    ASSERT_TRUE(dest.value()->CreateTopic(topic, 1, 2).ok());
  }
  ASSERT_NO_FATAL_FAILURE(testsupport::SetTopicConfig(second_, topic, "max.message.bytes", "100000"));
  {
    auto p = kafkaproducer::InitKafkaEventClientAsync({broker_}, PlainConfig());
    ASSERT_TRUE(p.ok());
    const std::string pad(300, 'x');
    // Random text: the copies leave compressed (compressionto=lz4).
    const std::string large = algoutils::RandomIdentifier(200000);
    for (int i = 0; i < kCount; ++i) {
      const std::string value = std::to_string(i) + (i == kBefore ? large : pad);
      ASSERT_TRUE(p.value()->Enqueue({topic, value, "k" + std::to_string(i), 0, {}}).ok());
    }
    ASSERT_TRUE(p.value()->Flush(std::chrono::seconds(60)).ok());
  }
  const std::string query = "topiclist=" + topic + "&partitions=1&replicationfactorfrom=1";
  std::string answer;
  {
    testsupport::LogCapture capture;
    answer = Replicate(query);
    EXPECT_TRUE(capture.Contains("this partition's copy stops here"));
  }

  // The log holds a gapless start of the topic, each message GOOD, and the
  // answer names where it ends; the exceptions go on from there through the
  // refused message's wave only: later waves are never sent.
  const auto log = LogOf(topic, 0);
  ASSERT_LE(log.size(), static_cast<size_t>(kBefore));
  for (size_t i = 0; i < log.size(); ++i) {
    auto r = ParseMessage(log[i].value);
    ASSERT_EQ(r["FromOffset"], static_cast<int64_t>(i));
    ASSERT_EQ(r["ProducerStatus"], "GOOD-PRODUCED");
  }
  EXPECT_NE(answer.find("\"ERROR\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("topic=" + topic + " partition=0 at offset " + std::to_string(log.size()) +
                        " of " + std::to_string(kCount)),
            std::string::npos)
      << answer;
  // Only messages the destination refused: no record of a failure that did
  // not happen.
  const auto exceptions = ExceptionsOf(topic, 0);
  ASSERT_FALSE(exceptions.empty());
  std::set<int64_t> refused;
  for (const auto& m : exceptions) {
    auto r = ParseMessage(m.value);
    ASSERT_EQ(r["ProducerStatus"], "ERROR-NOTPRODUCED");
    ASSERT_EQ(r["ToOffset"], -1);
    ASSERT_EQ(r["SourceSha1Checksum"].get<std::string>().size(), 40u);
    ASSERT_TRUE(refused.insert(r["FromOffset"].get<int64_t>()).second) << "recorded twice";
  }
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(*refused.begin(), static_cast<int64_t>(log.size()));
  EXPECT_TRUE(refused.count(kBefore));
  // One wave at most: 900 kB of these messages of some 400 bytes.
  EXPECT_LT(exceptions.size(), 2500u);
  // The destination holds the logged messages and perhaps some of the
  // refused one's wave, taken after it; never a refused one.
  const auto copied = ReadSecond(topic);
  ASSERT_GE(copied.size(), log.size());
  for (size_t i = 0; i < copied.size(); ++i) {
    const int64_t n = std::stoll(copied[i].key.substr(1));
    if (i < log.size()) {
      ASSERT_EQ(n, static_cast<int64_t>(i));
    }
    ASSERT_FALSE(refused.count(n)) << n;
  }

  // Once the destination takes it: every message exactly once with its
  // record, the refused ones after those taken late (out of source order),
  // and no exception record left.
  ASSERT_NO_FATAL_FAILURE(
      testsupport::SetTopicConfig(second_, topic, "max.message.bytes", "1000000"));
  EXPECT_EQ(Replicate(query), "");
  const auto all = ReadSecond(topic);
  std::map<std::string, int64_t> where;
  for (const auto& m : all) ASSERT_TRUE(where.emplace(m.key, m.offset).second) << m.key << " twice";
  ASSERT_EQ(all.size(), static_cast<size_t>(kCount));
  const auto records = LogOf(topic, 0);
  ASSERT_EQ(records.size(), static_cast<size_t>(kCount));
  for (size_t i = 0; i < records.size(); ++i) {
    auto r = ParseMessage(records[i].value);
    ASSERT_EQ(r["FromOffset"], static_cast<int64_t>(i));
    ASSERT_EQ(r["ProducerStatus"], "GOOD-PRODUCED");
    ASSERT_EQ(r["ToOffset"], where["k" + std::to_string(i)]) << i;
    ASSERT_EQ(r["SourceSha1Checksum"], r["DestinationSha1Checksum"]);
  }
  EXPECT_TRUE(ExceptionsOf(topic, 0).empty());
  EXPECT_EQ(Replicate(query), "");
  EXPECT_EQ(ReadSecond(topic).size(), static_cast<size_t>(kCount));
}

// An earlier run whose sends had no answer left copies at the destination
// that have no log record: the next run records them where they are and
// copies only the rest, whether each message keeps its partition or the
// producer spreads them, and whichever trace the interrupted run left (its
// own newest log record, or only the pending record that earlier versions
// wrote to the exception topic). Here the traces are those of an earlier
// version, which named the source by its address. The next run knows the
// copies by their origin header alone: another writer's message equal in key
// and value to a message still to copy is left to that writer.
TEST_F(ReplicationTest, RecordsCopiesAnEarlierRunLeftWithoutRecordsInsteadOfCopyingThemAgain) {
  struct Case {
    int perc;
    bool logged;  // the interrupted run's record of offset 3 reached the log
    // Another writer's message carrying the origin of offset 4, in a
    // destination partition read before the one that holds the copy.
    bool lookalike = false;
  };
  for (const Case c : {Case{0, true}, Case{50, true}, Case{0, false}, Case{50, true, true}}) {
    SCOPED_TRACE("changepartitionperc=" + std::to_string(c.perc) +
                 (c.logged ? ", one log record" : ", the pending record only") +
                 (c.lookalike ? ", a look-alike first" : ""));
    const std::string topic = "landed" + algoutils::RandomIdentifier(8);
    {
      auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
      ASSERT_TRUE(admin.ok());
      ASSERT_TRUE(admin.value()->CreateTopic(topic, 2, 1).ok());
    }
    auto value = [](int i) { return R"({"n":)" + std::to_string(i) + "}"; };
    std::vector<Keyed> first;
    for (int i = 0; i < 6; ++i) first.push_back({i % 2, "k" + std::to_string(i), value(i)});
    ProduceKeyed(topic, first);
    const std::string query = "topiclist=" + topic + "&partitions=2&replicationfactorfrom=1" +
                              "&changepartitionperc=" + std::to_string(c.perc);
    ASSERT_EQ(Replicate(query), "");

    // Four more in partition 0 (offsets 3 to 6). The interrupted run copied
    // offsets 3 and 4; then another writer wrote a message like offset 5.
    ProduceKeyed(topic, {{0, "k6", value(6)}, {0, "k7", value(7)}, {0, "k8", value(8)},
                         {0, "k9", value(9)}});
    const int32_t landing = c.perc == 0 ? 0 : 2;
    int64_t at[2] = {0, 0};
    int64_t foreign = -1;
    {
      auto p = kafkaproducer::InitKafkaEventClient({second_}, PlainConfig(), 1);
      ASSERT_TRUE(p.ok());
      if (c.lookalike) {
        kafkaproducer::ProducerMessage alike{topic, "not the copy", "k7", 0, std::nullopt};
        alike.headers = {{zento::transport::kCopyOriginHeader,
                          zento::transport::CopyOrigin(broker_, topic, 0, 4)}};
        ASSERT_FALSE(p.value()->Send(alike).error);
      }
      for (int n = 0; n < 2; ++n) {
        kafkaproducer::ProducerMessage copy{topic, value(6 + n), "k" + std::to_string(6 + n),
                                            landing, std::nullopt};
        copy.headers = {{zento::transport::kCopyOriginHeader,
                         zento::transport::CopyOrigin(broker_, topic, 0, 3 + n)}};
        auto sent = p.value()->Send(copy);
        ASSERT_FALSE(sent.error) << sent.error->text;
        at[n] = std::stoll(sent.offset);
      }
      auto sent = p.value()->Send({topic, value(8), "k8", landing, std::nullopt});
      ASSERT_FALSE(sent.error) << sent.error->text;
      foreign = std::stoll(sent.offset);
      zento::transport::ReplicationLogEntry e;
      e.Brokerfrom = broker_;
      e.Topic = topic;
      e.SourceLastoffsets = "0_6:1_2";
      if (c.logged) {
        e.FromOffset = 3;
        e.ToPartition = landing;
        e.ToOffset = at[0];
        e.good = true;
        sent = p.value()->Send({ReplicationLogTopic(topic, 0, broker_, second_),
                                zento::transport::ReplicationLogRecord(e), "key", 0,
                                std::nullopt});
      } else {
        // What a run of an earlier version left before its first send: an
        // exception record of the last message it selected, which its end
        // would have resolved.
        e.FromOffset = 6;
        sent = p.value()->Send({ReplicationExceptionTopic(topic, 0, broker_, second_),
                                zento::transport::ReplicationLogRecord(e), "key", 0,
                                std::nullopt});
      }
      ASSERT_FALSE(sent.error) << sent.error->text;
    }

    testsupport::LogCapture capture;
    EXPECT_EQ(Replicate(query), "");
    EXPECT_TRUE(capture.Contains(c.logged ? "The destination holds 1 copies"
                                          : "The destination holds 2 copies"));
    std::multiset<std::string> keys;
    for (const auto& m : ReadSecond(topic)) keys.insert(m.key);
    std::multiset<std::string> expected = {"k8"};  // the other writer's
    if (c.lookalike) expected.insert("k7");
    for (int i = 0; i < 10; ++i) expected.insert("k" + std::to_string(i));
    EXPECT_EQ(keys, expected);
    const auto log = LogOf(topic, 0);
    ASSERT_EQ(log.size(), 7u);
    for (size_t i = 0; i < log.size(); ++i) {
      auto r = ParseMessage(log[i].value);
      EXPECT_EQ(r["FromOffset"], static_cast<int64_t>(i));
      EXPECT_EQ(r["ProducerStatus"], "GOOD-PRODUCED");
      EXPECT_EQ(r["SourceSha1Checksum"], r["DestinationSha1Checksum"]);
    }
    // Offsets 3 and 4 recorded where they are, 5 copied anew.
    EXPECT_EQ(ParseMessage(log[3].value)["ToOffset"], at[0]);
    EXPECT_EQ(ParseMessage(log[4].value)["ToPartition"], landing);
    EXPECT_EQ(ParseMessage(log[4].value)["ToOffset"], at[1]);
    auto fifth = ParseMessage(log[5].value);
    EXPECT_FALSE(fifth["ToPartition"] == landing && fifth["ToOffset"] == foreign);
    EXPECT_TRUE(ExceptionsOf(topic, 0).empty());
  }
}

TEST_F(ReplicationTest, GrowsPartitionsByThePercentage) {
  const std::string topic = "grow" + algoutils::RandomIdentifier(8);
  {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.value()->CreateTopic(topic, 4, 1).ok());
  }
  std::vector<Keyed> messages;
  for (int i = 0; i < 40; ++i) messages.push_back({i % 4, "k" + std::to_string(i), "v" + std::to_string(i)});
  ProduceKeyed(topic, messages);

  EXPECT_EQ(Replicate("topiclist=" + topic + "&partitions=4&replicationfactorfrom=1"
                      "&changepartitionperc=50&changereplication=5"),
            "");
  EXPECT_EQ(PartitionsOnSecond(topic), 6);
  const auto copied = ReadSecond(topic);
  std::multiset<std::tuple<int32_t, std::string, std::string>> expected;
  for (const Keyed& m : messages) expected.insert({0, m.key, m.value});
  EXPECT_EQ(Contents(copied, false), expected);
  for (int32_t p = 0; p < 4; ++p) {
    const auto log = LogOf(topic, p);
    ASSERT_EQ(log.size(), 10u);
    auto r = ParseMessage(log.back().value);
    EXPECT_EQ(r["DestTotalPartitions"], 6);
    EXPECT_EQ(r["PartitionChangePerc"], 50);
    // changereplication has no effect.
    EXPECT_EQ(r["ReplicationChange"], 0);
    EXPECT_EQ(r["DestReplicationFactor"], 2);
    EXPECT_EQ(r["FromOffset"], 9);
  }
}

TEST_F(ReplicationTest, RefusesBadClusterListsWithAClearAnswer) {
  // Another broker of the destination cluster is the same cluster.
  const std::string second_other = second_all_.substr(second_all_.find(',') + 1,
                                                      second_all_.find(',', second_all_.find(',') + 1) -
                                                          second_all_.find(',') - 1);
  const std::string port = broker_.substr(broker_.find(':'));
  struct Case {
    const char* name;
    std::string query;
    const char* token;
    std::string answer;  // part of the {"ERROR":...} answer
    std::string line;    // part of an ERROR line
  };
  const std::string noerror;
  const std::vector<Case> cases = {
      {"same address", Query(broker_, broker_, ""), kAdminToken, "exists in the To list",
       "exists in the To list"},
      {"same address by name", Query(broker_, "localhost" + port, ""), kAdminToken,
       "exists in the To list", "exists in the To list"},
      {"two brokers of one cluster", Query(second_, second_other, ""), kAdminToken,
       "There is an error with the broker from and broker to information: A broker in the From list exists in "
       "the To list.  This is not allowed: " + second_ + " and " + second_other + " are brokers of one cluster",
       "are brokers of one cluster"},
      {"not host:port", Query(broker_.substr(0, broker_.find(':')), second_, ""), kAdminToken,
       "must name one broker (host:port) per entry", "must name one broker (host:port) per entry"},
      {"unequal lists", Query(broker_, second_ + "," + second_other, ""), kAdminToken,
       "Length of brokersfrom and brokersto must be equal.", "Length of brokersfrom"},
      // The reason is answered too, not only logged.
      {"unreachable destination", Query(broker_, "127.0.0.1:1", ""), kAdminToken,
       "There is an error with the broker from and broker to information: Cannot create client for "
       "broker=127.0.0.1:1 - Error=",
       "Cannot create client for broker=127.0.0.1:1"},
      {"login without password",
       "brokerlistfrom=" + broker_ + "&brokerlistto=" + second_ +
           "&enabletlsfrom=0&enabletlsto=0&saslfrom=&saslto=&compressionfrom=&compressionto="
           "&brokercloudusernamepassfrom=u:p&brokercloudusernamepassto=carol:",
       kAdminToken,
       "There is an error with the broker from and broker to information: broker user and passwords seems "
       "incorrect for broker=" + second_,
       "user and passwords seems incorrect"},
      {"user token", Query(broker_, second_, ""), kUserToken,
       "Only ZENTO administrators can replicate topics", noerror},
      {"filter that selects nothing",
       Query(broker_, second_, "filter=nosuchtopic" + algoutils::RandomIdentifier(8) + ":0:0"),
       kAdminToken, "selects no topic of broker " + broker_ + ": nothing of it was copied",
       "selects no topic of broker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture capture;
    const std::string body = Call("/writestreamtobrokers", c.query, c.token);
    EXPECT_NE(body.find("\"ERROR\""), std::string::npos) << body;
    EXPECT_NE(body.find(c.answer), std::string::npos) << body;
    if (!c.line.empty()) {
      EXPECT_TRUE(capture.Contains(c.line));
    }
    // The password of a login entry is never printed.
    EXPECT_FALSE(capture.Contains("carol:"));
  }
}

TEST_F(ReplicationTest, RecordsCopiesTheDestinationCannotTake) {
  // Partition 1 has no room on a destination topic with one partition: it is
  // answered with how to copy it, and nothing of it is sent. The topic with
  // replication factor 5 cannot be made on three brokers: it is answered
  // once with the destination's reason, and nothing of it is sent.
  const std::string narrow = "narrow" + algoutils::RandomIdentifier(8);
  const std::string refused = "refused" + algoutils::RandomIdentifier(8);
  {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.value()->CreateTopic(narrow, 2, 1).ok());
    ASSERT_TRUE(admin.value()->CreateTopic(refused, 1, 1).ok());
    auto dest = kafkaproducer::ClusterAdmin::Open({second_}, *PlainConfig());
    ASSERT_TRUE(dest.ok());
    ASSERT_TRUE(dest.value()->CreateTopic(narrow, 1, 2).ok());
  }
  ProduceKeyed(narrow, {{0, "a", "0a"}, {1, "b", "1b"}, {0, "c", "0c"}, {1, "d", "1d"}});
  ProduceKeyed(refused, {{0, "e", "e"}, {0, "f", "f"}});

  testsupport::LogCapture capture;
  const std::string answer = Replicate("topiclist=" + narrow + "," + refused + "&partitions=2,1" +
                                       "&replicationfactorfrom=1,5");
  EXPECT_NE(answer.find("topic=" + narrow + " partition=1 at offset 0 of 2 (the destination topic has 1 "
                        "partitions and changepartitionperc is 0"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("topic=" + refused + " not copied (the destination refused to make the topic: "),
            std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("topic=" + refused + " partition="), std::string::npos) << answer;
  EXPECT_EQ(answer.find("topic=" + narrow + " partition=0"), std::string::npos) << answer;
  EXPECT_TRUE(capture.Contains("has 1 partitions, fewer than the 2 of the source"));
  EXPECT_TRUE(capture.Contains("Cannot create topic:" + refused));

  // Partition 0 is copied; nothing of partition 1 nor of the refused topic
  // is sent or recorded.
  EXPECT_EQ(Contents(ReadSecond(narrow)),
            (std::multiset<std::tuple<int32_t, std::string, std::string>>{{0, "a", "0a"},
                                                                         {0, "c", "0c"}}));
  EXPECT_EQ(LogOf(narrow, 0).size(), 2u);
  EXPECT_TRUE(LogOf(narrow, 1).empty());
  EXPECT_TRUE(ExceptionsOf(narrow, 1).empty());
  EXPECT_TRUE(ExceptionsOf(refused, 0).empty());
}


// Two sources on one host share the log and exception topics of a topic's
// partition on the destination, whose names carry only the host. Each
// resumes from its own newest log record, and one's clean-up never removes
// the other's exception records, the only trace of messages it has not
// copied, but removes its own resolved ones behind them. The other source
// here is only named in records.
TEST_F(ReplicationTest, TwoSourcesOnOneHostKeepToTheirOwnRecords) {
  const std::string topic = NewTopic("onehost");
  const std::string other = broker_.substr(0, broker_.find(':')) + ":1";
  const std::string logs = ReplicationLogTopic(topic, 0, broker_, second_);
  const std::string exceptions = ReplicationExceptionTopic(topic, 0, broker_, second_);
  ASSERT_EQ(logs, ReplicationLogTopic(topic, 0, other, second_));
  {
    auto admin = kafkaproducer::ClusterAdmin::Open({second_}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.value()->CreateTopic(logs, 1, 3).ok());
    ASSERT_TRUE(admin.value()->CreateTopic(exceptions, 1, 3).ok());
  }
  auto p = kafkaproducer::InitKafkaEventClient({second_}, PlainConfig(), 1);
  ASSERT_TRUE(p.ok());
  // The other source's copy of the topic stopped at offset 40 of its own
  // partition 0, which holds two messages it has not copied.
  auto record_other = [&](const std::string& to, int64_t offset, bool good) {
    zento::transport::ReplicationLogEntry e;
    e.Brokerfrom = other;
    e.Brokerto = second_;
    e.Topic = topic;
    e.FromOffset = offset;
    e.SourceLastoffsets = "0_99";
    e.good = good;
    auto sent = p.value()->Send({to, zento::transport::ReplicationLogRecord(e), "key", 0, std::nullopt});
    ASSERT_FALSE(sent.error) << sent.error->text;
  };
  record_other(logs, 40, true);
  record_other(exceptions, 0, false);
  record_other(exceptions, 1, false);
  // Behind them, a failure of this source's copy of offset 0, which the
  // next run copies: its record goes, the other source's stay.
  {
    zento::transport::ReplicationLogEntry e;
    e.Brokerfrom = broker_;
    e.Brokerto = second_;
    e.Topic = topic;
    e.SourceLastoffsets = "0_2";
    auto sent = p.value()->Send({exceptions, zento::transport::ReplicationLogRecord(e), "key", 0, std::nullopt});
    ASSERT_FALSE(sent.error) << sent.error->text;
  }
  auto own_failures = [&] {
    size_t n = 0;
    for (const auto& m : ExceptionsOf(topic, 0)) n += ParseMessage(m.value)["Brokerfrom"] == broker_;
    return n;
  };
  auto others = [&] {
    std::vector<int64_t> offsets;
    for (const auto& m : ExceptionsOf(topic, 0)) {
      auto r = ParseMessage(m.value);
      if (r["Brokerfrom"] == other) offsets.push_back(r["FromOffset"].get<int64_t>());
    }
    return offsets;
  };

  const std::string query = "topiclist=" + topic + "&partitions=1&replicationfactorfrom=1";
  ProduceKeyed(topic, {{0, "a", "1"}, {0, "b", "2"}, {0, "c", "3"}});
  EXPECT_EQ(Replicate(query), "");
  EXPECT_EQ(ReadSecond(topic).size(), 3u);
  EXPECT_EQ(others(), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(own_failures(), 0u);

  // The other source records after this one's newest record.
  record_other(logs, 41, true);
  ProduceKeyed(topic, {{0, "d", "4"}, {0, "e", "5"}});
  EXPECT_EQ(Replicate(query), "");
  std::vector<std::string> keys;
  for (const auto& m : ReadSecond(topic)) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  std::vector<int64_t> own;
  for (const auto& m : LogOf(topic, 0)) {
    auto r = ParseMessage(m.value);
    if (r["Brokerfrom"] == broker_) own.push_back(r["FromOffset"].get<int64_t>());
  }
  EXPECT_EQ(own, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(others(), (std::vector<int64_t>{0, 1}));
}

TEST_F(ReplicationTest, LogsInToEachClusterWithItsOwnEntryOnly) {
  ZENTO_REQUIRE_SERVICE(sasl_ssl, "ZENTO_TEST_KAFKA_SASL_SSL");
  ZENTO_REQUIRE_SERVICE(user, "ZENTO_TEST_KAFKA_USER");
  ZENTO_REQUIRE_SERVICE(password, "ZENTO_TEST_KAFKA_PASSWORD");
  // The service's own login would pass; a request's entry must not fall back
  // to it.
  UseTestBrokerTls();
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.CLOUD_USERNAME = user;
    s.CLOUD_PASSWORD = password;
  });
  const std::string topic = NewTopic("login");
  ProduceKeyed(topic, {{0, "a", "1"}, {0, "b", "2"}});
  auto query = [&](const std::string& login) {
    return "brokerlistfrom=" + sasl_ssl + "&brokerlistto=" + second_ +
           "&enabletlsfrom=1&enabletlsto=0&saslfrom=SCRAM512&saslto=&compressionfrom=&"
           "compressionto=&brokercloudusernamepassfrom=" + login +
           "&brokercloudusernamepassto=u:p&topiclist=" + topic +
           "&partitions=1&replicationfactorfrom=1";
  };
  testsupport::LogCapture capture;
  const std::string refused =
      Call("/writestreamtobrokers", query(user + ":wrong-password"), kAdminToken);
  EXPECT_NE(refused.find("There is an error with the broker from and broker to information: Cannot create client "
                         "for broker=" + sasl_ssl),
            std::string::npos) << refused;
  EXPECT_EQ(refused.find(password), std::string::npos);
  EXPECT_TRUE(capture.Contains("Cannot create client for broker=" + sasl_ssl));
  EXPECT_FALSE(capture.Contains(password));
  EXPECT_EQ(PartitionsOnSecond(topic), -1);

  EXPECT_EQ(Call("/writestreamtobrokers", query(user + ":" + password), kAdminToken), "");
  EXPECT_EQ(ReadSecond(topic).size(), 2u);
}


// One cluster reached through another listener of the same broker, through
// another name of its host (log and exception topics of other names) or
// through another of its brokers is one source: each run resumes where the
// last stopped, and the destination holds every message once. The second
// case copies onto a cluster of one broker, which holds no replication
// factor above 1.
TEST_F(ReplicationTest, OneClusterThroughAnyListenerOrBrokerIsCopiedOnce) {
  ZENTO_REQUIRE_SERVICE(sasl_ssl, "ZENTO_TEST_KAFKA_SASL_SSL");
  ZENTO_REQUIRE_SERVICE(user, "ZENTO_TEST_KAFKA_USER");
  ZENTO_REQUIRE_SERVICE(password, "ZENTO_TEST_KAFKA_PASSWORD");
  UseTestBrokerTls();
  struct Way {
    std::string from;
    std::string tls;
    std::string sasl;
    std::string login;
  };
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    std::vector<Way> ways;
  };
  const std::string port = broker_.substr(broker_.find(':'));
  std::vector<Way> brokers;
  for (const std::string& b : algoutils::SplitToStrings(second_all_, ',')) {
    brokers.push_back({b, "0", "PLAIN", "u:p"});
  }
  const std::vector<Case> cases = {
      {"listeners and names of one broker", broker_, second_,
       {{broker_, "0", "PLAIN", "u:p"},
        {sasl_ssl, "1", "SCRAM512", user + ":" + password},
        {"localhost" + port, "0", "PLAIN", "u:p"},
        {broker_, "0", "PLAIN", "u:p"}}},
      {"brokers of one cluster", second_, broker_, brokers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string topic = "anyway" + algoutils::RandomIdentifier(8);
    {
      auto admin = kafkaproducer::ClusterAdmin::Open({c.source}, *PlainConfig());
      ASSERT_TRUE(admin.ok());
      ASSERT_TRUE(admin.value()->CreateTopic(topic, 2, 1).ok());
    }
    int count = 0;
    for (size_t i = 0; i < c.ways.size(); ++i) {
      const Way& way = c.ways[i];
      SCOPED_TRACE("run " + std::to_string(i + 1) + " through " + way.from);
      const int more = i == 0 ? 300 : 20;
      ASSERT_NO_FATAL_FAILURE(Fill(c.source, topic, count, more, 2));
      count += more;
      testsupport::LogCapture capture;
      EXPECT_EQ(Call("/writestreamtobrokers",
                     "brokerlistfrom=" + way.from + "&brokerlistto=" + c.destination +
                         "&enabletlsfrom=" + way.tls + "&enabletlsto=0&saslfrom=" + way.sasl +
                         "&saslto=PLAIN&compressionfrom=none&compressionto=none"
                         "&brokercloudusernamepassfrom=" + way.login +
                         "&brokercloudusernamepassto=u:p&topiclist=" + topic +
                         "&partitions=2&replicationfactorfrom=1",
                     kAdminToken),
                "");
      if (i > 0) {
        EXPECT_FALSE(capture.Contains("after offset=-1")) << "copied from the start again";
      }
    }
    const auto copied = zentotest::ReadTopic(c.destination, topic);
    EXPECT_EQ(CopiedKeys(copied), Once(count));
    // The origin names the cluster, not the address of a run.
    const std::string id = ClusterIdOf(c.source);
    ASSERT_FALSE(copied.empty());
    for (const auto& m : copied) {
      ASSERT_EQ(m.headers.size(), 1u);
      auto origin = zento::transport::ReadCopyOrigin(m.headers[0].second);
      ASSERT_TRUE(origin) << m.headers[0].second;
      ASSERT_EQ(origin->source, id);
    }
  }
}

// A second request for a copy job that is running is refused at once (the
// first is still copying when it is answered) and copies nothing; so is a
// request that names one cluster twice for one destination. Once the first
// has ended, the job runs again.
TEST_F(ReplicationTest, OneRunOfACopyJobAtATime) {
  const std::string topic = NewTopic("once");
  constexpr int kCount = 60000;
  ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 0, kCount, 1, std::string(200, 'x')));
  const std::string query = "topiclist=" + topic + "&partitions=1&replicationfactorfrom=1";
  auto first = std::async(std::launch::async, [&] { return Replicate(query); });
  while (Held(second_, topic) <= 0 && first.wait_for(10ms) == std::future_status::timeout) {
  }
  ASSERT_EQ(first.wait_for(0s), std::future_status::timeout) << "copied before the second request";
  testsupport::HttpClient other("127.0.0.1", server_->port());
  other.set_timeout(120s);
  auto second = other.Get("/writestreamtobrokers?zentotoken=" + std::string(kAdminToken) + "&" +
                          Query(broker_, second_, query));
  const bool first_running = first.wait_for(0s) == std::future_status::timeout;
  ASSERT_TRUE(second);
  EXPECT_NE(second->body.find(R"({"ERROR":"The copy of topic=)" + topic +
                              " partition=0 from cluster " + ClusterIdOf(broker_) + " to cluster " +
                              ClusterIdOf(second_) + " is running for another request ("),
            std::string::npos)
      << second->body;
  EXPECT_TRUE(first_running) << "the refusal waited for the running copy";
  EXPECT_EQ(first.get(), "");
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), Once(kCount));
  const auto log = LogOf(topic, 0);
  ASSERT_EQ(log.size(), static_cast<size_t>(kCount));

  // One cluster under two names in one request.
  const std::string port = broker_.substr(broker_.find(':'));
  const std::string twice =
      Call("/writestreamtobrokers",
           "brokerlistfrom=" + broker_ + ",localhost" + port + "&brokerlistto=" + second_ + "," +
               second_ +
               "&enabletlsfrom=0:0&enabletlsto=0:0&saslfrom=:&saslto=:&compressionfrom=:"
               "&compressionto=:&brokercloudusernamepassfrom=u:p,u:p&brokercloudusernamepassto=u:p,u:p"
               "&topiclist=" + topic + ":" + topic + "&partitions=1:1&replicationfactorfrom=1:1",
           kAdminToken);
  EXPECT_NE(twice.find("is asked for twice"), std::string::npos) << twice;

  ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, kCount, 5, 1));
  EXPECT_EQ(Replicate(query), "");
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), Once(kCount + 5));
}

// The exception topic holds failures only: read during a clean run and after
// ten of them, it holds nothing of this copy, also behind another source's
// record that no run of this source may remove.
TEST_F(ReplicationTest, CleanRunsLeaveNothingInTheExceptionTopic) {
  const std::string topic = NewTopic("clean");
  const std::string exceptions = ReplicationExceptionTopic(topic, 0, broker_, second_);
  {
    auto admin = kafkaproducer::ClusterAdmin::Open({second_}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.value()->CreateTopic(exceptions, 1, 3).ok());
    auto p = kafkaproducer::InitKafkaEventClient({second_}, PlainConfig(), 1);
    ASSERT_TRUE(p.ok());
    zento::transport::ReplicationLogEntry e;
    e.Brokerfrom = broker_.substr(0, broker_.find(':')) + ":1";
    e.Topic = topic;
    e.FromOffset = 7;
    auto sent = p.value()->Send({exceptions, zento::transport::ReplicationLogRecord(e), "key", 0,
                                 std::nullopt});
    ASSERT_FALSE(sent.error) << sent.error->text;
  }
  const auto before = ExceptionsOf(topic, 0);
  ASSERT_EQ(before.size(), 1u);
  const std::string query = "topiclist=" + topic + "&partitions=1&replicationfactorfrom=1";
  ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 0, 20000, 1, std::string(100, 'x')));
  auto run = std::async(std::launch::async, [&] { return Replicate(query); });
  // One client looks, every few milliseconds, instead of a client a look.
  char err[512];
  testsupport::ClientPtr looker = testsupport::OpenReader(second_, false, err);
  ASSERT_TRUE(looker) << err;
  int looks = 0;
  while (run.wait_for(5ms) == std::future_status::timeout) {
    ASSERT_EQ(Held(looker.get(), exceptions), 1) << "a record during the run";
    ++looks;
  }
  EXPECT_EQ(run.get(), "");
  std::printf("looked at the exception topic %d times during the run\n", looks);
  for (int i = 1; i < 10; ++i) {
    ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 20000 + 10 * (i - 1), 10, 1));
    ASSERT_EQ(Replicate(query), "") << "run " << i + 1;
  }
  const auto after = ExceptionsOf(topic, 0);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].value, before[0].value);
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), Once(20090));
}

// More messages of another writer than any fixed look-up would read lie in
// the destination topic before the copies an interrupted run left without
// records: the next run finds those copies all the same and copies nothing
// twice, after an interrupted run of this version (it noted where the
// destination ended before its first send) and of an earlier one (which
// noted nothing, so the whole partition is read).
TEST_F(ReplicationTest, OtherWritersCannotHideCopiesLeftWithoutRecords) {
  constexpr int kForeign = 200001;
  constexpr int kCount = 25000;
  constexpr int kEarlierCopies = 1000;
  for (const bool earlier_version : {false, true}) {
    SCOPED_TRACE(earlier_version ? "an earlier version's run" : "an interrupted run");
    const std::string topic = NewTopic("foreign");
    ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 0, kCount, 1));
    const std::string logtopic = ReplicationLogTopic(topic, 0, broker_, second_);
    {
      auto admin = kafkaproducer::ClusterAdmin::Open({second_}, *PlainConfig());
      ASSERT_TRUE(admin.ok());
      ASSERT_TRUE(admin.value()->CreateTopic(topic, 1, 2).ok());
      ASSERT_TRUE(admin.value()->CreateTopic(logtopic, 1, 3).ok());
      auto p = kafkaproducer::OpenOrderedProducer({second_}, PlainConfig(), true);
      ASSERT_TRUE(p.ok());
      for (int i = 0; i < kForeign; ++i) {
        ASSERT_TRUE(p.value()->Enqueue({topic, "foreign", std::nullopt, 0, std::nullopt}).ok());
      }
      ASSERT_TRUE(p.value()->Flush(60s).ok());
    }
    const std::string query = "topiclist=" + topic + "&partitions=1&replicationfactorfrom=1";
    if (!earlier_version) {
      // The log topic takes no record: the copies land, and the run stops.
      ASSERT_NO_FATAL_FAILURE(testsupport::SetTopicConfig(second_, logtopic, "max.message.bytes", "200"));
      const std::string interrupted = Replicate(query);
      EXPECT_NE(interrupted.find("Not every selected message was copied"), std::string::npos)
          << interrupted;
      ASSERT_TRUE(LogOf(topic, 0).empty());
      std::printf("the interrupted run left %lld copies without records\n",
                  static_cast<long long>(Held(second_, topic) - kForeign));
      ASSERT_GT(Held(second_, topic), kForeign);
      ASSERT_NO_FATAL_FAILURE(
          testsupport::SetTopicConfig(second_, logtopic, "max.message.bytes", "1000000"));
    } else {
      // Copies named by the source's address, and the pending record of the
      // run's last message in the exception topic.
      auto p = kafkaproducer::InitKafkaEventClient({second_}, PlainConfig(), 1);
      ASSERT_TRUE(p.ok());
      for (int i = 0; i < kEarlierCopies; ++i) {
        kafkaproducer::ProducerMessage copy{topic, "v" + std::to_string(i), "k" + std::to_string(i),
                                            0, std::nullopt};
        copy.headers = {{zento::transport::kCopyOriginHeader,
                         zento::transport::CopyOrigin(broker_, topic, 0, i)}};
        ASSERT_TRUE(p.value()->Enqueue(copy).ok());
      }
      ASSERT_TRUE(p.value()->Flush(60s).ok());
      const std::string exceptions = ReplicationExceptionTopic(topic, 0, broker_, second_);
      auto admin = kafkaproducer::ClusterAdmin::Open({second_}, *PlainConfig());
      ASSERT_TRUE(admin.ok());
      ASSERT_TRUE(admin.value()->CreateTopic(exceptions, 1, 3).ok());
      zento::transport::ReplicationLogEntry e;
      e.Brokerfrom = broker_;
      e.Topic = topic;
      e.FromOffset = kCount - 1;
      e.SourceLastoffsets = "0_" + std::to_string(kCount - 1);
      auto sent = p.value()->Send(
          {exceptions, zento::transport::ReplicationLogRecord(e), "key", 0, std::nullopt});
      ASSERT_FALSE(sent.error) << sent.error->text;
    }

    testsupport::LogCapture capture;
    EXPECT_EQ(Replicate(query), "");
    EXPECT_TRUE(capture.Contains("The destination holds ")) << "no copy found";
    const auto held = ReadSecond(topic);
    EXPECT_EQ(CopiedKeys(held), Once(kCount));
    EXPECT_EQ(held.size(), static_cast<size_t>(kForeign + kCount));
    ASSERT_NO_FATAL_FAILURE(ExpectGoodLog(topic, kCount));
    EXPECT_TRUE(ExceptionsOf(topic, 0).empty());
  }
}

// A source topic deleted and made again is another topic whose offsets
// start anew, below where the copy stood or, once refilled, past it: each
// run answers an ERROR that says so and copies nothing of it, never a
// success that leaves its first messages out. Once its log topic is gone
// from the destination, it is copied from its start.
TEST_F(ReplicationTest, ASourceTopicMadeAnewIsAnErrorUntilItsLogIsGone) {
  const std::string topic = "anew" + algoutils::RandomIdentifier(8);
  auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
  ASSERT_TRUE(admin.ok());
  ASSERT_TRUE(admin.value()->CreateTopic(topic, 1, 1).ok());
  auto keyed = [](const std::string& prefix, int first, int count) {
    std::vector<Keyed> out;
    for (int i = first; i < first + count; ++i) {
      out.push_back({0, prefix + std::to_string(i), prefix + "-value-" + std::to_string(i)});
    }
    return out;
  };
  ProduceKeyed(topic, keyed("old", 0, 10));
  const std::string query = "topiclist=" + topic + "&partitions=1&replicationfactorfrom=1";
  ASSERT_EQ(Replicate(query), "");

  ASSERT_NO_FATAL_FAILURE(MakeSourceTopicAgain(topic));
  for (int more : {5, 10}) {
    SCOPED_TRACE(std::to_string(more) + " more messages in the new topic");
    ProduceKeyed(topic, keyed("new", more == 5 ? 0 : 5, more));
    const std::string answer = Replicate(query);
    EXPECT_NE(answer.find("topic=" + topic + " partition=0 not copied (the source partition was "
                          "made anew"),
              std::string::npos)
        << answer;
  }
  std::map<std::string, int> expected;
  for (int i = 0; i < 10; ++i) expected["old" + std::to_string(i)] = 1;
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), expected);

  ASSERT_NO_FATAL_FAILURE(DeleteAndWait(second_, ReplicationLogTopic(topic, 0, broker_, second_)));
  EXPECT_EQ(Replicate(query), "");
  for (int i = 0; i < 15; ++i) expected["new" + std::to_string(i)] = 1;
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), expected);
}

// A source written with transactions: its last offsets are commit markers,
// and an aborted transaction's messages are none to copy. The run copies
// every committed message once and answers success; the next one has
// nothing to look for at the destination.
TEST_F(ReplicationTest, ATransactionalSourceIsCopiedAndEndsCleanly) {
  const std::string topic = NewTopic("transactions");
  {
    char err[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    ASSERT_EQ(rd_kafka_conf_set(conf, "bootstrap.servers", broker_.c_str(), err, sizeof err), RD_KAFKA_CONF_OK);
    ASSERT_EQ(rd_kafka_conf_set(conf, "transactional.id", topic.c_str(), err, sizeof err), RD_KAFKA_CONF_OK);
    std::unique_ptr<rd_kafka_t, decltype(&rd_kafka_destroy)> rk(
        rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err), &rd_kafka_destroy);
    ASSERT_TRUE(rk) << err;
    auto ok = [](rd_kafka_error_t* e) {
      const std::string text = e != nullptr ? rd_kafka_error_string(e) : "";
      if (e != nullptr) rd_kafka_error_destroy(e);
      return text;
    };
    ASSERT_EQ(ok(rd_kafka_init_transactions(rk.get(), 30000)), "");
    int n = 0;
    for (const bool commit : {true, false, true}) {
      ASSERT_EQ(ok(rd_kafka_begin_transaction(rk.get())), "");
      for (int i = 0; i < 4; ++i, ++n) {
        const std::string key = (commit ? "c" : "a") + std::to_string(n);
        rd_kafka_vu_t vu[5];
        vu[0].vtype = RD_KAFKA_VTYPE_TOPIC;
        vu[0].u.cstr = topic.c_str();
        vu[1].vtype = RD_KAFKA_VTYPE_PARTITION;
        vu[1].u.i32 = 0;
        vu[2].vtype = RD_KAFKA_VTYPE_KEY;
        vu[3].vtype = RD_KAFKA_VTYPE_VALUE;
        for (rd_kafka_vu_t* v : {&vu[2], &vu[3]}) {
          v->u.mem.ptr = const_cast<char*>(key.data());
          v->u.mem.size = key.size();
        }
        vu[4].vtype = RD_KAFKA_VTYPE_MSGFLAGS;
        vu[4].u.i = RD_KAFKA_MSG_F_COPY;
        ASSERT_EQ(ok(rd_kafka_produceva(rk.get(), vu, 5)), "");
      }
      ASSERT_EQ(ok(commit ? rd_kafka_commit_transaction(rk.get(), 30000)
                          : rd_kafka_abort_transaction(rk.get(), 30000)),
                "");
    }
  }
  const std::string query = "topiclist=" + topic + "&partitions=1&replicationfactorfrom=1";
  EXPECT_EQ(Replicate(query), "");
  std::map<std::string, int> committed;
  for (int n : {0, 1, 2, 3, 8, 9, 10, 11}) committed["c" + std::to_string(n)] = 1;
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), committed);
  testsupport::LogCapture capture;
  EXPECT_EQ(Replicate(query), "");
  EXPECT_FALSE(capture.Contains("after its newest log record")) << "the destination was read again";
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), committed);
}

// Whatever fails inside a copy (the report of a copy or of a record taken in
// on the producer's thread, a record written on the partition's thread):
// the run ends, answers where the copy stopped, and lets go of nothing on
// its way; the next run copies the rest, every message once with its record.
TEST_F(ReplicationTest, AFailureInsideACopyStopsItAndTheNextRunCopiesTheRestOnce) {
  using zento::transport::CopyFault;
  struct Case {
    const char* name;
    CopyFault where;
  };
  constexpr int kCount = 6000;
  for (const Case c : {Case{"copy report", CopyFault::kCopyReport},
                       Case{"record report", CopyFault::kRecordReport},
                       Case{"record writing", CopyFault::kRecordWriting}}) {
    SCOPED_TRACE(c.name);
    const std::string topic = NewTopic("fault");
    ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 0, kCount, 1, std::string(300, 'x')));
    const std::string query = "topiclist=" + topic + "&partitions=1&replicationfactorfrom=1";
    zento::transport::InjectCopyFault(c.where, kCount / 2);
    auto run = std::async(std::launch::async, [&] { return Replicate(query); });
    // Minutes, not seconds: a run that hangs never answers.
    ASSERT_EQ(run.wait_for(300s), std::future_status::ready) << "the run hangs";
    const std::string answer = run.get();
    zento::transport::InjectCopyFault(CopyFault::kNone, 0);
    EXPECT_EQ(answer.rfind(R"({"ERROR":"Not every selected message was copied)", 0), 0u) << answer;
    EXPECT_NE(answer.find("topic=" + topic + " partition=0 at offset "), std::string::npos) << answer;

    EXPECT_EQ(Replicate(query), "");
    EXPECT_EQ(CopiedKeys(ReadSecond(topic)), Once(kCount));
    ASSERT_NO_FATAL_FAILURE(ExpectGoodLog(topic, kCount));
  }
}

}  // namespace
