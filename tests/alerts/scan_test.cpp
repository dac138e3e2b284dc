// The scans against a registry with real records: which consumers and topics
// give rows, and the rows' exact layout.
#include <gtest/gtest.h>

#include <filesystem>

#include "alerts/consumeralerts.h"
#include "alerts/scan.h"
#include "alertfixture.h"
#include "support/logcapture.h"

namespace {

using alerts::AlertRows;
using alertstest::DaysAgo;
using Rows = std::vector<std::string>;

// Drives RunScan, Checkdb and Checkdbegress against a real store file in the test's working
// directory. Records are made first through the base class's helpers or Edit, and each scan then
// reads them back from the store. Idle and Volume pass 0 as the last argument, which makes the run
// on demand, so a test can scan repeatedly and still see every matching row.
class ScanTest : public alertstest::AlertTest {
 protected:
  // A failed scan is recorded as a test failure and turned into empty rows, so the caller can go
  // on without dereferencing an error.
  AlertRows Ok(const algoutils::Result<AlertRows>& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : AlertRows{};
  }
  // The on-demand rows of the party's scan under the check's own name.
  AlertRows Idle(alerts::Party party, int64_t days, alerts::CheckKind kind = alerts::CheckKind::kSendEmail) {
    return Ok(alerts::RunScan(party, kind, alerts::CheckName(party, kind), days, 0, 0));
  }
  // One write transaction straight on the store, closed before the scans open it.
  void Edit(const std::function<algoutils::Status(zentodb::WriteView&)>& edit) {
    // The store is a local, so it is closed when Edit returns. The ASSERTs leave only Edit, not
    // the calling test, though the test is still marked as failed.
    auto store = zentodb::Store::Open("zento.db");
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->Write(edit).ok());
  }
  AlertRows Volume(alerts::Party party, int64_t mb) {
    return Ok(alerts::RunScan(party, alerts::CheckKind::kVolume,
                              alerts::CheckName(party, alerts::CheckKind::kVolume), 0, mb, 0));
  }
};

TEST_F(ScanTest, ConsumersIdleLongerThanTheRuleGiveOneRowEach) {
  const std::string pid = Topic("orders", 60, 1);
  // Idle for exactly the 3 days of the rule, which is not longer than the rule, so this consumer
  // must be absent from the expected rows.
  Consumer("three@x.io", "orders", 50, 3);
  // The commas and line ends in these fields would break the row layout. Each such character
  // becomes one space: the comma, CR and LF in "reads,\r\nat night" give the three spaces in
  // "reads   at night".
  const std::string four = Consumer("four@x.io", "orders", 50, 4, 0,
                                    {"Acme, Inc.", "Doe, Jane", "reads,\r\nat night", "Paris, FR"});
  // Without any read the idle days count from the creation date, so this row shows the date of 10
  // days ago and MaxDays 10.
  const std::string never = Consumer("never@x.io", "orders", 10);

  AlertRows out = Idle(alerts::Party::kConsumer, 3);
  EXPECT_EQ(out.header,
            "LastReadofTopic,Consumerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,Contactname,"
            "Description,Location,Producerid,MaxDays");
  // Ids are random, so the rows come in registry order of ids; compare as a set.
  Rows expected = {
      DaysAgo(4).substr(0, 10) + "," + four + ",orders,127.0.0.1,9092,Acme  Inc.,four@x.io,Doe  Jane," +
          "reads   at night,Paris  FR," + pid + ",4",
      DaysAgo(10).substr(0, 10) + "," + never + ",orders,127.0.0.1,9092,Acme,never@x.io,Bob,reader,Paris," +
          pid + ",10",
  };
  // Skipping 11 characters drops the ten-character date and its comma, so the order is by consumer
  // id. The scan's own rows are not sorted here, which also holds the scan to ascending ids.
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.substr(11) < b.substr(11); });
  EXPECT_EQ(out.rows, expected);

  // A deactivated consumer is not looked at.
  Call(never, 33);
  EXPECT_EQ(Idle(alerts::Party::kConsumer, 3).rows.size(), 1u);
}

TEST_F(ScanTest, TopicsIdleLongerThanTheRuleGiveOneRowEach) {
  const std::string quiet = Topic("quiet", 90, 31);
  // Written exactly 30 days ago under a 30 day rule, so no row; "quiet" at 31 days is the first
  // count that gives one.
  Topic("busy", 90, 30);
  // Never written to, so its 45 days run from its creation.
  const std::string unused = Topic("unused", 45);
  AlertRows out = Idle(alerts::Party::kProducer, 30);
  EXPECT_EQ(out.header,
            "LastWriteToTopic,Producerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,Contactname,"
            "Description,Location,MaxDays");
  Rows expected = {
      DaysAgo(31).substr(0, 10) + "," + quiet + ",quiet,127.0.0.1,9092,Acme,ann@acme.test,Ann,sensor data,Toronto,31",
      DaysAgo(45).substr(0, 10) + "," + unused + ",unused,127.0.0.1,9092,Acme,ann@acme.test,Ann,sensor data,Toronto,45",
  };
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.substr(11) < b.substr(11); });
  Rows rows = out.rows;
  // Both sides are sorted by topic id, so unlike the consumer test this one does not depend on the
  // order in which the scan returns its rows.
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.substr(11) < b.substr(11); });
  EXPECT_EQ(rows, expected);
}

