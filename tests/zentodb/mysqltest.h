#pragma once
// Shared set-up of the tests that talk to the real MariaDB server of the test
// command: settings pointing at it, and a database of the test's own
// (zento_test_<random>) that is dropped afterwards.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "support/services.h"
#include "zentodb/mysqlclient.h"

namespace mysqltest {

inline std::string Env(const char* name) { return testsupport::ServiceAddress(name); }

// Points the MySQL settings at the test server with the given database name.
inline void UseTestServer(algoutils::Settings& s, const std::string& database) {
  s.MYSQLHOSTNAME = Env("ZENTO_TEST_MYSQL_HOST") + ":" + Env("ZENTO_TEST_MYSQL_PORT");
  s.MYSQLUSER = Env("ZENTO_TEST_MYSQL_USER");
  s.MYSQLPASS = Env("ZENTO_TEST_MYSQL_PASSWORD");
  s.MYSQLDB = database;
}

// A connection without default database, for setting up and looking at rows.
inline std::unique_ptr<zentodb::MysqlConnection> Admin() {
  zentodb::ConnectionSettings c = zentodb::ParseHostPort(Env("ZENTO_TEST_MYSQL_HOST") + ":" +
                                                         Env("ZENTO_TEST_MYSQL_PORT"));
  c.user = Env("ZENTO_TEST_MYSQL_USER");
  c.password = Env("ZENTO_TEST_MYSQL_PASSWORD");
  auto conn = zentodb::MysqlConnection::Connect(c);
  EXPECT_TRUE(conn.ok()) << conn.error().text;
  return conn.ok() ? std::move(conn).value() : nullptr;
}

// A database name of this test's own; nothing is created yet. Dropped (when
// it was made) when the object ends.
class OwnDatabase {
 public:
  OwnDatabase() {
    name_ = "zento_test_";
    for (char c : algoutils::RandomAlphabetText(12)) {
      name_ += std::isalnum(static_cast<unsigned char>(c)) != 0
                   ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                   : '_';
    }
    algoutils::UpdateSettings([&](algoutils::Settings& s) { UseTestServer(s, name_); });
  }
  ~OwnDatabase() {
    if (auto admin = Admin()) (void)admin->Execute("DROP DATABASE IF EXISTS `" + name_ + "`", {});
  }
  const std::string& name() const { return name_; }
  std::string table() const { return "`" + name_ + "`.`QZTID`"; }

  // Runs a statement of the test's own set-up; fails the test when it fails.
  zentodb::SqlRows Sql(const std::string& sql, const std::vector<zentodb::SqlValue>& params = {}) {
    auto admin = Admin();
    if (!admin) return {};
    auto rows = admin->Query(sql, params);
    EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().text;
    return rows.ok() ? rows.value() : zentodb::SqlRows{};
  }

 private:
  std::string name_;
};

}  // namespace mysqltest

// Binds the MySQL service or leaves the test (see ZENTO_REQUIRE_SERVICE).
#define ZENTO_REQUIRE_MYSQL() ZENTO_REQUIRE_SERVICE(mysql_host_, "ZENTO_TEST_MYSQL_HOST")
