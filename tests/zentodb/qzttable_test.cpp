#include "zentodb/qzttable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "support/logcapture.h"
#include "support/workdir.h"
#include "zentodb/mysqltest.h"

namespace zentodb {
namespace {

class QztTableTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    db_ = std::make_unique<mysqltest::OwnDatabase>();
  }
  void TearDown() override {
    db_.reset();
    WorkdirTest::TearDown();
  }
  // The database with an empty table, as opendb leaves it.
  QztPool Open() {
    auto pool = opendb();
    EXPECT_TRUE(pool.ok()) << pool.error().text;
    return pool.ok() ? std::move(pool).value() : nullptr;
  }
  static QztAttributes Attrs(const std::string& location) {
    return QztAttributes{"oem", "1.5", "2.5", location, "ident"};
  }
  std::map<std::string, int64_t> Ids(MysqlPool& pool, const QztAttributeMap& attrs) {
    std::vector<std::string> dsns;
    for (const auto& [uid, _] : attrs) dsns.push_back(uid);
    auto ids = queryqzttable(&pool, dsns, attrs);
    EXPECT_TRUE(ids.ok()) << ids.error().text;
    return ids.ok() ? ids.value() : std::map<std::string, int64_t>{};
  }
  // Rows per DSN as stored.
  size_t RowsOf(const std::string& dsn) {
    return db_->Sql("SELECT QZTID FROM " + db_->table() + " WHERE DSN=?", {dsn}).size();
  }
  std::unique_ptr<mysqltest::OwnDatabase> db_;
};

TEST_F(QztTableTest, OpendbCreatesTheMissingDatabaseWithItsTable) {
  ZENTO_REQUIRE_MYSQL();
  auto pool = Open();
  ASSERT_TRUE(pool);
  // The pool has no default database; the table is reachable by its full name.
  EXPECT_EQ(pool->settings().database, "");
  auto rows = pool->Query("SELECT COUNT(*) FROM " + db_->table());
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  EXPECT_EQ(rows->front()[0], "0");
  // A second open finds the database and keeps it as the default.
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->settings().database, db_->name());
}

TEST_F(QztTableTest, UnusableServerOrNameIsAnErrorNotACrash) {
  ZENTO_REQUIRE_MYSQL();
  struct Case {
    const char* what;
    std::function<void(algoutils::Settings&)> change;
  };
  const Case cases[] = {
      {"nobody listens", [](algoutils::Settings& s) { s.MYSQLHOSTNAME = "127.0.0.1:1"; }},
      {"wrong password", [](algoutils::Settings& s) { s.MYSQLPASS = "not-the-password"; }},
      {"quote in the name", [](algoutils::Settings& s) { s.MYSQLDB = "zento_test_x`; DROP"; }},
      {"empty name", [](algoutils::Settings& s) { s.MYSQLDB = ""; }},
  };
  for (const Case& c : cases) {
    algoutils::Settings saved = algoutils::settings();
    algoutils::UpdateSettings(c.change);
    auto pool = opendb();
    EXPECT_FALSE(pool.ok()) << c.what;
    EXPECT_TRUE(rawQuery("SELECT 1,2,3", {}).empty()) << c.what;
    MysqlPool direct(mysqldsn(algoutils::settings().MYSQLDB));
    auto ids = queryqzttable(&direct, {"a"}, {{"a", Attrs("x")}});
    EXPECT_FALSE(ids.ok()) << c.what;
    algoutils::PublishSettings(saved);
  }
  EXPECT_FALSE(queryqzttable(nullptr, {"a"}, {{"a", Attrs("x")}}).ok());
}

