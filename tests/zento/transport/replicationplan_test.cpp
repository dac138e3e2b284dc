#include "zento/transport/replicationnames.h"
#include "zento/transport/replicationplan.h"
#include "zento/transport/replicationrecords.h"
#include "zento/transport/replicationstate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/json.h"

namespace zento::transport {
namespace {

TEST(TopicFilterTest, WordsLogicAndPosition) {
  struct Case {
    const char* filter;
    const char* topic;
    bool passes;
  };
  const Case cases[] = {
      {"", "anything", true},
      // Every word must begin the topic: no topic begins with both.
      {"orders,pay:1:0", "orderspay", false},
      {"orders,pay:1:0", "payments", false},
      // Any word, case ignored.
      {"orders,pay:0:0", "ordersEU", true},
      {"orders,pay:0:0", "payments", true},
      {"orders,pay:0:0", "refunds", false},
      // Position 2: the end of the name.
      {"log:0:2", "auditlog", true},
      {"log:0:2", "logins", false},
      // Position 1: anywhere; no words pass every topic.
      {"pay:0:1", "x-pay-y", true},
      {":1:1", "whatever", true},
      // A word longer than the topic never matches.
      {"ordersandmore:0:1", "orders", false},
      // A logic or position that is not a number counts as 0.
      {"ord:x:y", "orders", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checktopicfilter(c.filter, c.topic), c.passes) << c.filter << " / " << c.topic;
  }
  EXPECT_TRUE(TopicFilterReadable(""));
  EXPECT_TRUE(TopicFilterReadable("a:0:0"));
  EXPECT_FALSE(TopicFilterReadable("orders"));
  EXPECT_FALSE(TopicFilterReadable("orders:1"));
}

TEST(ReplicationNamesTest, ExcludedTopicsAndDestinationSizes) {
  for (const char* t : {"__consumer_offsets", "__transaction_state",
                        "orders_LOG_2_127.0.0.1_10.0.0.5", "orders_12_EXCEPTION_kafka-a_kafka-b",
                        kReplicationRunsTopic}) {
    EXPECT_TRUE(IsReplicationExcluded(t)) << t;
  }
  for (const char* t : {"orders", "my_LOG_file", "a_b_c_d_e", "orders_LOG_x_h_h"}) {
    EXPECT_FALSE(IsReplicationExcluded(t)) << t;
  }
  // The run's own names are excluded.
  EXPECT_TRUE(IsReplicationExcluded(ReplicationLogTopic("t", 3, "src:9092", "dst:9093")));
  EXPECT_TRUE(IsReplicationExcluded(ReplicationExceptionTopic("t", 3, "src:9092", "dst:9093")));
  EXPECT_EQ(ReplicationLogTopic("orders", 2, "10.0.0.1:9092", "kafka-b:9093"),
            "orders_LOG_2_10.0.0.1_kafka-b");
  EXPECT_EQ(ReplicationExceptionTopic("orders", 2, "10.0.0.1:9092", "kafka-b:9093"),
            "orders_2_EXCEPTION_10.0.0.1_kafka-b");

  struct Growth {
    int64_t n, perc, expected;
  };
  for (const Growth& g : {Growth{4, 50, 6}, Growth{3, 10, 4}, Growth{4, 0, 4}, Growth{5, -20, 5},
                          Growth{0, 0, 1}, Growth{1, 100, 2}}) {
    EXPECT_EQ(DestinationPartitions(g.n, g.perc), g.expected) << g.n << " " << g.perc;
  }
  // At least 2, but a destination of one broker cannot hold that; what the
  // source asks for beyond the destination's brokers is not cut.
  struct Replication {
    int64_t r, brokers, topic, records;
  };
  for (const Replication& c : {Replication{1, 0, 2, 3}, Replication{3, 0, 3, 3},
                               Replication{1, 1, 1, 1}, Replication{1, 2, 2, 2},
                               Replication{1, 3, 2, 3}, Replication{5, 3, 5, 3},
                               Replication{1, 6, 2, 3}}) {
    EXPECT_EQ(DestinationReplication(c.r, 0, c.brokers), c.topic) << c.r << " on " << c.brokers;
    EXPECT_EQ(RecordTopicReplication(c.brokers), c.records) << c.brokers;
  }
  EXPECT_EQ(SourceLastoffsets({10, 0, 7}), "0_9:1_-1:2_6");
}

TEST(ReplicationNamesTest, LogAndExceptionTopicsOfAPartitionWhateverTheHosts) {
  struct Case {
    std::string name;
    bool log;
    bool exceptions;
  };
  const std::vector<Case> cases = {
      {ReplicationLogTopic("orders", 2, "kafka-a:9092", "kafka-b:9093"), true, false},
      {ReplicationLogTopic("orders", 2, "localhost:9092", "10.0.0.5:9093"), true, false},
      {ReplicationExceptionTopic("orders", 2, "10.0.0.1:9092", "kafka-b:9093"), false, true},
      // Another partition, another topic, or a topic whose own name looks alike.
      {ReplicationLogTopic("orders", 12, "a:1", "b:2"), false, false},
      {ReplicationExceptionTopic("orders", 22, "a:1", "b:2"), false, false},
      {ReplicationLogTopic("orders_LOG_2_x", 2, "a:1", "b:2"), false, false},
      {ReplicationLogTopic("ord", 2, "a:1", "b:2"), false, false},
      {"orders_LOG_2_onlyonehost", false, false},
      {"orders_LOG_2__b", false, false},
      {"orders_LOG_2_a_", false, false},
      {"orders", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLogTopicOf(c.name, "orders", 2), c.log) << c.name;
    EXPECT_EQ(IsExceptionTopicOf(c.name, "orders", 2), c.exceptions) << c.name;
  }
}

KafkaDeleteTopic OnePair() {
  KafkaDeleteTopic q;
  q.brokerlistfrom = "127.0.0.1:9092";
  q.brokerlistto = "127.0.0.1:9093";
  q.enabletlsfrom = q.enabletlsto = "0";
  q.saslfrom = q.saslto = "PLAIN";
  q.compressionfrom = q.compressionto = "none";
  q.brokercloudusernamepassfrom = q.brokercloudusernamepassto = "u:p";
  return q;
}

// kafka-a and kafka-b are other names of 127.0.0.1.
std::vector<std::string> TestResolver(const std::string& host) {
  if (host == "kafka-a" || host == "kafka-b" || host == "localhost") return {"127.0.0.1"};
  return {host};
}

TEST(PlanReplicationTest, RefusesInconsistentRequests) {
  struct Case {
    const char* name;
    void (*change)(KafkaDeleteTopic&);
    const char* error;
  };
  const Case cases[] = {
      {"source lists differ", [](KafkaDeleteTopic& q) { q.saslfrom = "PLAIN:PLAIN"; },
       "Brokerfrom must equal enabletlsfromarr,saslfromarr,compressionfromarr,"
       "brokercloudusernamepassfromarr"},
      {"more destinations", [](KafkaDeleteTopic& q) { q.brokerlistto += ",127.0.0.1:9094"; },
       "Length of brokersfrom and brokersto must be equal."},
      {"destination lists differ", [](KafkaDeleteTopic& q) { q.compressionto = "none:lz4"; },
       "Brokerto must equal"},
      {"same address", [](KafkaDeleteTopic& q) { q.brokerlistto = q.brokerlistfrom; },
       "A broker in the From list exists in the To list.  This is not allowed: 127.0.0.1:9092"},
      {"same address under another name",
       [](KafkaDeleteTopic& q) { q.brokerlistto = "kafka-b:9092"; },
       "exists in the To list"},
      {"a source among other pairs' destinations",
       [](KafkaDeleteTopic& q) {
         q.brokerlistfrom = "127.0.0.1:9092,10.1.1.1:9092";
         q.brokerlistto = "10.2.2.2:9092,localhost:9092";
         q.enabletlsfrom = q.enabletlsto = "0:0";
         q.saslfrom = q.saslto = q.compressionfrom = q.compressionto = ":";
         q.brokercloudusernamepassfrom = q.brokercloudusernamepassto = "u:p,u:p";
       },
       "exists in the To list"},
      {"empty broker list", [](KafkaDeleteTopic& q) { q.brokerlistfrom = ""; },
       "brokerlistfrom and brokerlistto must name one broker (host:port) per entry"},
      {"no port", [](KafkaDeleteTopic& q) { q.brokerlistfrom = "127.0.0.1"; },
       "must name one broker (host:port) per entry"},
      {"no host", [](KafkaDeleteTopic& q) { q.brokerlistto = ":9093"; },
       "must name one broker (host:port) per entry"},
      {"port not a number", [](KafkaDeleteTopic& q) { q.brokerlistto = "kafka-b:x9093"; },
       "must name one broker (host:port) per entry"},
      {"port out of range", [](KafkaDeleteTopic& q) { q.brokerlistfrom = "kafka-a:65536"; },
       "must name one broker (host:port) per entry"},
      {"blank in the host", [](KafkaDeleteTopic& q) { q.brokerlistfrom = "kafka a:9092"; },
       "must name one broker (host:port) per entry"},
      {"topic list without partitions", [](KafkaDeleteTopic& q) { q.topiclist = "a"; },
       "source broker list must equal partition and replication"},
      {"fewer partition counts than topics",
       [](KafkaDeleteTopic& q) {
         q.topiclist = "a,b";
         q.partitions = "3";
         q.replicationfactorfrom = "1,1";
       },
       "need one entry per topic"},
      {"unreadable filter", [](KafkaDeleteTopic& q) { q.topicfilter = "orders"; },
       "filter must be words:logic:position"},
      // An empty word passes every topic: the whole cluster, by accident.
      {"filter of no word", [](KafkaDeleteTopic& q) { q.topicfilter = "::"; },
       "filter has an empty word"},
      {"filter of no word, every one to pass", [](KafkaDeleteTopic& q) { q.topicfilter = ":1:1"; },
       "filter has an empty word"},
      {"filter with an empty word", [](KafkaDeleteTopic& q) { q.topicfilter = "orders,:0:0"; },
       "filter has an empty word"},
  };
  for (const Case& c : cases) {
    KafkaDeleteTopic q = OnePair();
    c.change(q);
    auto plan = PlanReplication(q, TestResolver);
    ASSERT_FALSE(plan.ok()) << c.name;
    EXPECT_NE(plan.error().text.find(c.error), std::string::npos)
        << c.name << ": " << plan.error().text;
  }
  // A broker named in both lists is quoted, not echoed whole (the longest
  // host a name may have, and its port).
  KafkaDeleteTopic q = OnePair();
  q.brokerlistfrom = q.brokerlistto = std::string(253, 'h') + ":9092";
  auto plan = PlanReplication(q, TestResolver);
  ASSERT_FALSE(plan.ok());
  EXPECT_LT(plan.error().text.size(), 1000u);
  EXPECT_NE(plan.error().text.find("This is not allowed: hhh"), std::string::npos);
  EXPECT_NE(plan.error().text.find("(258 bytes)"), std::string::npos) << plan.error().text;
}

TEST(PlanReplicationTest, PairsClustersWithTheirOwnSettingsAndTopics) {
  KafkaDeleteTopic q;
  q.brokerlistfrom = "10.0.0.1:9092,10.0.0.2:9092";
  q.brokerlistto = "10.0.1.1:9092,10.0.1.2:9092";
  q.enabletlsfrom = "1:0";
  q.enabletlsto = "0:1";
  q.saslfrom = "SCRAM512:PLAIN";
  q.saslto = "PLAIN:SCRAM256";
  q.compressionfrom = "lz4:none";
  q.compressionto = "gzip:snappy";
  q.brokercloudusernamepassfrom = "alice:pw1:ignored,bob";
  q.brokercloudusernamepassto = "carol:pw3,dave:";
  q.topiclist = "a,b:c";
  q.partitions = "3,1:2";
  q.replicationfactorfrom = "3,2:1";
  auto plan = PlanReplication(q, TestResolver);
  ASSERT_TRUE(plan.ok()) << plan.error().text;
  ASSERT_EQ(plan->pairs.size(), 2u);
  const ReplicationPair& first = plan->pairs[0];
  EXPECT_EQ(first.from.address, "10.0.0.1:9092");
  EXPECT_EQ(first.to.address, "10.0.1.1:9092");
  EXPECT_EQ(first.from.enabletls, 1);
  EXPECT_EQ(first.from.sasl, "SCRAM512");
  EXPECT_EQ(first.to.compression, "gzip");
  EXPECT_EQ(first.from.user, "alice");
  EXPECT_EQ(first.from.password, "pw1");
  EXPECT_TRUE(first.from.login_ok && first.to.login_ok);
  ASSERT_EQ(first.listed.size(), 2u);
  EXPECT_EQ(first.listed[0].name, "a");
  EXPECT_EQ(first.listed[0].partitions, "3");
  EXPECT_EQ(first.listed[0].replication, "3");
  EXPECT_EQ(first.listed[1].name, "b");
  EXPECT_EQ(first.listed[1].partitions, "1");
  EXPECT_EQ(first.listed[1].replication, "2");
  const ReplicationPair& second = plan->pairs[1];
  ASSERT_EQ(second.listed.size(), 1u);
  EXPECT_EQ(second.listed[0].name, "c");
  EXPECT_EQ(second.listed[0].partitions, "2");
  // Entries without a password (or without ":") are never usable: the
  // service's own password is not filled in.
  EXPECT_FALSE(second.from.login_ok);
  EXPECT_FALSE(second.to.login_ok);
  EXPECT_TRUE(plan->topics_listed);
}

TEST(ReplicationLogRecordTest, KeepsKeyOrderAndLeadsTheNextRunBack) {
  ReplicationLogEntry e;
  e.Brokerfrom = "127.0.0.1:9092";
  e.Brokerto = "127.0.0.1:9093";
  e.Topic = "orders";
  e.FromPartition = 2;
  e.ToPartition = 2;
  e.FromOffset = 41;
  e.ToOffset = 7;
  e.Filter = "ord\"er:0:0";  // escaped, so the record stays valid JSON
  e.Unixtime = 1733000000123456789;
  e.SourceLastoffsets = "0_9:1_3:2_41";
  e.good = true;
  e.SourceClusterId = "MkU3OEVBNTcwNTJENDM2Qg";
  const std::string record = ReplicationLogRecord(e);
  auto parsed = algoutils::ParseJson(record);
  ASSERT_TRUE(parsed.ok()) << record;
  std::vector<std::string> keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {
      "Brokerfrom", "Brokerto", "Topic", "FromPartition", "ToPartition", "FromOffset",
      "ToOffset", "SourceReplicationFactor", "SourceTotalPartitions", "DestReplicationFactor",
      "DestTotalPartitions", "PartitionChangePerc", "ReplicationChange", "Filter", "Unixtime",
      "Timestamp", "kafkakey", "Servicenamefrom", "Servicenameto", "SourceLastoffsets",
      "TotalrecordsTomigrate", "SourceSha1Checksum", "DestinationSha1Checksum",
      "ConsumptionCount", "ProducerStatus", "SourceClusterId"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ((*parsed)["Unixtime"].get<int64_t>(), 1733000000123456789);
  EXPECT_EQ((*parsed)["ProducerStatus"], "GOOD-PRODUCED");
  EXPECT_EQ((*parsed)["Filter"], "ord\"er:0:0");

  // The next run resumes after the offset actually copied, of its own partition.
  EXPECT_EQ(ResumeOffset(record, 2), 41);
  EXPECT_EQ(ResumeOffset(record, 1), -1);
  EXPECT_EQ(ResumeOffset("not json", 2), -1);
  EXPECT_EQ(ResumeOffset(R"({"FromPartition":2,"FromOffset":"41"})", 2), -1);

  // Where the copy went, and whether its run copied all it had selected.
  auto read = ReadLogRecord(record);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->to_partition, 2);
  EXPECT_EQ(read->to_offset, 7);
  EXPECT_TRUE(read->good);
  EXPECT_EQ(read->run_end_offset, 41);
  EXPECT_EQ(read->cluster, "MkU3OEVBNTcwNTJENDM2Qg");
  EXPECT_EQ(read->unixtime, 1733000000123456789);
  e.SourceLastoffsets = "0_9:1_3";  // no entry for partition 2
  EXPECT_EQ(ReadLogRecord(ReplicationLogRecord(e))->run_end_offset, -1);

  e.good = false;
  EXPECT_NE(ReplicationLogRecord(e).find(R"("ProducerStatus":"ERROR-NOTPRODUCED",)"),
            std::string::npos);
  EXPECT_FALSE(ReadLogRecord(ReplicationLogRecord(e))->good);
}

// A copy writes its records with the run's fields written out once: every
// record still carries the message's own fields, byte for byte as a record
// written whole.
TEST(ReplicationLogRecordTest, WriterOfARunTakesEachMessagesOwnFields) {
  ReplicationLogEntry run;
  run.Brokerfrom = "127.0.0.1:9092";
  run.Brokerto = "127.0.0.1:9093";
  run.Topic = "orders";
  run.FromPartition = 2;
  run.SourceReplicationFactor = 1;
  run.SourceTotalPartitions = 3;
  run.DestReplicationFactor = 2;
  run.DestTotalPartitions = 3;
  run.Filter = "ord\"er:0:0";
  run.Servicenamefrom = "east";
  run.Servicenameto = "w\u00e9st";
  run.SourceLastoffsets = "0_9:1_3:2_41";
  run.TotalrecordsTomigrate = 42;
  run.SourceClusterId = "MkU3OEVBNTcwNTJENDM2Qg";
  const ReplicationLogWriter writer(run);

  ReplicationLogEntry m = run;
  m.ToPartition = 2;
  m.FromOffset = 41;
  m.ToOffset = 7;
  m.Unixtime = 1733000000123456789;
  m.Timestamp = "2024-11-30 21:33:20.1234";
  m.kafkakey = "k1";
  m.SourceSha1Checksum = "aa";
  m.DestinationSha1Checksum = "bb";
  m.ConsumptionCount = 5;
  m.good = true;
  EXPECT_EQ(writer(m),
            R"({"Brokerfrom":"127.0.0.1:9092","Brokerto":"127.0.0.1:9093","Topic":"orders",)"
            R"("FromPartition":2,"ToPartition":2,"FromOffset":41,"ToOffset":7,)"
            R"("SourceReplicationFactor":1,"SourceTotalPartitions":3,"DestReplicationFactor":2,)"
            R"("DestTotalPartitions":3,"PartitionChangePerc":0,"ReplicationChange":0,)"
            R"("Filter":"ord\"er:0:0","Unixtime":1733000000123456789,)"
            R"("Timestamp":"2024-11-30 21:33:20.1234","kafkakey":"k1","Servicenamefrom":"east",)"
            "\"Servicenameto\":\"w\u00e9st\","
            R"("SourceLastoffsets":"0_9:1_3:2_41","TotalrecordsTomigrate":42,)"
            R"("SourceSha1Checksum":"aa","DestinationSha1Checksum":"bb","ConsumptionCount":5,)"
            R"("ProducerStatus":"GOOD-PRODUCED","SourceClusterId":"MkU3OEVBNTcwNTJENDM2Qg"})");

