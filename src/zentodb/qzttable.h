#pragma once
// The MySQL table QZTID in the database MYSQLDB: device rows (QZT id and
// attributes of each device uid), last-commit rows (last offset read per
// cluster, topic and partition) and duplicate-history rows. Every statement
// binds its values; the database name is validated and quoted.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algoutils/qztids.h"
#include "zentodb/mysqlclient.h"

namespace zentodb {

using QztPool = std::unique_ptr<MysqlPool>;

// The five attributes of a device uid, in this order.
struct QztAttributes {
  std::string oem;
  std::string latitude;
  std::string longitude;
  std::string location;
  std::string identifier;
  bool operator==(const QztAttributes&) const = default;
};
// qztattrmap: device uid -> attributes.
using QztAttributeMap = std::map<std::string, QztAttributes>;

// One device row as read back.
struct DeviceInfo {
  int64_t Qztid = 0;
  std::string Oem;
  std::string Dsn;
  std::string Identifier;
  std::string Latitude;
  std::string Longitude;
  std::string Location;
};

// How long a statement on the QZT id table may wait for the server.
inline constexpr std::chrono::seconds kStatementTimeout{30};

// The connection settings of MYSQLUSER, MYSQLPASS and MYSQLHOSTNAME, with the
// default database MYSQLDB only when `database` is not empty, and statements
// bounded by kStatementTimeout.
ConnectionSettings mysqldsn(const std::string& database);
// The pool limits of MYSQLMAXCONN, MYSQLMAXIDLE, MYSQLMAXLIFETIMEMINUTES.
PoolLimits MysqlPoolLimits();

// `MYSQLDB`.`QZTID`, or an error when MYSQLDB is not a plain name.
SqlResult<std::string> QztTable();

// Opens a pool on MYSQLDB; when the server says the database does not
// exist, creates it (and the table) through a pool without default
// database. A server that does not answer is an error that says so.
SqlResult<QztPool> opendb();
SqlStatus createdb(MysqlPool& pool);
// Creates the table when it is missing; gives up after 5 seconds.
SqlStatus createQZTTable(MysqlPool& pool);

int checkDsnexists(const std::string& dsn, MysqlPool& pool);
void doupdate(MysqlPool& pool, const QztAttributeMap& attrs);
// Inserts a device row for each uid without one, numbered from largest + 1.
void doinsert(MysqlPool& pool, const QztAttributeMap& attrs, int64_t largest);

// The QZT ids of the uids: known uids keep theirs, new ones are inserted with
// ids above the table's largest, changed attributes are written. Calls are
// serialised. Only a missing table is created; any other failure is an error
// (callers then have no QZT ids from MySQL).
SqlResult<std::map<std::string, int64_t>> queryqzttable(MysqlPool* pool,
                                                        const std::vector<std::string>& dsns,
                                                        const QztAttributeMap& attrs);

// queryqzttable through a pool of its own: the table lookup of the device
// finder (algoutils::getqztid) for "usemysql" 1.
algoutils::Result<algoutils::QztIdMap> LookUpQztIds(const std::vector<std::string>& uids,
                                                    const algoutils::QztAttrMap& attrs);

// Writes a last-commit row: start 1 inserts, otherwise the row of the
// cluster, topic and partition is updated.
// A missing table is created for the insert.
SqlStatus doupdaterec(MysqlPool& pool, const std::string& cluster, const std::string& topic,
                      const std::string& partition, const std::string& offset, int start);

// start not 0: inserts a duplicate-history row; start 0: prunes the rows of
// the marker, cluster and topic down to `retention`, oldest first.
void doinsertdelete(const std::string& cluster, const std::string& topic,
                    const std::string& partition, const std::string& offset, int start,
                    const std::string& marker, const std::string& key, const std::string& time,
                    int64_t retention);
// start 0: prunes as above; otherwise only opens and closes a pool.
void dodelete(const std::string& cluster, const std::string& topic, const std::string& partition,
              const std::string& offset, int start, const std::string& marker,
              const std::string& key, const std::string& time, int64_t retention);

// The first column of every row ("" for NULL); empty after a failure.
std::vector<std::string> rawQuerygeneral(MysqlPool& pool, const std::string& statement,
                                         const std::vector<SqlValue>& args);
// Opens its own pool, runs a three-column query, returns each row's values
// joined by ","; empty after a failure.
std::vector<std::string> rawQuery(const std::string& statement,
                                  const std::vector<SqlValue>& args);

// The statements the callers run through the two query functions.
// Last commit: DSN, LOCATION, OEM bound.
SqlResult<std::string> LastCommitQuery();
// Duplicate keys: LATITUDE (the marker), DSN, LOCATION bound.
SqlResult<std::string> DuplicateKeysQuery();
// Device positions (DSN, LATITUDE, LONGITUDE) of `count` uids.
SqlResult<std::string> DevicePositionsQuery(size_t count);

}  // namespace zentodb