TEST_F(QztTableTest, IdsForNewKnownAndChangedUids) {
  ZENTO_REQUIRE_MYSQL();
  // A database without the table: the first call creates it and numbers from 1.
  db_->Sql("CREATE DATABASE `" + db_->name() + "`");
  auto pool = Open();
  ASSERT_TRUE(pool);
  const std::string quoted = "dev-z'7\"`;--";
  auto first = Ids(*pool, {{"dev-b", Attrs("x")}, {"dev-a", Attrs("x")}, {quoted, Attrs("x")}});
  EXPECT_EQ(first, (std::map<std::string, int64_t>{{"dev-a", 1}, {"dev-b", 2}, {quoted, 3}}));

  // Known uids keep their ids, a new one continues from the largest, a
  // changed location is written without a new id.
  auto second = Ids(*pool, {{"dev-a", Attrs("moved")}, {quoted, Attrs("x")}, {"dev-c", Attrs("x")}});
  EXPECT_EQ(second, (std::map<std::string, int64_t>{{"dev-a", 1}, {"dev-c", 4}, {quoted, 3}}));
  auto row = db_->Sql("SELECT LOCATION,QZTID FROM " + db_->table() + " WHERE DSN='dev-a'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (SqlRow{"moved", "1"}));
  EXPECT_EQ(RowsOf(quoted), 1u);

  // Positions of devices come back through the three-column query.
  auto positions = DevicePositionsQuery(2);
  ASSERT_TRUE(positions.ok());
  auto found = rawQuery(positions.value(), {"dev-a", quoted});
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"dev-a,1.5,2.5", quoted + ",1.5,2.5"}));
}

// The server ends every kept connection of the pool (as a restart does): the
// next call works on fresh connections, and no uid has two rows.
TEST_F(QztTableTest, ConnectionsCutByTheServerAreReplaced) {
  ZENTO_REQUIRE_MYSQL();
  db_->Sql("CREATE DATABASE `" + db_->name() + "`");
  struct KeepIdle {  // connections kept open, for this test only
    algoutils::Settings saved = algoutils::settings();
    KeepIdle() { algoutils::UpdateSettings([](algoutils::Settings& s) { s.MYSQLMAXIDLE = "4"; }); }
    ~KeepIdle() { algoutils::PublishSettings(saved); }
  } keep_idle;
  auto pool = Open();
  ASSERT_TRUE(pool);
  EXPECT_EQ(Ids(*pool, {{"dev-a", Attrs("x")}, {"dev-b", Attrs("x")}}),
            (std::map<std::string, int64_t>{{"dev-a", 1}, {"dev-b", 2}}));
  auto cut = db_->Sql("SELECT ID FROM information_schema.PROCESSLIST WHERE DB=? AND ID<>CONNECTION_ID()",
                      {db_->name()});
  ASSERT_FALSE(cut.empty());
  for (const auto& row : cut) db_->Sql("KILL CONNECTION " + row[0]);

  const QztAttributeMap attrs{{"dev-a", Attrs("x")}, {"dev-c", Attrs("x")}};
  const std::map<std::string, int64_t> expected{{"dev-a", 1}, {"dev-c", 3}};
  EXPECT_EQ(Ids(*pool, attrs), expected);
  for (const char* dsn : {"dev-a", "dev-b", "dev-c"}) EXPECT_EQ(RowsOf(dsn), 1u) << dsn;
}

TEST_F(QztTableTest, NewIdsContinueFromTheLargestOfEveryKindOfRow) {
  ZENTO_REQUIRE_MYSQL();
  struct Case {
    const char* what;
    std::vector<std::vector<SqlValue>> rows;  // DSN, QZTID, LATITUDE
    int64_t first_id;
  };
  const Case cases[] = {
      {"only last-commit rows", {{"127.0.0.1:9092", -1, ""}}, 0},
      {"a duplicate-history row",
       {{"127.0.0.1:9092", int64_t{1700000000000000000}, "parsepreprocesscustomcondition2"},
        {"dev-old", 12, "1"}},
       1700000000000000001},
  };
  for (const Case& c : cases) {
    mysqltest::OwnDatabase db;
    auto pool = Open();
    ASSERT_TRUE(pool);
    for (const auto& r : c.rows) {
      db.Sql("INSERT INTO " + db.table() + " (DSN,QZTID,LATITUDE) VALUES (?,?,?)", r);
    }
    EXPECT_EQ(Ids(*pool, {{"dev-new", Attrs("x")}})["dev-new"], c.first_id) << c.what;
  }
}

