/*
 * Gives device uids lasting numeric ids in a MySQL table and keeps two other kinds of row there:
 * the last committed offset of a partition, and a history of message keys for finding duplicates.
 * The kinds share the same seven columns with different meanings, so a query must bind the columns
 * that single out its own kind. Id assignment holds a process-wide mutex and then a named server
 * lock while it reads known ids, updates changed devices, inserts new ones above the largest id
 * and reads those back. Connections come from a pool whose opening step creates a missing
 * database, and a missing table is created when a device lookup or a last-commit insert runs into
 * it.
 */
#include "zentodb/qzttable.h"

#include <cstdio>
#include <mutex>

#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"

namespace zentodb {

namespace log = algoutils::log;
using algoutils::ReportError;
using algoutils::settings;

namespace {

// Serialises queryqzttable within the process; the named server lock below
// does the same across processes sharing the table.
std::mutex g_qzt_mutex;
constexpr int kQztLockWaitSeconds = 30;
constexpr auto kCreateTableTimeout = std::chrono::seconds(5);
// Must equal the number of values InsertDevices adds per row and the number of columns it names,
// because the flat value list is cut into rows by this count.
constexpr size_t kDeviceColumns = 7;

// Text that doesn't read as a number becomes 0.
int LimitValue(const std::string& text) { return static_cast<int>(algoutils::ReadInt(text).value_or(0)); }

// Placeholders(3) gives "?,?,?". A count of 0 would give an empty IN list, which MySQL rejects;
// InChunks makes no call for an empty list and DevicePositionsQuery refuses 0.
std::string Placeholders(size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// The name is pasted in as it is, so it must come quoted from QztTable. No unique key guards DSN
// or QZTID: one row per device and distinct ids depend on the locks in queryqzttable and the
// lookup in InsertDevices.
std::string CreateTableStatement(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS " + table +
         "(DSN varchar(500),OEM varchar(2000), IDENTIFIER varchar(1500), QZTID bigint, "
         "LATITUDE varchar(2000), LONGITUDE varchar(2000), LOCATION varchar(200))";
}

// Runs `each` over the list in pieces of at most `per` items.
template <class T, class F>
bool InChunks(const std::vector<T>& items, size_t per, F each) {
  // The callback gets a start and a length: 5 items with per 2 give (0,2), (2,2) and (4,1). An
  // empty list makes no call and counts as success. per must be above 0, or the loop would not
  // advance.
  for (size_t at = 0; at < items.size(); at += per) {
    const size_t n = std::min(per, items.size() - at);
    if (!each(at, n)) return false;
  }
  return true;
}

std::vector<std::string> Keys(const QztAttributeMap& attrs) {
  std::vector<std::string> out;
  out.reserve(attrs.size());
  for (const auto& [uid, _] : attrs) out.push_back(uid);
  return out;
}

// Device rows of the DSNs, read in pieces that fit one statement.
SqlResult<SqlRows> ReadDevices(MysqlConnection& conn, const std::string& table,
                               const std::vector<std::string>& dsns, const std::string& columns) {
  // An empty list answers no rows without a query. The first failing piece ends the read and its
  // error replaces the rows gathered so far. DISTINCT works within one piece, so a DSN listed in
  // two pieces can come back twice; callers here collect into maps, which absorbs that.
  SqlRows all;
  algoutils::Error failed;
  bool ok = InChunks(dsns, kMaxPlaceholders, [&](size_t at, size_t n) {
    std::vector<SqlValue> params(dsns.begin() + static_cast<long>(at),
                                 dsns.begin() + static_cast<long>(at + n));
    auto rows = conn.Query("SELECT DISTINCT " + columns + " FROM " + table + " WHERE DSN IN (" +
                               Placeholders(n) + ")",
                           params);
    if (!rows.ok()) {
      failed = rows.error();
      return false;
    }
    for (auto& r : rows.value()) all.push_back(std::move(r));
    return true;
  });
  if (!ok) return failed;
  return all;
}

// The uids of the list that already have a row.
SqlResult<std::map<std::string, bool>> ExistingDsns(MysqlConnection& conn, const std::string& table,
                                                    const std::vector<std::string>& dsns) {
  auto rows = ReadDevices(conn, table, dsns, "DSN");
  if (!rows.ok()) return rows.error();
  std::map<std::string, bool> out;
  for (const auto& r : rows.value()) out[r[0]] = true;
  return out;
}

// Changes the attributes but not QZTID, so a device keeps its id. The first failure is logged and
// ends the loop; the caller gets no status, and devices later in the map stay as they were.
void UpdateDevices(MysqlConnection& conn, const std::string& table, const QztAttributeMap& attrs) {
  const std::string sql = "UPDATE " + table +
                          " SET OEM=?,IDENTIFIER=?,LATITUDE=?,LONGITUDE=?,LOCATION=? WHERE DSN=?";
  for (const auto& [uid, a] : attrs) {
    auto done = conn.Execute(sql, {a.oem, a.identifier, a.latitude, a.longitude, a.location, uid});
    if (!done.ok()) {
      log::Error("doupdate " + done.error().text + ".  Here is the query=" + sql);
      return;
    }
  }
}

void InsertDevices(MysqlConnection& conn, const std::string& table, const QztAttributeMap& attrs,
                   int64_t largest) {
  auto existing = ExistingDsns(conn, table, Keys(attrs));
  if (!existing.ok()) {
    // Without knowing which uids have rows, inserting could give a uid a
    // second id; nothing is inserted.
    log::Error("doinsert Cannot query table: " + existing.error().text);
    return;
  }
  std::vector<SqlValue> values;
  // New ids count up from largest, and uids that already have a row use none up. With largest 41
  // and uids a, b and c, of which b exists, a gets 42 and c gets 43. largest must therefore be the
  // highest id in use.
  int64_t next = largest;
  for (const auto& [uid, a] : attrs) {
    if (existing->count(uid) != 0) continue;
    ++next;
    // The order has to follow the column list in head below, since the values are bound by
    // position.
    values.insert(values.end(), {uid, a.oem, a.identifier, next, a.latitude, a.longitude,
                                 a.location});
  }
  if (values.empty()) {
    if (log::InfoEnabled()) log::Warn("doinsert VALS is zero length likely DSN exists");
    return;
  }
  // Rows go in as few statements as the placeholder limit allows.
  const size_t rows_per_statement = kMaxPlaceholders / kDeviceColumns;
  const std::string head = "INSERT INTO " + table +
                           " (DSN,OEM,IDENTIFIER,QZTID,LATITUDE,LONGITUDE,LOCATION) VALUES ";
  const size_t rows = values.size() / kDeviceColumns;
  for (size_t at = 0; at < rows; at += rows_per_statement) {
    const size_t n = std::min(rows_per_statement, rows - at);
    std::string sql = head;
    for (size_t i = 0; i < n; ++i) sql += i == 0 ? "(?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?)";
    // at and n count rows while values is flat, so both are scaled by the column count: at 2 and n
    // 3 take the values from 14 up to, but not including, 35.
    std::vector<SqlValue> params(values.begin() + static_cast<long>(at * kDeviceColumns),
                                 values.begin() + static_cast<long>((at + n) * kDeviceColumns));
    auto done = conn.Execute(sql, params);
    // A failed statement is only logged and the next piece is still tried, so some devices may be
    // missing afterwards. queryqzttable reads the rows back instead of assuming the ids.
    if (!done.ok()) log::Error("doinsert " + done.error().text);
  }
}

// Holds the server's named lock of the table for one queryqzttable call.
class TableLock {
 public:
  TableLock(MysqlConnection& conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  // GET_LOCK answers 1 when the lock is gained, 0 when the wait runs out and NULL on an error;
  // anything but 1 becomes a try-again error.
  SqlStatus Take() {
    auto got = conn_.Query("SELECT GET_LOCK(?, ?)", {name_, int64_t{kQztLockWaitSeconds}});
    if (!got.ok()) return got.error();
    if (got->empty() || got->front()[0] != "1") {
      return algoutils::Error{std::make_error_code(std::errc::resource_unavailable_try_again),
                              "the QZTID table is locked by another process"};
    }
    held_ = true;
    return {};
  }
  ~TableLock() {
    // A named lock belongs to the connection that took it, so it is released on that same
    // connection, which must outlive this object. Without a successful Take there is nothing to
    // release.
    if (held_) (void)conn_.Query("SELECT RELEASE_LOCK(?)", {name_});
  }

 private:
  // Borrowed, not owned: the lease has to be declared before the lock so that it is destroyed
  // after it.
  MysqlConnection& conn_;
  std::string name_;
  bool held_ = false;
};

std::string PruneLine(int64_t retain, int64_t count, int64_t deleting) {
  // The fixed text is under 130 characters and each number takes at most 20, so the line fits.
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "Total data to retain to check for duplicates is %lld, current count of saved "
                "data in mysql is %lld, therefore deleting %lld rows",
                static_cast<long long>(retain), static_cast<long long>(count),
                static_cast<long long>(deleting));
  return buf;
}

// Deletes the oldest duplicate-history rows of the marker, cluster and topic
// beyond the retention.
void Prune(const char* op, MysqlPool& pool, const std::string& table, const std::string& cluster,
           const std::string& topic, const std::string& marker, int64_t retention) {
  // A negative retention names no count to keep; the history stays.
  if (retention < 0) return;
  // History rows keep the marker in LATITUDE, the cluster in DSN and the topic in LOCATION. The
  // values are bound in that order, which is not the order of the parameters.
  const std::string where = " WHERE LATITUDE=? AND DSN=? AND LOCATION=?";
  auto counted = pool.Query("SELECT COUNT(*) FROM " + table + where, {marker, cluster, topic});
  if (!counted.ok() || counted->empty()) return;
  const int64_t count = algoutils::ReadInt(counted->front()[0]).value_or(0);
  if (count <= retention) return;
  // With 120 rows and a retention of 100, the 20 rows with the lowest QZTID go; InsertOrPrune
  // stores the time in that column, so these are the oldest. A retention of 0 removes as many rows
  // as were counted. Rows added between the count and the delete can't raise the limit.
  const int64_t deleting = count - retention;
  auto done = pool.Execute("DELETE FROM " + table + where + " ORDER BY QZTID ASC LIMIT ?",
                           {marker, cluster, topic, deleting});
  if (!done.ok()) {
    log::Error(std::string(op) + " Cannot delete rows in qztid table: " + done.error().text);
    return;
  }
  log::Info(std::string(op) + " Rows deleted " + PruneLine(retention, count, deleting));
}

SqlStatus InsertLastCommit(MysqlPool& pool, const std::string& table, const std::string& cluster,
                           const std::string& topic, const std::string& partition,
                           const std::string& offset) {
  const std::string sql = "INSERT INTO " + table +
                          " (DSN,OEM,IDENTIFIER,QZTID,LATITUDE,LONGITUDE,LOCATION) VALUES "
                          "(?,?,?,?,?,?,?)";
  // A last-commit row holds the cluster in DSN, the partition in OEM, the offset in IDENTIFIER and
  // the topic in LOCATION. Its QZTID of -1 can't raise the maximum from which device ids continue.
  const std::vector<SqlValue> row{cluster, partition, offset, int64_t{-1}, "", "", topic};
  auto done = pool.Execute(sql, row);
  // Only a missing table is repaired, and the insert is repeated once; other errors go straight to
  // the caller.
  if (!done.ok() && IsMysqlError(done.error(), kErrNoSuchTable) && createQZTTable(pool).ok()) {
    done = pool.Execute(sql, row);
  }
  if (!done.ok()) {
    log::Error("doupdaterec " + done.error().text + ".  Sql=" + sql);
    return done.error();
  }
  return {};
}

}  // namespace

// The argument is just a switch: if it isn't empty, the configured MYSQLDB is used, not the name
// passed in. An empty one leaves out the default database, which opendb needs to reach a server
// where that database doesn't exist yet.
ConnectionSettings mysqldsn(const std::string& database) {
  const algoutils::Settings& s = settings();
  ConnectionSettings c = ParseHostPort(s.MYSQLHOSTNAME);
  c.user = s.MYSQLUSER;
  c.password = s.MYSQLPASS;
  if (!database.empty()) c.database = s.MYSQLDB;
  // A server that stops answering fails the statement instead of holding
  // the request for good.
  c.io_timeout = kStatementTimeout;
  return c;
}

PoolLimits MysqlPoolLimits() {
  const algoutils::Settings& s = settings();
  PoolLimits limits;
  limits.max_open = LimitValue(s.MYSQLMAXCONN);
  limits.max_idle = LimitValue(s.MYSQLMAXIDLE);
  limits.max_lifetime = std::chrono::minutes(LimitValue(s.MYSQLMAXLIFETIMEMINUTES));
  return limits;
}

// A table name can't be bound as a parameter, so the configured database name is checked before it
// becomes part of statements. The result includes the database, which lets the statements work on
// a connection without a default one.
SqlResult<std::string> QztTable() {
  const std::string& db = settings().MYSQLDB;
  if (!ValidIdentifier(db)) {
    return InvalidArgument("MYSQLDB \"" + db + "\" is not a valid database name ([A-Za-z0-9_$-], "
                       "at most 64 characters)");
  }
  return QuoteIdentifier(db) + ".`QZTID`";
}

SqlResult<QztPool> opendb() {
  log::Info("opendb");
  const std::string& db = settings().MYSQLDB;
  if (!ValidIdentifier(db)) {
    std::string error = QztTable().error().text;
    log::Error("opendb Cannot connect to MYSQL DB: " + db + ": " + error);
    return QztTable().error();
  }
  const PoolLimits limits = MysqlPoolLimits();
  auto pool = std::make_unique<MysqlPool>(mysqldsn(db));
  // Borrowing a connection shows whether the server answers and knows the database; the error code
  // then decides between giving up and creating it.
  auto contact = pool->Acquire();
  if (contact.ok()) {
    log::Info("opendb Success opening DB: " + db);
    // The block below ends the probe's lease, so the connection is back before the pool is handed
    // out.
    pool->SetLimits(limits);
    { auto done = std::move(contact).value(); }
    return pool;
  }
  if (!IsMysqlError(contact.error(), kErrUnknownDatabase)) {
    // A server that does not answer, or refuses the login, has told nothing
    // about the database: creating it would only fail in another way.
    ReportError("opendb Cannot connect to MYSQL DB: " + db + ": " + contact.error().text);
    return contact.error();
  }
  log::Error("opendb Cannot connect to MYSQL DB: " + db + ".  Zento will attempt to create it: " +
             contact.error().text);
  // A second pool is needed because a connection that names the missing database would be refused
  // again.
  auto plain = std::make_unique<MysqlPool>(mysqldsn(""));
  auto reach = plain->Acquire();
  if (!reach.ok()) {
    log::Error("opendb Cannot create DB: " + db + ".  Try creating it manually: " + reach.error().text);
    return reach.error();
  }
  plain->SetLimits(limits);
  { auto done = std::move(reach).value(); }
  auto created = createdb(*plain);
  if (!created.ok()) {
    log::Error("opendb Cannot create DB: " + db + ".  Try creating it manually:" + created.error().text);
    return created.error();
  }
  log::Info("opendb Success creating DB: " + db);
  // This pool still has no default database. Statements built on QztTable are unaffected, but one
  // passed to rawQuery must name its database itself when this path was taken.
  return plain;
}

// Without IF NOT EXISTS, a database that already exists comes back as an error. A failure to
// create the table is not reported to the caller: InsertLastCommit and queryqzttable try again
// when they find the table missing.
SqlStatus createdb(MysqlPool& pool) {
  log::Info("createdb");
  const std::string& db = settings().MYSQLDB;
  if (!ValidIdentifier(db)) return QztTable().error();
  auto done = pool.Execute("CREATE DATABASE " + QuoteIdentifier(db));
  if (!done.ok()) {
    ReportError("createdb Cannot query DB: " + db + ". Error=" + done.error().text);
    return done.error();
  }
  (void)createQZTTable(pool);
  return {};
}

// Can be repeated freely, since an existing table is left as it is. The statement gets its own
// time limit, and a failure goes to the log stream as well as the log.
SqlStatus createQZTTable(MysqlPool& pool) {
  log::Info("createQZTTable");
  auto table = QztTable();
  if (!table.ok()) return table.error();
  auto done = pool.ExecuteWithin(kCreateTableTimeout, CreateTableStatement(table.value()));
  if (!done.ok()) {
    std::string line = log::Warn("createQZTTable Cannot query QZTID table in DB: " +
                                 settings().MYSQLDB + ":" + done.error().text);
    algoutils::SendToLogStream(line);
    return done.error();
  }
  return {};
}

// 0 means either that no row has this DSN or that the check itself failed, so it doesn't prove
// absence. DSN also holds the cluster name in commit and history rows, and those match too.
int checkDsnexists(const std::string& dsn, MysqlPool& pool) {
  log::Info("checkDsnexists");
  auto table = QztTable();
  if (!table.ok()) return 0;
  auto rows = pool.Query("SELECT EXISTS(SELECT 1 FROM " + table.value() + " WHERE DSN=?)", {dsn});
  if (!rows.ok()) {
    log::InfoAlways("checkDsnexists Cannot query table: " + rows.error().text);
    return 0;
  }
  return !rows->empty() && rows->front()[0] == "1" ? 1 : 0;
}

namespace {

// Runs `work` on a connection of the pool with the table's name.
template <class F>
void OnTableConnection(const std::string& op, MysqlPool& pool, F work) {
  log::Info(op);
  auto table = QztTable();
  auto lease = pool.Acquire();
  if (!table.ok() || !lease.ok()) {
    log::Error(op + " " + (table.ok() ? lease.error().text : table.error().text));
    return;
  }
  // The lease lasts until work returns, so work must not keep the connection reference.
  work(*lease.value(), table.value());
}

}  // namespace

void doupdate(MysqlPool& pool, const QztAttributeMap& attrs) {
  OnTableConnection("doupdate", pool, [&](MysqlConnection& conn, const std::string& table) {
    UpdateDevices(conn, table, attrs);
  });
}

// Takes neither of the locks that queryqzttable holds. The caller must supply the current largest
// QZTID and make sure no one else hands out ids in the meantime; uids that already have a row are
// skipped.
void doinsert(MysqlPool& pool, const QztAttributeMap& attrs, int64_t largest) {
  OnTableConnection("doinsert", pool, [&](MysqlConnection& conn, const std::string& table) {
    InsertDevices(conn, table, attrs, largest);
  });
}

// Answers the ids of the uids in dsns and attrs that have a row at the end. Only uids in attrs can
// be inserted: one that is just in dsns and has no row is missing from the answer. Failures in
// updates and inserts are logged but don't fail the call.
SqlResult<std::map<std::string, int64_t>> queryqzttable(MysqlPool* pool,
                                                        const std::vector<std::string>& dsns,
                                                        const QztAttributeMap& attrs) {
  log::Info("queryqzttable");
  if (pool == nullptr) {
    ReportError("queryqzttable DB instance is null - Aborting.");
    return InvalidArgument("no MySQL pool");
  }
  auto table = QztTable();
  if (!table.ok()) return table.error();
  // The mutex comes before the connection, so waiting threads don't hold one. Destruction runs in
  // reverse: the server lock is released on its connection, the connection goes back, then the
  // mutex opens.
  std::lock_guard<std::mutex> process_lock(g_qzt_mutex);
  auto lease = pool->Acquire();
  if (!lease.ok()) return lease.error();
  MysqlConnection& conn = *lease.value();
  // The database is part of the lock name, so processes working on different databases don't wait
  // for each other.
  TableLock table_lock(conn, "zento.qztid." + settings().MYSQLDB);
  if (auto held = table_lock.Take(); !held.ok()) {
    ReportError("queryqzttable Cannot lock QZTID table - Aborting: " + held.error().text);
    return held.error();
  }

  const std::string columns = "DSN,QZTID,OEM,IDENTIFIER,LATITUDE,LONGITUDE,LOCATION";
  auto rows = ReadDevices(conn, table.value(), dsns, columns);
  if (!rows.ok() && IsMysqlError(rows.error(), kErrNoSuchTable)) {
    // Only a missing table is made here; the ids then start from the (empty)
    // table's largest like every other time.
    if (auto made = createQZTTable(*pool); !made.ok()) return made.error();
    rows = ReadDevices(conn, table.value(), dsns, columns);
  }
  if (!rows.ok()) {
    ReportError("queryqzttable Cannot query QZTID table - Aborting: " + rows.error().text);
    return rows.error();
  }

  std::map<std::string, int64_t> answer;
  std::map<std::string, QztAttributes> stored;
  for (const SqlRow& r : rows.value()) {
    auto id = algoutils::ReadInt(r[1]);
    // A uid skipped here counts as fresh below if it is in attrs, yet gets no second row, because
    // InsertDevices finds its DSN.
    if (!id) continue;
    answer[r[0]] = *id;
    // The fields go in as oem, latitude, longitude, location and identifier, while the query has
    // the identifier at index 3; hence the order 2, 4, 5, 6, 3.
    stored[r[0]] = QztAttributes{r[2], r[4], r[5], r[6], r[3]};
  }

  // Must be read under the lock, or two processes could start from the same maximum. It covers the
  // whole table, including history rows with a time as QZTID, so new ids lie above those too and
  // gaps are normal.
  auto largest_rows = conn.Query("SELECT MAX(QZTID) FROM " + table.value(), {});
  if (!largest_rows.ok()) {
    ReportError("queryqzttable Cannot query QZTID table - Aborting 1: " + largest_rows.error().text);
    return largest_rows.error();
  }
  // A maximum that doesn't read as a number counts as 0, which makes the first new id 1.
  const int64_t largest = largest_rows->empty()
                              ? 0
                              : algoutils::ReadInt(largest_rows->front()[0]).value_or(0);

  QztAttributeMap fresh;
  QztAttributeMap changed;
  for (const auto& [uid, a] : attrs) {
    auto known = stored.find(uid);
    if (known == stored.end()) {
      // Fresh means not among the rows read for dsns. A uid given only in attrs may still have a
      // row; InsertDevices then skips it and the read below picks up its id.
      fresh[uid] = a;
    } else if (!(known->second == a)) {
      changed[uid] = a;
    }
  }
  if (!changed.empty()) UpdateDevices(conn, table.value(), changed);
  InsertDevices(conn, table.value(), fresh, largest);

  if (!fresh.empty()) {
    auto added = ReadDevices(conn, table.value(), Keys(fresh), "DSN,QZTID");
    // The ids known before are still answered when this read fails; only the fresh uids are then
    // missing.
    if (!added.ok()) {
      const std::string query = "SELECT DISTINCT DSN,QZTID FROM " + table.value() +
                                " WHERE DSN IN (...)";
      ReportError("queryqzttable Cannot query QZTID table - Aborting 2: " + added.error().text +
                  " Query= " + query);
      log::Plain("QUERY ERROR: " + query);
    } else {
      for (const SqlRow& r : added.value()) {
        if (auto id = algoutils::ReadInt(r[1])) answer[r[0]] = *id;
      }
    }
  }
  return answer;
}

// With start 1 a new row is inserted; any other value updates the stored offset. The insert after
// an update is for a failed statement only: an update that matches no row succeeds and adds
// nothing, so the row must have been made by an earlier call with start 1.
SqlStatus doupdaterec(MysqlPool& pool, const std::string& cluster, const std::string& topic,
                      const std::string& partition, const std::string& offset, int start) {
  log::Info("doupdaterec");
  auto table = QztTable();
  if (!table.ok()) return table.error();
  if (start == 1) return InsertLastCommit(pool, table.value(), cluster, topic, partition, offset);
  const std::string sql =
      "UPDATE " + table.value() + " SET IDENTIFIER=? WHERE DSN=? AND OEM=? AND LOCATION=?";
  auto done = pool.Execute(sql, {offset, cluster, partition, topic});
  if (!done.ok()) {
    log::Warn("doupdaterec " + done.error().text + ".  Going to try insert=INSERT INTO " +
              table.value());
    return InsertLastCommit(pool, table.value(), cluster, topic, partition, offset);
  }
  return {};
}

namespace {

// A start of 0 prunes the history and uses only cluster, topic, marker and retention; any other
// start adds a row if may_insert allows it. Each call opens a pool of its own, which ends with the
// call.
void InsertOrPrune(const char* op, bool may_insert, const std::string& cluster,
                   const std::string& topic, const std::string& partition,
                   const std::string& offset, int start, const std::string& marker,
                   const std::string& key, const std::string& time, int64_t retention) {
  log::Info(op);
  auto pool = opendb();
  if (!pool.ok()) {
    ReportError(std::string(op) + " Problem Opening MySQL DB: " + pool.error().text + " - Aborting.");
    return;
  }
  auto table = QztTable();
  if (!table.ok()) return;
  if (start == 0) {
    Prune(op, *pool.value(), table.value(), cluster, topic, marker, retention);
    return;
  }
  if (!may_insert) return;
  const std::string sql = "INSERT INTO " + table.value() +
                          " (DSN,OEM,IDENTIFIER,QZTID,LATITUDE,LONGITUDE,LOCATION) VALUES "
                          "(?,?,?,?,?,?,?)";
  // The time goes into QZTID because Prune sorts by that column. A time that isn't a number is
  // stored as 0 and so sorts before later times when rows are pruned.
  auto done = pool.value()->Execute(
      sql, {cluster, partition, offset, algoutils::ReadInt(time).value_or(0), marker, key, topic});
  if (!done.ok()) log::Error(std::string(op) + " " + done.error().text + ".  Sql=" + sql);
}

}  // namespace

void doinsertdelete(const std::string& cluster, const std::string& topic,
                    const std::string& partition, const std::string& offset, int start,
                    const std::string& marker, const std::string& key, const std::string& time,
                    int64_t retention) {
  InsertOrPrune("doinsertdelete", true, cluster, topic, partition, offset, start, marker, key,
                time, retention);
}

// Only a start of 0 has an effect on the history; with another value the call opens the database
// and returns.
void dodelete(const std::string& cluster, const std::string& topic, const std::string& partition,
              const std::string& offset, int start, const std::string& marker,
              const std::string& key, const std::string& time, int64_t retention) {
  InsertOrPrune("dodelete", false, cluster, topic, partition, offset, start, marker, key, time,
                retention);
}

// Keeps just the first column of each row. An empty list stands for no rows as well as for a
// failed query, which is told apart only in the log.
std::vector<std::string> rawQuerygeneral(MysqlPool& pool, const std::string& statement,
                                         const std::vector<SqlValue>& args) {
  log::Info("rawQuerygeneral");
  auto rows = pool.Query(statement, args);
  if (!rows.ok()) {
    log::Error("rawQuerygeneral Cannot query DB: " + rows.error().text + " - Aborting.");
    return {};
  }
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (auto& r : rows.value()) out.push_back(r.empty() ? std::string() : std::move(r[0]));
  return out;
}

std::vector<std::string> rawQuery(const std::string& statement, const std::vector<SqlValue>& args) {
  log::Info("rawQuery");
  auto pool = opendb();
  if (!pool.ok()) {
    ReportError("rawQuery Problem Opening MySQL DB: " + pool.error().text + " - Aborting.");
    return {};
  }
  auto rows = pool.value()->Query(statement, args);
  if (!rows.ok()) {
    ReportError("rawQuery Cannot query DB: " + rows.error().text + " - Aborting.");
    return {};
  }
  std::vector<std::string> out;
  for (const auto& r : rows.value()) {
    std::string joined;
    // Each line has exactly three fields: a row with the single value a becomes "a,,", and a
    // fourth column is dropped. Commas inside values are not escaped, so a reader can't split such
    // a line reliably.
    for (size_t c = 0; c < 3; ++c) {
      if (c > 0) joined += ',';
      if (c < r.size()) joined += r[c];
    }
    out.push_back(std::move(joined));
  }
  return out;
}

// Bind the cluster, the topic and the partition in this order; it matches the row written by
// InsertLastCommit.
SqlResult<std::string> LastCommitQuery() {
  auto table = QztTable();
  if (!table.ok()) return table;
  return "SELECT DISTINCT IDENTIFIER FROM " + table.value() + " WHERE DSN=? AND LOCATION=? AND OEM=?";
}

algoutils::Result<algoutils::QztIdMap> LookUpQztIds(const std::vector<std::string>& uids,
                                                    const algoutils::QztAttrMap& attrs) {
  auto pool = opendb();
  if (!pool.ok()) return pool.error();
  QztAttributeMap rows;
  // Filled by position, with the identifier last, as where queryqzttable builds its stored
  // attributes; a swapped field would make unchanged devices look changed and overwrite their
  // columns.
  for (const auto& [uid, a] : attrs) rows[uid] = {a.oem, a.lat, a.lon, a.location, a.identifier};
  auto ids = queryqzttable(pool->get(), uids, rows);
  if (!ids.ok()) return ids.error();
  return algoutils::QztIdMap(ids->begin(), ids->end());
}

// Bind the marker, the cluster and the topic in this order. LONGITUDE holds the message key in
// history rows, so the query lists the keys already seen.
SqlResult<std::string> DuplicateKeysQuery() {
  auto table = QztTable();
  if (!table.ok()) return table;
  return "SELECT DISTINCT LONGITUDE FROM " + table.value() +
         " WHERE LATITUDE=? AND DSN=? AND LOCATION=?";
}

SqlResult<std::string> DevicePositionsQuery(size_t count) {
  auto table = QztTable();
  if (!table.ok()) return table;
  // The whole list must fit one statement here, so a caller with more uids has to split them and
  // ask for a query per piece, binding exactly count values.
  if (count == 0 || count > kMaxPlaceholders) {
    return InvalidArgument("a device position query takes 1 to " + std::to_string(kMaxPlaceholders) +
                           " uids");
  }
  return "SELECT DSN,LATITUDE,LONGITUDE FROM " + table.value() + " WHERE DSN IN (" +
         Placeholders(count) + ")";
}

}  // namespace zentodb
