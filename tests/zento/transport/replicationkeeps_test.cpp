// What a copy keeps of its source, and what a run does when its own records
// at the destination or the source's messages are gone: never a second copy
// of a message, never a message lost without an ERROR that names it.
#include <regex>

#include "zento/transport/replication_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace replicationtest;

std::string TopicQuery(const std::string& topic, int partitions) {
  return "topiclist=" + topic + "&partitions=" + std::to_string(partitions) + "&replicationfactorfrom=1";
}

// The log records of a copy (its log topics), or what decides whether the
// destination is read for copies without them (the run-state record), lost
// or written by another: the next run reads the destination and records the
// copies there instead of sending them again. With nothing lost, a run reads
// nothing of the destination.
TEST_F(ReplicationTest, ALostOrUntrustedLogLeadsToALookUpNeverToASecondCopy) {
  struct Case {
    const char* name;
    bool delete_logs;
    bool delete_exceptions;
    bool empty_logs;    // every record removed, as an age limit removes them
    bool forged_state;  // a closed state written by another, after the logs went
  };
  const Case cases[] = {
      {"nothing lost", false, false, false, false},
      {"log topics deleted", true, false, false, false},
      {"log and exception topics deleted", true, true, false, false},
      {"log records removed", false, false, true, false},
      {"log topics deleted and a closed state forged", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string topic = NewTopic("lostlog", 2);
    ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 0, 2000, 2));
    ASSERT_EQ(Replicate(TopicQuery(topic, 2)), "");
    ASSERT_EQ(CopiedKeys(ReadSecond(topic)), Once(2000));
    if (c.delete_logs) {
      // No age removes a log record: a job idle for long resumes from its log.
      const auto config = OwnConfig(second_, ReplicationLogTopic(topic, 0, broker_, second_));
      EXPECT_EQ(config.count("retention.ms") ? config.at("retention.ms") : "", "-1");
      EXPECT_EQ(config.count("cleanup.policy") ? config.at("cleanup.policy") : "", "delete");
    }
    for (int32_t p = 0; p < 2; ++p) {
      const std::string log = ReplicationLogTopic(topic, p, broker_, second_);
      if (c.delete_logs) {
        ASSERT_NO_FATAL_FAILURE(DeleteAndWait(second_, log));
      }
      if (c.delete_exceptions) {
        ASSERT_NO_FATAL_FAILURE(DeleteAndWait(second_, ReplicationExceptionTopic(topic, p, broker_, second_)));
      }
      if (c.empty_logs) {
        auto admin = kafkaproducer::ClusterAdmin::Open({second_}, *PlainConfig());
        ASSERT_TRUE(admin.ok());
        ASSERT_TRUE(admin.value()->DeleteRecordsBefore(log, 0, Held(second_, log)).ok());
      }
    }
    if (c.forged_state) {
      auto p = kafkaproducer::InitKafkaEventClient({second_}, PlainConfig(), 1);
      ASSERT_TRUE(p.ok());
      ASSERT_TRUE(p.value()
                      ->Send({zento::transport::kReplicationRunsTopic, R"({"Noted":"0-1","Open":"","From":{}})",
                              ClusterIdOf(broker_) + "/" + topic, std::nullopt, std::nullopt})
                      .ok());
    }
    ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 2000, 500, 2));
    testsupport::LogCapture capture;
    EXPECT_EQ(Replicate(TopicQuery(topic, 2)), "");
    EXPECT_EQ(CopiedKeys(ReadSecond(topic)), Once(2500));
    const bool looked = capture.Contains("after its newest log record");
    EXPECT_EQ(looked, std::string(c.name) != "nothing lost");
  }
}

// Null values stay null, the source's headers stay beside the origin, keys
// (or none) as they are.
TEST_F(ReplicationTest, ACopyKeepsNullValuesHeadersAndKeys) {
  const std::string topic = NewTopic("keeps");
  auto p = kafkaproducer::InitKafkaEventClient({broker_}, PlainConfig(), 1);
  ASSERT_TRUE(p.ok());
  kafkaproducer::ProducerMessage tombstone{topic, "", "gone", 0, std::nullopt};
  tombstone.null_value = true;
  kafkaproducer::ProducerMessage headed{topic, "v1", "k1", 0, std::nullopt};
  headed.headers = {{"trace", "abc"}, {"empty", ""}, {"trace", "second"}};
  const kafkaproducer::ProducerMessage empty{topic, "", "k2", 0, std::nullopt};
  const kafkaproducer::ProducerMessage unkeyed{topic, "v3", std::nullopt, 0, std::nullopt};
  for (const auto& m : {tombstone, headed, empty, unkeyed}) ASSERT_TRUE(p.value()->Send(m).ok());
  const auto source = Read(topic);
  ASSERT_EQ(source.size(), 4u);
  ASSERT_TRUE(source[0].null_value);

  ASSERT_EQ(Replicate(TopicQuery(topic, 1)), "");
  const auto copied = ReadSecond(topic);
  ASSERT_EQ(copied.size(), 4u);
  for (size_t i = 0; i < copied.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copied[i].null_value, source[i].null_value);
    EXPECT_EQ(copied[i].value, source[i].value);
    EXPECT_EQ(copied[i].has_key, source[i].has_key);
    EXPECT_EQ(copied[i].key, source[i].key);
    // The source's headers in their order, then the origin.
    ASSERT_EQ(copied[i].headers.size(), source[i].headers.size() + 1);
    for (size_t h = 0; h < source[i].headers.size(); ++h) EXPECT_EQ(copied[i].headers[h], source[i].headers[h]);
    EXPECT_EQ(copied[i].headers.back().first, zento::transport::kCopyOriginHeader);
  }
  EXPECT_FALSE(copied[2].null_value);  // an empty value is no null value
}