  // Messages after the first: each field of the message's own differs, and
  // texts that need escaping are escaped there too.
  struct Case {
    int64_t to_partition, from_offset, to_offset, unixtime, consumption;
    const char* timestamp;
    const char* key;
    const char* source_sum;
    const char* sent_sum;
    bool good;
  };
  const Case cases[] = {
      {0, 42, 8, 1733000000223456789, 6, "2024-11-30 21:33:20.2234", "k2", "cc", "dd", true},
      // Not taken by the destination: no partition nor offset there.
      {-1, 43, -1, 1, 7, "", "", "ee", "", false},
      {INT32_MAX, INT64_MAX, INT64_MAX, INT64_MIN, INT64_MAX, "t\"\\", "k\n\x01", "\xc3\xa9", "ff",
       true},
  };
  for (const Case& c : cases) {
    m.ToPartition = c.to_partition;
    m.FromOffset = c.from_offset;
    m.ToOffset = c.to_offset;
    m.Unixtime = c.unixtime;
    m.ConsumptionCount = c.consumption;
    m.Timestamp = c.timestamp;
    m.kafkakey = c.key;
    m.SourceSha1Checksum = c.source_sum;
    m.DestinationSha1Checksum = c.sent_sum;
    m.good = c.good;
    const std::string record = writer(m);
    SCOPED_TRACE(record);
    EXPECT_EQ(record, ReplicationLogRecord(m));
    auto parsed = algoutils::ParseJson(record);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ((*parsed)["ToPartition"].get<int64_t>(), c.to_partition);
    EXPECT_EQ((*parsed)["FromOffset"].get<int64_t>(), c.from_offset);
    EXPECT_EQ((*parsed)["ToOffset"].get<int64_t>(), c.to_offset);
    EXPECT_EQ((*parsed)["Unixtime"].get<int64_t>(), c.unixtime);
    EXPECT_EQ((*parsed)["ConsumptionCount"].get<int64_t>(), c.consumption);
    EXPECT_EQ((*parsed)["Timestamp"], c.timestamp);
    EXPECT_EQ((*parsed)["kafkakey"], c.key);
    EXPECT_EQ((*parsed)["SourceSha1Checksum"], c.source_sum);
    EXPECT_EQ((*parsed)["DestinationSha1Checksum"], c.sent_sum);
    EXPECT_EQ((*parsed)["ProducerStatus"], c.good ? "GOOD-PRODUCED" : "ERROR-NOTPRODUCED");
    EXPECT_EQ((*parsed)["Filter"], run.Filter);
    EXPECT_EQ((*parsed)["SourceClusterId"], run.SourceClusterId);
  }
}

TEST(ReplicationLogRecordTest, CopyOriginNamesSourceTopicPartitionAndOffset) {
  EXPECT_EQ(CopyOrigin("10.0.0.1:9092", "orders.eu", 2, 63079), "10.0.0.1:9092/orders.eu/2/63079");
  struct Case {
    const char* text;
    std::optional<Origin> origin;
  };
  const Case cases[] = {
      {"10.0.0.1:9092/orders.eu/2/63079", Origin{"10.0.0.1:9092", "orders.eu", 2, 63079}},
      // Copies of earlier versions named no topic.
      {"10.0.0.1:9092/2/63079", Origin{"10.0.0.1:9092", "", 2, 63079}},
      {"/1/2", Origin{"", "", 1, 2}},
      {"host:1/x/5", std::nullopt},
      {"host:1/t/2/-5", std::nullopt},
      {"host:1/t/2/", std::nullopt},
      {"2/5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadCopyOrigin(c.text), c.origin) << c.text;
}

// A source is known by its cluster id; what earlier versions wrote names it
// by an address, which counts when it is one of the cluster's.
TEST(ReplicationLogRecordTest, RecordsAndCopiesNameTheirSourceByClusterId) {
  const SourceIdentity source{"MkU3OEVBNTcwNTJENDM2Qg", {"127.0.0.1:9092", "kafka-a:9092"}};
  auto record = [](const std::string& cluster, const std::string& address) {
    ReplicationLogEntry e;
    e.Brokerfrom = address;
    e.Topic = "orders";
    e.FromPartition = 1;
    e.SourceClusterId = cluster;
    return *ReadLogRecord(ReplicationLogRecord(e));
  };
  struct Case {
    const char* name;
    LoggedCopy record;
    bool named;
  };
  const Case cases[] = {
      {"id, another address", record("MkU3OEVBNTcwNTJENDM2Qg", "10.9.9.9:9095"), true},
      {"another cluster at one of the addresses", record("T3RoZXJDbHVzdGVySWQwMA", "127.0.0.1:9092"),
       false},
      {"earlier version, the address given", record("", "127.0.0.1:9092"), true},
      {"earlier version, a broker of the cluster", record("", "kafka-a:9092"), true},
      {"earlier version, another address", record("", "127.0.0.1:9093"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.Of(source, "orders", 1), c.named) << c.name;
    EXPECT_FALSE(c.record.Of(source, "orders", 0)) << c.name;
    EXPECT_FALSE(c.record.Of(source, "other", 1)) << c.name;
  }
  for (const char* id : {"MkU3OEVBNTcwNTJENDM2Qg", "a", "abc-_XYZ09"}) EXPECT_TRUE(IsClusterId(id)) << id;
  for (const std::string& id : {std::string(), std::string("host:9092"), std::string("a/b"),
                               std::string("a b"), std::string(65, 'a')}) {
    EXPECT_FALSE(IsClusterId(id)) << id;
  }
  auto origin = [](const std::string& text) { return *ReadCopyOrigin(text); };
  EXPECT_TRUE(source.Names(origin(CopyOrigin(source.cluster, "orders", 1, 5))));
  EXPECT_FALSE(source.Names(origin(CopyOrigin("T3RoZXJDbHVzdGVySWQwMA", "orders", 1, 5))));
  EXPECT_TRUE(source.Names(origin("kafka-a:9092/orders/1/5")));
  EXPECT_FALSE(source.Names(origin("kafka-b:9092/orders/1/5")));
}

TEST(RunStateRecordTest, ReadsBackAndKeepsTheEarlierStart) {
  TopicRunState state;
  state.Start(0, {{0, 120}});
  state.Start(2, {{0, 40}, {1, -1}, {2, 7}});
  // A later run's start of partition 0 begins after an open one's.
  state.Start(0, {{0, 300}, {1, 9}});
  state.Start(5, {});
  state.End(5, -1);
  TopicRunState expected;
  expected.noted = {0, 2, 5};
  expected.open = {0, 2};
  expected.from = {{0, 40}, {1, -1}, {2, 7}};
  expected.recorded = {{5, -1}};
  EXPECT_EQ(state, expected);
  const auto now = std::chrono::system_clock::now();
  const RunStateShape shape{"MkU3OEVBNTcwNTJENDM2Qg", "orders\"eu", 6, 3};
  const std::string record =
      RunStateRecord("MkU3OEVBNTcwNTJENDM2Qg", "127.0.0.1:9092", "orders\"eu", state, now);
  ASSERT_TRUE(algoutils::ParseJson(record).ok()) << record;
  EXPECT_EQ(ReadRunState(record, shape), expected);
  // Once no copy is open, no start is kept; each closed copy keeps where
  // its records end, and a new start forgets it.
  state.End(0, 41);
  state.End(2, 7);
  const RunStateShape t{"c", "t", 6, 3};
  EXPECT_EQ(ReadRunState(RunStateRecord("c", "a:1", "t", state, now), t),
            (TopicRunState{{0, 2, 5}, {}, {}, {{0, 41}, {2, 7}, {5, -1}}}));
  state.Start(2, {});
  EXPECT_EQ(state.recorded, (std::map<int32_t, int64_t>{{0, 41}, {5, -1}}));
  EXPECT_EQ(RunStateKey("MkU3OEVBNTcwNTJENDM2Qg", "orders"), "MkU3OEVBNTcwNTJENDM2Qg/orders");
  for (const char* unreadable :
       {"", "[]", R"({"OpenPartitions":{"x":{}}})", R"({"OpenPartitions":{"0":{"1":"5"}}})",
        R"({"OpenPartitions":{"6":{}}})", R"({"OpenPartitions":{"0":{"7":5}}})",
        R"({"Topic":"t"})"}) {
    EXPECT_FALSE(ReadRunState(unreadable, t)) << unreadable;
  }
  // An earlier version's record names its open partitions, each with its
  // starts, and vouches for no other partition.
  EXPECT_EQ(ReadRunState(R"({"OpenPartitions":{"1":{"1":30},"4":{"1":12,"3":8}}})", {"c", "t", 6, 4}),
            (TopicRunState{{}, {1, 4}, {{1, 12}, {3, 8}}, {}}));
}

// Anyone who may write the destination may write the run-state topic: a
// record that does not fit the topic it names closes no copy. Records of
// about 200 bytes that would expand to a million partitions, or make the
// reader expand one range again and again, are refused before they expand.
TEST(RunStateRecordTest, ARecordThatDoesNotFitItsTopicIsUnreadable) {
  const RunStateShape shape{"c", "t", 4, 6};
  auto record = [](const std::string& fields) {
    return R"({"SourceClusterId":"c","Brokerfrom":"a:1","Topic":"t","Unixtime":1,"Timestamp":"x",)" +
           fields + "}";
  };
  const std::string fits = record(
      R"("Noted":"0-3","Open":"1","From":{"5":7},"Recorded":{"0":9,"2":-1},"SourceTopicId":"AAAAAAAAAAAAAAAAAAAAAA")");
  EXPECT_EQ(ReadRunState(fits, shape),
            (TopicRunState{{0, 1, 2, 3}, {1}, {{5, 7}}, {{0, 9}, {2, -1}}, "AAAAAAAAAAAAAAAAAAAAAA"}));
  // The id is written and read back; past the size limit it stays when
  // nothing else does.
  TopicRunState with_id{{0}, {}, {}, {{0, 3}}, "AAAAAAAAAAAAAAAAAAAAAA"};
  EXPECT_EQ(ReadRunState(RunStateRecord("c", "a:1", "t", with_id, std::chrono::system_clock::now()), shape),
            with_id);
  // A record of an earlier version of this format, without "Recorded",
  // vouches for no closed copy.
  EXPECT_EQ(ReadRunState(record(R"("Noted":"0-3","Open":"","From":{})"), shape),
            (TopicRunState{{0, 1, 2, 3}, {}, {}, {}}));
  std::string overlapping;
  for (int i = 0; i < 40; ++i) overlapping += (i > 0 ? "," : "") + std::string("0-3");
  const std::string cases[] = {
      R"({"Noted":"0-1","Open":"","From":{}})",  // none of the fields of a run's record
      record(R"("Noted":"0-999999","Open":"0-999999","From":{})"),
      record(R"("Noted":")" + overlapping + R"(","Open":"","From":{}})"),
      record(R"("Noted":"0-4","Open":"","From":{}})"),
      record(R"("Noted":"2,0","Open":"","From":{}})"),
      record(R"("Noted":"0-2,2-3","Open":"","From":{}})"),
      record(R"("Noted":"0","Open":"1","From":{}})"),
      record(R"("Noted":"0-3","Open":"","From":{"6":1}})"),
      record(R"("Noted":"0-3","Open":"","From":{"1":-2}})"),
      record(R"("Noted":"0-3","Open":"1","From":{},"Recorded":{"1":5}})"),
      record(R"("Noted":"0","Open":"","From":{},"Recorded":{"2":5}})"),
      record(R"("Noted":"0","Open":"","From":{},"Recorded":{"0":-3}})"),
      record(R"("Noted":"0","Open":"","From":{},"Recorded":[]})"),
      record(R"("Noted":"0-3","From":{}})"),
      record(R"("Noted":"0","Open":"","From":{},"SourceTopicId":7)"),
      record(R"("Noted":"0","Open":"","From":{},"SourceTopicId":"")"),
      R"({"SourceClusterId":"other","Brokerfrom":"a:1","Topic":"t","Unixtime":1,"Timestamp":"x","Noted":"0","Open":"","From":{}})",
      R"({"SourceClusterId":"c","Brokerfrom":"a:1","Topic":"u","Unixtime":1,"Timestamp":"x","Noted":"0","Open":"","From":{}})",
      R"({"SourceClusterId":"c","Brokerfrom":"a:1","Topic":"t","Timestamp":"x","Noted":"0","Open":"","From":{}})",
  };
  for (const std::string& c : cases) EXPECT_FALSE(ReadRunState(c, shape)) << c;
}

TEST(RunStateRecordTest, PartitionRangesReadBack) {
  struct Case {
    PartitionSet partitions;
    const char* text;
  };
  const Case cases[] = {{{}, ""},
                        {{0}, "0"},
                        {{0, 1, 2, 3, 7, 9, 10, 11, 12}, "0-3,7,9-12"},
                        {{2147483646, 2147483647}, "2147483646-2147483647"}};
  for (const Case& c : cases) {
    EXPECT_EQ(PartitionRanges(c.partitions), c.text);
    EXPECT_EQ(ReadPartitionRanges(c.text, int64_t{1} << 31), c.partitions) << c.text;
  }
  // Ranges ascend apart from each other, below the count given (a million
  // by default: no topic a cluster holds has more).
  for (const char* bad : {"x", "1-", "-1", "3-2", "1,,2", "2147483648", "0-2147483647",
                          "0-999999,2000000", "1000000", "2,1", "1,1", "0-3,3-4", "0-3,2"}) {
    EXPECT_FALSE(ReadPartitionRanges(bad)) << bad;
  }
  EXPECT_EQ(ReadPartitionRanges("0-9", 10)->size(), 10u);
  EXPECT_FALSE(ReadPartitionRanges("0-10", 10));
}

// A topic of many partitions spread over half as many again: one start per
// destination partition, not one per source and destination partition, and
// a record never past what the destination takes; past that it leaves out
// what it cannot hold and vouches for less, never for more.
TEST(RunStateRecordTest, StaysWithinTheLimitForAnyTopic) {
  const auto now = std::chrono::system_clock::now();
  constexpr int64_t kLarge = 1000000000000000000;  // offsets of 19 digits
  TopicRunState spread;
  std::map<int32_t, int64_t> ends;
  for (int32_t q = 0; q < 750; ++q) ends[q] = kLarge + q;
  for (int32_t p = 0; p < 500; ++p) spread.Start(p, ends);
  const std::string record = RunStateRecord("c", "a:1", "t", spread, now);
  EXPECT_LT(record.size(), 40000u);
  EXPECT_EQ(ReadRunState(record, {"c", "t", 500, 750}), spread);

  // Too many destination partitions for their starts: the record keeps the
  // partitions; too many alternating open and closed ones even for those:
  // it names none, and so vouches for none.
  TopicRunState wide;
  ends.clear();
  for (int32_t q = 0; q < 40000; ++q) ends[q] = kLarge;
  wide.Start(0, ends);
  const auto kept = ReadRunState(RunStateRecord("c", "a:1", "t", wide, now), {"c", "t", 1, 40000});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->open, PartitionSet{0});
  EXPECT_TRUE(kept->from.empty());
  TopicRunState scattered;
  for (int32_t p = 0; p < 100000; p += 2) scattered.Start(1000000000 + p, {});
  const std::string none = RunStateRecord("c", "a:1", "t", scattered, now);
  EXPECT_LE(none.size(), kRunStateMostBytes);
  EXPECT_EQ(ReadRunState(none, {"c", "t", 1000100000, 1}), TopicRunState{});
}

TEST(ReplicationLogRecordTest, IncompleteRunAnswerNamesWhereEachCopyStopped) {
  EXPECT_EQ(IncompleteRunAnswer({{"rsrc", 2, 63079, 350556, "Local: Message timed out"},
                                 {"other", -1, -1, -1, "cannot read its offsets"},
                                 {"third", 0, -1, 10, ""}}),
            "Not every selected message was copied; the next run resumes where each copy "
            "stopped: topic=rsrc partition=2 at offset 63079 of 350556 (Local: Message timed "
            "out); topic=other not copied (cannot read its offsets); topic=third partition=0 not "
            "copied");
}

TEST(ReplicationLogRecordTest, TimestampHasFourDecimals) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::microseconds(1733000000123456));
  const std::string stamp = ReplicationTimestamp(t);
  ASSERT_EQ(stamp.size(), 24u) << stamp;
  EXPECT_EQ(stamp.substr(19), ".1234");
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], ' ');
}

TEST(ReplicationLogRecordTest, TimestampsOfARunMatchTheSingleOnes) {
  // Within a second, across a second and back to an earlier one.
  ReplicationTimestamps stamps;
  for (int64_t micros : {1733000000123456LL, 1733000000999999LL, 1733000001000000LL,
                         1733000001000100LL, 1733000000500000LL, 1733003600000000LL}) {
    const auto t = std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
    EXPECT_EQ(stamps(t), ReplicationTimestamp(t)) << micros;
  }
}

}  // namespace
}  // namespace zento::transport