TEST_F(ScanTest, VolumesAreMegabytesOfAThousandKilobytes) {
  Topic("orders", 60, 1, 7000);
  // 2500 kilobytes are shown as 2.50 MB, which passes a limit of 2 and stays under a limit of 3.
  // Dividing by 1024 would show 2.44 instead.
  const std::string heavy = Consumer("heavy@x.io", "orders", 50, 2, 2500);
  const std::string light = Consumer("light@x.io", "orders", 50, -1, 0);

  AlertRows two = Volume(alerts::Party::kConsumer, 2);
  EXPECT_EQ(two.header,
            "LastReadOfTopic,Consumerid,Topic,MB,Brokerhost,Brokerport,Companyname,Contactemail,Contactname,"
            "Description,Location");
  ASSERT_EQ(two.rows.size(), 1u);
  // Volume rows carry the whole time of the last read, where the idle rows cut it to the ten
  // characters of the date.
  EXPECT_EQ(two.rows[0], DaysAgo(2) + "," + heavy + ",orders,2.50,127.0.0.1,9092,Acme,heavy@x.io,Bob,reader,Paris");
  EXPECT_TRUE(Volume(alerts::Party::kConsumer, 3).rows.empty());

  // MB 0 reports every active consumer; one that never read shows "Never".
  Rows every = Volume(alerts::Party::kConsumer, 0).rows;
  ASSERT_EQ(every.size(), 2u);
  // The ids are random, so either row may be the one of the consumer that never read; it is picked
  // by its id.
  const std::string& never = every[0].find(light) != std::string::npos ? every[0] : every[1];
  EXPECT_EQ(never.substr(0, 6), "Never,");
  EXPECT_NE(never.find(",0.00,"), std::string::npos);

  // 7000 kilobytes against a limit of 7 MB: a volume equal to the limit is reported, unlike idle
  // days, which must exceed theirs.
  Rows ingress = Volume(alerts::Party::kProducer, 7).rows;
  ASSERT_EQ(ingress.size(), 1u);
  EXPECT_NE(ingress[0].find(",orders,7.00,127.0.0.1,"), std::string::npos) << ingress[0];
}

TEST_F(ScanTest, ATopicIsSparedWhileOneOfItsConsumersStillReads) {
  // The topic itself is idle for 40 days, more than the rule's 30, so only its consumers can keep
  // it out of the rows.
  const std::string pid = Topic("orders", 90, 40);
  const std::string reader = Consumer("reader@x.io", "orders", 60, 10);
  // Idle for 35 days, so this consumer does not spare the topic; the one that read 10 days ago
  // does.
  Consumer("idle@x.io", "orders", 60, 35);
  auto spared = [&] { return Idle(alerts::Party::kProducer, 30, alerts::CheckKind::kAutoDisable).rows.empty(); };
  EXPECT_TRUE(spared());

  // A consumer at exactly the rule's Days is not active any more.
  zentodb::ReadUsage u;
  u.Consumerid = reader;
  u.Created = DaysAgo(30);
  // Moves the reader's last read back to 30 days ago. Now neither consumer read within fewer than
  // 30 days, and the topic gets its row.
  Call(reader, 10, u.ToJson());
  EXPECT_FALSE(spared());
  // One day inside the limit: 29 days is still active for a rule of 30. The entry counts only for
  // the producer id it names, so the other id below gets 0.
  std::vector<alerts::RegistryEntry> consumers = {{{"Producerid", pid}, {"LastReadofTopic", DaysAgo(29)}}};
  EXPECT_EQ(alerts::ProducerHasActiveConsumer(pid, 30, consumers), 1);
  EXPECT_EQ(alerts::ProducerHasActiveConsumer("ProducerId-other", 30, consumers), 0);
  // A consumer whose date cannot be counted is not known to be idle.
  consumers[0]["LastReadofTopic"] = "yesterday";
  // Counting an unreadable date as active errs on the side of keeping the topic switched on.
  EXPECT_EQ(alerts::ProducerHasActiveConsumer(pid, 30, consumers), 1);
}