// Messages deleted at the source after the last run and before they were
// copied: the run copies what is left and answers an ERROR that names the
// topic, partition and offsets lost; the next run has nothing to say.
TEST_F(ReplicationTest, MessagesGoneAtTheSourceBeforeTheirCopyAreAnErrorNamingThem) {
  const std::string topic = NewTopic("gone");
  ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 0, 100, 1));
  ASSERT_EQ(Replicate(TopicQuery(topic, 1)), "");
  ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 100, 100, 1));
  {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.value()->DeleteRecordsBefore(topic, 0, 150).ok());
  }
  const std::string answer = Replicate(TopicQuery(topic, 1));
  EXPECT_NE(answer.find("{\"ERROR\":"), std::string::npos) << answer;
  EXPECT_NE(answer.find("topic=" + topic + " partition=0 offsets 100 to 149 (50)"), std::string::npos) << answer;
  std::map<std::string, int> expected = Once(200);
  for (int i = 100; i < 150; ++i) expected.erase("k" + std::to_string(i));
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), expected);
  EXPECT_EQ(Replicate(TopicQuery(topic, 1)), "");
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), expected);
}

// A message near the source's size limit: a destination topic the run makes
// takes it with its origin; one made before with the default limit refuses
// it, and every run answers an ERROR that names its partition, offset and
// size instead of stopping the partition in silence.
TEST_F(ReplicationTest, AMessageTheDestinationRefusesAsTooLargeIsAnErrorNamingIt) {
  // Random text: compression does not make it small.
  const std::string big = algoutils::RandomIdentifier(1048479);
  for (bool made_before : {false, true}) {
    SCOPED_TRACE(made_before ? "destination topic made before" : "destination topic made by the run");
    const std::string topic = NewTopic("big");
    if (made_before) {
      auto admin = kafkaproducer::ClusterAdmin::Open({second_}, *PlainConfig());
      ASSERT_TRUE(admin.ok());
      ASSERT_TRUE(admin.value()->CreateTopic(topic, 1, 2).ok());
    }
    {
      auto p = kafkaproducer::OpenOrderedProducer({broker_}, PlainConfig(), true);
      ASSERT_TRUE(p.ok());
      for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
               {"k0", "small"}, {"k1", big}, {"k2", "small"}}) {
        ASSERT_TRUE(p.value()->Enqueue({topic, value, key, 0, std::nullopt}).ok());
      }
      ASSERT_TRUE(p.value()->Flush(60s).ok());
    }
    ASSERT_EQ(Held(broker_, topic), 3);
    for (int run = 0; run < (made_before ? 2 : 1); ++run) {
      const std::string answer = Replicate(TopicQuery(topic, 1));
      if (!made_before) {
        EXPECT_EQ(answer, "");
        EXPECT_EQ(CopiedKeys(ReadSecond(topic)), (std::map<std::string, int>{{"k0", 1}, {"k1", 1}, {"k2", 1}}));
        continue;
      }
      EXPECT_NE(answer.find("topic=" + topic + " partition=0 at offset 1 of 3"), std::string::npos) << answer;
      // Value, key and headers, the origin among them.
      EXPECT_TRUE(std::regex_search(answer, std::regex("the message at offset 1 is 10485[0-9][0-9] bytes "
                                                       "with its key and headers")))
          << answer;
      EXPECT_EQ(CopiedKeys(ReadSecond(topic)), (std::map<std::string, int>{{"k0", 1}}));
    }
  }
}