TEST_F(QztTableTest, OnlyAMissingTableIsCreated) {
  ZENTO_REQUIRE_MYSQL();
  // A table that cannot be read for another reason is an error: nothing is
  // created, inserted or numbered.
  db_->Sql("CREATE DATABASE `" + db_->name() + "`");
  db_->Sql("CREATE TABLE " + db_->table() + " (DSN varchar(500))");
  db_->Sql("INSERT INTO " + db_->table() + " (DSN) VALUES ('dev-a')");
  auto pool = Open();
  ASSERT_TRUE(pool);
  testsupport::LogCapture logs;
  auto ids = queryqzttable(pool.get(), {"dev-a", "dev-b"}, {{"dev-a", Attrs("x")}, {"dev-b", Attrs("x")}});
  EXPECT_FALSE(ids.ok());
  EXPECT_TRUE(logs.Contains("queryqzttable Cannot query QZTID table"));
  EXPECT_EQ(db_->Sql("SELECT COUNT(*) FROM " + db_->table())[0][0], "1");
}

TEST_F(QztTableTest, MoreNewUidsThanOneStatementMayBind) {
  ZENTO_REQUIRE_MYSQL();
  auto pool = Open();
  ASSERT_TRUE(pool);
  // Seven values a row: 10,000 rows need two insert statements.
  QztAttributeMap attrs;
  for (int i = 0; i < 10000; ++i) attrs["uid-" + std::to_string(i)] = Attrs("x");
  auto ids = Ids(*pool, attrs);
  ASSERT_EQ(ids.size(), attrs.size());
  std::set<int64_t> distinct;
  for (const auto& [uid, id] : ids) distinct.insert(id);
  EXPECT_EQ(distinct.size(), attrs.size());
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), 10000);
}

TEST_F(QztTableTest, ConcurrentCallsNeverShareAnId) {
  ZENTO_REQUIRE_MYSQL();
  ASSERT_TRUE(Open());
  // Each caller has a pool of its own, as the callers do.
  std::vector<std::map<std::string, int64_t>> answers(4);
  std::vector<std::thread> callers;
  for (size_t t = 0; t < answers.size(); ++t) {
    callers.emplace_back([&, t] {
      auto pool = opendb();
      if (!pool.ok()) return;
      QztAttributeMap attrs;
      for (int i = 0; i < 20; ++i) attrs["shared-" + std::to_string(i)] = Attrs("x");
      attrs["own-" + std::to_string(t)] = Attrs("x");
      std::vector<std::string> dsns;
      for (const auto& [uid, _] : attrs) dsns.push_back(uid);
      auto ids = queryqzttable(pool.value().get(), dsns, attrs);
      if (ids.ok()) answers[t] = ids.value();
    });
  }
  for (auto& c : callers) c.join();
  std::map<std::string, int64_t> seen;
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.size(), 21u);
    for (const auto& [uid, id] : answer) {
      auto [it, fresh] = seen.emplace(uid, id);
      EXPECT_EQ(it->second, id) << uid << " got two ids";
    }
  }
  std::set<int64_t> ids;
  for (const auto& [uid, id] : seen) ids.insert(id);
  EXPECT_EQ(ids.size(), seen.size());
  EXPECT_EQ(db_->Sql("SELECT COUNT(*) FROM " + db_->table())[0][0], "24");
}

