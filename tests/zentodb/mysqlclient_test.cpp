// The SQL client against a MariaDB server of the test's own that stops
// answering in the middle of a connection's life.
#include "zentodb/mysqlclient.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/ownbroker.h"
#include "support/services.h"
#include "support/workdir.h"

namespace zentodb {
namespace {

using namespace std::chrono_literals;

// The server's folder (and the login it writes) lives in a fresh working folder.
using MysqlClientTest = testsupport::WorkdirTest;

TEST_F(MysqlClientTest, StatementOnAFrozenServerFailsAtItsTimeOutAndSaysSo) {
  // The shared server shows the test services run (and MariaDB is installed).
  ZENTO_REQUIRE_SERVICE(shared, "ZENTO_TEST_MYSQL_HOST");
  testsupport::OwnMariadb db(ZENTO_SOURCE_DIR);
  ASSERT_TRUE(db.Start()) << db.error();
  ConnectionSettings c = ParseHostPort(db.address());
  c.user = db.Env("ZENTO_TEST_MYSQL_USER");
  c.password = db.Env("ZENTO_TEST_MYSQL_PASSWORD");
  c.io_timeout = 1s;
  auto conn = MysqlConnection::Connect(c);
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  ASSERT_TRUE((*conn)->Query("SELECT 1", {}).ok());

  db.Freeze();
  const auto start = std::chrono::steady_clock::now();
  auto frozen = (*conn)->Query("SELECT 1", {});
  const auto took = std::chrono::steady_clock::now() - start;
  db.Thaw();
  ASSERT_FALSE(frozen.ok());
  EXPECT_TRUE(IsUnreachable(frozen.error())) << frozen.error().text;
  EXPECT_NE(frozen.error().text.find("does not answer (time-out: no answer within 1 seconds)"),
            std::string::npos)
      << frozen.error().text;
  EXPECT_LT(took, 5s);

  // A connection to the server once it answers again works.
  auto again = MysqlConnection::Connect(c);
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_TRUE((*again)->Query("SELECT 1", {}).ok());
}

}  // namespace
}  // namespace zentodb