TEST_F(ScanTest, ScansOfAnotherChecksSnapshotDoNothing) {
  Topic("orders", 60, 40);
  for (auto kind : {alerts::CheckKind::kAutoDisable, alerts::CheckKind::kServicenow, alerts::CheckKind::kVolume}) {
    // The topic is idle for 40 days against a rule of 1, so an empty answer can only come from the
    // snapshot name not belonging to the check. Not even the header is returned.
    AlertRows out = Ok(alerts::RunScan(alerts::Party::kProducer, kind, "producersendemail", 1, 0, 0));
    EXPECT_TRUE(out.rows.empty());
    EXPECT_EQ(out.header, "");
  }
  EXPECT_FALSE(std::filesystem::exists("producersendemail.txt"));
  // A scan serves the snapshots of its check's rules.
  AlertRows rule = Ok(alerts::RunScan(alerts::Party::kProducer, alerts::CheckKind::kVolume,
                                      "produceringress-0a1b2c3d4e5f", 1, 0, 0));
  // A check accepts its own name followed by "-" and a rule's suffix. "produceringressx" below
  // merely starts with the same letters and is turned away.
  EXPECT_EQ(rule.rows.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists("produceringress-0a1b2c3d4e5f.txt"));
  AlertRows other = Ok(
      alerts::RunScan(alerts::Party::kProducer, alerts::CheckKind::kVolume, "produceringressx", 1, 0, 0));
  EXPECT_EQ(other.header, "");
  // The e-mail scan writes the snapshot it is named.
  EXPECT_EQ(Ok(alerts::Checkdb("anyname", 1, 0)).header.substr(0, 15), "LastReadofTopic");
  EXPECT_TRUE(std::filesystem::exists("anyname.txt"));
}

TEST_F(ScanTest, EntriesWithoutACountableDateGiveNoRow) {
  Topic("orders", 60, 1);
  const std::string odd = Consumer("odd@x.io", "orders", 60);
  // Reads, copies and rewrites the record within one transaction, so its other fields stay as they
  // were. A returned error makes the ASSERT in Edit fail.
  Edit([&](zentodb::WriteView& v) -> algoutils::Status {
    auto b = v.Get(odd);
    if (!b.ok()) return b.error();
    zentodb::Bucket bucket = **b;
    // The consumer never read, so the scan falls back to this date, which is not in the layout it
    // can count from.
    bucket["CreatedOn"] = "03/01/2025";
    return v.Put(odd, bucket);
  });
  testsupport::LogCapture cap;
  // With a rule of 0 days a consumer of 60 days would give a row if its date could be counted.
  EXPECT_TRUE(Idle(alerts::Party::kConsumer, 0).rows.empty());
  EXPECT_TRUE(cap.Contains("WARN [Checkdb " + odd + " has no date to count its idle days from: \"03/01/2025\"]"));
}

TEST_F(ScanTest, AnUnusableRegistryIsAnErrorAndWritesNoSnapshot) {
  // A folder in the place of the store file keeps the registry from being opened.
  std::filesystem::create_directory("zento.db");
  testsupport::LogCapture cap;
  auto out = alerts::Checkdbegress("consumeregress", 0, 1, 0);
  EXPECT_FALSE(out.ok());
  EXPECT_TRUE(cap.Contains("ERROR [Checkdbegress Cannot read the registry - "));
  // A failed read must not pass for a scan without rows: saving that would drop the known rows
  // from the baseline, and they would be reported again later.
  EXPECT_FALSE(std::filesystem::exists("consumeregress.txt"));
}

TEST_F(ScanTest, ThousandsOfConsumersAreReportedOnce) {
  Topic("orders", 400, 1);
  constexpr int kConsumers = 3000;
  Edit([&](zentodb::WriteView& v) -> algoutils::Status {
    for (int i = 0; i < kConsumers; ++i) {
      // Starting at 100000 gives every id six digits, so all ids are distinct and equally long.
      const std::string id = "ConsumerId-bulk" + std::to_string(100000 + i);
      zentodb::Bucket b{{"Consumerid", id},          {"Algotopic", "orders"},
                        {"Isactive", "1"},           {"Brokerport", "9092"},
                        {"CreatedOn", DaysAgo(400)}, {"LastReadofTopic", DaysAgo(i % 300)}};
      if (auto st = v.Put(id, b); !st.ok()) return st;
    }
    return {};
  });
  // Idle more than 99 days: counts 100..299, ten times over.
  auto first = alerts::Checkdb("consumersendemail", 99, 1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->rows.size(), 2000u);
  auto second = alerts::Checkdb("consumersendemail", 99, 1);
  ASSERT_TRUE(second.ok());
  // The first scheduled run made its 2000 rows the baseline, so the same rows are no longer new.
  EXPECT_TRUE(second->rows.empty());
}

}  // namespace