TEST_F(QztTableTest, PruningKeepsTheNewestRowsOfItsTopicAndMarker) {
  ZENTO_REQUIRE_MYSQL();
  const std::string marker = "parsepreprocesscustomcondition2";
  struct Case {
    int rows;
    int64_t retention;
    int remaining;
  };
  const Case cases[] = {{130, 100, 100}, {90, 100, 90}, {5, -1, 5}};
  for (const Case& c : cases) {
    mysqltest::OwnDatabase db;
    ASSERT_TRUE(Open());
    for (int i = 0; i < c.rows; ++i) {
      doinsertdelete("cluster", "pre", "", "", 1, marker, "0_" + std::to_string(i),
                     std::to_string(1000 + i), -1);
    }
    // Rows of another topic or marker are neither counted nor deleted.
    doinsertdelete("cluster", "other", "", "", 1, marker, "k", "1", -1);
    doinsertdelete("cluster", "pre", "", "", 1, "another-marker", "k", "1", -1);
    dodelete("cluster", "pre", "", "", 0, marker, "", "-1", c.retention);
    auto kept = db.Sql("SELECT MIN(QZTID),COUNT(*) FROM " + db.table() +
                       " WHERE LATITUDE=? AND LOCATION='pre'", {marker});
    EXPECT_EQ(kept[0][1], std::to_string(c.remaining)) << c.rows << " rows";
    EXPECT_EQ(kept[0][0], std::to_string(1000 + c.rows - c.remaining));
    EXPECT_EQ(db.Sql("SELECT COUNT(*) FROM " + db.table())[0][0],
              std::to_string(c.remaining + 2));
    // The keys come back through the duplicate-key read.
    auto pool = Open();
    auto keys = rawQuerygeneral(*pool, DuplicateKeysQuery().value(), {marker, "cluster", "pre"});
    EXPECT_EQ(keys.size(), static_cast<size_t>(c.remaining));
  }
}

TEST_F(QztTableTest, LastCommitRows) {
  ZENTO_REQUIRE_MYSQL();
  // The table is missing: the first insert creates it.
  db_->Sql("CREATE DATABASE `" + db_->name() + "`");
  auto pool = Open();
  ASSERT_TRUE(pool);
  auto read = [&](const std::string& partition) {
    return rawQuerygeneral(*pool, LastCommitQuery().value(), {"cluster", "t1", partition});
  };
  EXPECT_TRUE(doupdaterec(*pool, "cluster", "t1", "1", "3", 1).ok());
  // An update of a partition without a row changes nothing.
  EXPECT_TRUE(doupdaterec(*pool, "cluster", "t1", "0", "10", 0).ok());
  EXPECT_TRUE(read("0").empty());
  EXPECT_TRUE(doupdaterec(*pool, "cluster", "t1", "0", "10", 1).ok());
  EXPECT_TRUE(doupdaterec(*pool, "cluster", "t1", "0", "25", 0).ok());
  EXPECT_EQ(read("0"), (std::vector<std::string>{"25"}));
  EXPECT_EQ(read("1"), (std::vector<std::string>{"3"}));
  auto row = db_->Sql("SELECT QZTID,LATITUDE,LONGITUDE FROM " + db_->table() + " WHERE OEM='0'");
  EXPECT_EQ(row, (SqlRows{{"-1", "", ""}}));
}

TEST_F(QztTableTest, PoolLimits) {
  ZENTO_REQUIRE_MYSQL();
  ASSERT_TRUE(Open());
  auto now = std::chrono::steady_clock::now();
  MysqlPool pool(mysqldsn(db_->name()), PoolLimits{0, 1, std::chrono::minutes(2)}, [&] { return now; });
  auto connection_id = [&] { return pool.Query("SELECT CONNECTION_ID()").value()[0][0]; };
  const std::string first = connection_id();
  now += std::chrono::seconds(119);
  EXPECT_EQ(connection_id(), first);  // kept idle, still young enough
  now += std::chrono::seconds(2);
  EXPECT_NE(connection_id(), first);  // older than two minutes: replaced

  // No idle connection kept: every statement has a fresh one.
  pool.SetLimits(PoolLimits{});
  const std::string a = connection_id();
  EXPECT_NE(connection_id(), a);
  EXPECT_EQ(pool.open_connections(), 0);

  // At most one open: a second lease waits for the first.
  pool.SetLimits(PoolLimits{1, 1, std::chrono::seconds(0)});
  auto lease = pool.Acquire();
  ASSERT_TRUE(lease.ok());
  std::atomic<bool> second{false};
  std::thread waiter([&] {
    auto l = pool.Acquire();
    second = l.ok();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second.load());
  { auto done = std::move(lease).value(); }
  waiter.join();
  EXPECT_TRUE(second.load());
}

}  // namespace
}  // namespace zentodb