// Partitions added to the source of a copy that keeps each message in the
// partition of its number: the answer says how to copy them, the others are
// copied, and no send is tried for partitions the destination lacks.
TEST_F(ReplicationTest, NewSourcePartitionsAreAnsweredWithHowToCopyThem) {
  const std::string topic = NewTopic("grown");
  ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 0, 10, 1));
  ASSERT_EQ(Replicate(TopicQuery(topic, 1)), "");
  {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.value()->CreatePartitions(topic, 3).ok());
  }
  ASSERT_NO_FATAL_FAILURE(Fill(broker_, topic, 10, 6, 3));
  const std::string answer = Replicate(TopicQuery(topic, 3));
  for (int p : {1, 2}) {
    EXPECT_NE(answer.find("topic=" + topic + " partition=" + std::to_string(p) +
                          " at offset 0 of 2 (the destination topic has 1 partitions and "
                          "changepartitionperc is 0"),
              std::string::npos)
        << answer;
  }
  EXPECT_NE(answer.find("set changepartitionperc above 0"), std::string::npos) << answer;
  // Partition 0's new messages: k12 and k15.
  std::map<std::string, int> expected = Once(10);
  expected["k12"] = expected["k15"] = 1;
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), expected);
  EXPECT_TRUE(ExceptionsOf(topic, 1).empty());
}

// Names Kafka does not take, the source topic's or those of the log and
// exception topics a copy needs (which add the partition and both hosts):
// refused before any topic is made, with the longest name that fits.
TEST_F(ReplicationTest, TopicNamesTooLongForTheRecordTopicsAreRefusedBeforeAnyTopicIsMade) {
  // Hosts 127.0.0.1: the log topic of partition 0 adds 26 characters, the
  // exception topic 32.
  for (size_t length : {size_t{218}, size_t{224}, size_t{249}}) {
    SCOPED_TRACE(length);
    const std::string base = "long-" + algoutils::RandomIdentifier(8);
    const std::string named = base + std::string(length - base.size(), 'n');
    {
      auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
      ASSERT_TRUE(admin.ok());
      ASSERT_TRUE(admin.value()->CreateTopic(named, 1, 1).ok());
    }
    ASSERT_NO_FATAL_FAILURE(Fill(broker_, named, 0, 3, 1));
    const std::string answer = Replicate(TopicQuery(named, 1));
    EXPECT_NE(answer.find("topic=" + named + " not copied (its name has " + std::to_string(length) +
                          " characters, its log topic's " + std::to_string(length + 26) +
                          " and its exception topic's " + std::to_string(length + 32)),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("Kafka takes topic names of at most 249 characters, so between these "
                          "brokers a topic of 1 partitions can be copied with a name of at most "
                          "217 characters; no topic of it was made"),
              std::string::npos)
        << answer;
    EXPECT_EQ(PartitionsOnSecond(named), -1);
  }
}

// A source topic deleted and made again whose message at the copy's resume
// point is the same as the one copied from there (heartbeats, "{}"): its
// topic id tells it apart, and the run answers it as made anew instead of
// copying on from there. Once its log topics are gone, the new topic is
// copied from its start, whatever copies of the topic before hold.
TEST_F(ReplicationTest, ASourceTopicMadeAnewIsKnownByItsIdWhateverItsMessagesHold) {
  const std::string topic = "sameat" + algoutils::RandomIdentifier(8);
  auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
  ASSERT_TRUE(admin.ok());
  auto fill = [&](const std::string& prefix, int first, int count) {
    std::vector<Keyed> out;
    for (int i = first; i < first + count; ++i) {
      // Offset 99 holds the same message in both topics.
      out.push_back(i == 99 ? Keyed{0, "same", "c3new-99"}
                            : Keyed{0, prefix + std::to_string(i), prefix + "-" + std::to_string(i)});
    }
    ProduceKeyed(topic, out);
  };
  ASSERT_TRUE(admin.value()->CreateTopic(topic, 1, 1).ok());
  fill("old", 0, 100);
  ASSERT_EQ(Replicate(TopicQuery(topic, 1)), "");

  ASSERT_NO_FATAL_FAILURE(MakeSourceTopicAgain(topic));
  fill("new", 0, 200);
  const std::string answer = Replicate(TopicQuery(topic, 1));
  EXPECT_NE(answer.find("topic=" + topic + " partition=0 not copied (the source partition was made anew "
                        "(its topic id is "),
            std::string::npos)
      << answer;
  std::map<std::string, int> expected;
  for (int i = 0; i < 99; ++i) expected["old" + std::to_string(i)] = 1;
  expected["same"] = 1;
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), expected);

  ASSERT_NO_FATAL_FAILURE(DeleteAndWait(second_, ReplicationLogTopic(topic, 0, broker_, second_)));
  EXPECT_EQ(Replicate(TopicQuery(topic, 1)), "");
  for (int i = 0; i < 200; ++i) {
    if (i != 99) expected["new" + std::to_string(i)] = 1;
  }
  expected["same"] = 2;  // one copy of each topic's message
  EXPECT_EQ(CopiedKeys(ReadSecond(topic)), expected);
}

}  // namespace
