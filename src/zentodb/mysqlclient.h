#pragma once
// A small SQL client over MariaDB Connector/C: connections, prepared
// statements with every value bound, and a pool with the three limits of the
// MySQL settings. Nothing here builds SQL from values; identifiers that come
// from configuration pass QuoteIdentifier.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "algoutils/result.h"

namespace zentodb {

// A bound value: text, 64-bit integer or NULL.
using SqlValue = std::variant<std::string, int64_t, std::nullptr_t>;

// MySQL failures carry the server's (or client library's) error number as
// their code, in the "mysql" category (see algoutils/result.h); failures of
// this layer itself (a bad identifier, wrong value count) use std::errc.
std::error_code MysqlErrorCode(unsigned number);
bool IsMysqlError(const algoutils::Error& error, unsigned number);
algoutils::Error InvalidArgument(std::string text);

// Server error numbers the callers tell apart.
inline constexpr unsigned kErrNoSuchTable = 1146;
inline constexpr unsigned kErrUnknownDatabase = 1049;
// True when the server could not be reached or did not answer in time (as
// opposed to a server that answered with a refusal).
bool IsUnreachable(const algoutils::Error& error);
// Most placeholders one prepared statement may carry.
inline constexpr size_t kMaxPlaceholders = 65535;

template <class T>
using SqlResult = algoutils::Result<T>;
using SqlStatus = algoutils::Status;

// One row as texts; a NULL reads as "".
using SqlRow = std::vector<std::string>;
using SqlRows = std::vector<SqlRow>;

// Where to connect: TCP host and port, login and, when not empty, the default
// database. A statement that waits longer than io_timeout for the server
// (when above 0) fails; opening a connection waits at most kConnectTimeout.
struct ConnectionSettings {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
  std::chrono::seconds io_timeout{0};
};
inline constexpr std::chrono::seconds kConnectTimeout{10};

// "host" or "host:port" (3306 when no port is given).
ConnectionSettings ParseHostPort(const std::string& hostport);

// True for a name of 1 to 64 characters from [A-Za-z0-9_$-].
bool ValidIdentifier(const std::string& name);
// The name in backquotes; call only with a ValidIdentifier name.
std::string QuoteIdentifier(const std::string& name);

class MysqlConnection {
 public:
  // Opens a TCP connection. `io_timeout`, when set, bounds every read and
  // write on it in place of the settings' (a statement that waits longer
  // fails). A server that does not answer fails with a text that says so.
  static SqlResult<std::unique_ptr<MysqlConnection>> Connect(
      const ConnectionSettings& settings,
      std::optional<std::chrono::seconds> io_timeout = std::nullopt);
  ~MysqlConnection();
  MysqlConnection(const MysqlConnection&) = delete;
  MysqlConnection& operator=(const MysqlConnection&) = delete;

  // Prepares, binds and runs one statement; rows of a statement that has none
  // are empty.
  SqlResult<SqlRows> Query(const std::string& sql, const std::vector<SqlValue>& params);
  // The same for a statement without rows; returns the affected row count.
  SqlResult<uint64_t> Execute(const std::string& sql, const std::vector<SqlValue>& params);
  bool Ping();

 private:
  MysqlConnection() = default;
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Pool limits; 0 means: no limit on open connections, no idle connection
// kept, no limit on a connection's life.
struct PoolLimits {
  int max_open = 0;
  int max_idle = 0;
  std::chrono::seconds max_lifetime{0};
};

class MysqlPool {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  MysqlPool(ConnectionSettings settings, PoolLimits limits = {}, Clock clock = {});
  ~MysqlPool();
  MysqlPool(const MysqlPool&) = delete;
  MysqlPool& operator=(const MysqlPool&) = delete;

  const ConnectionSettings& settings() const { return settings_; }
  void SetLimits(PoolLimits limits);

  // A connection for a run of statements; it goes back to the pool (or is
  // closed) when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    MysqlConnection& operator*() { return *conn_; }
    MysqlConnection* operator->() { return conn_.get(); }
    // The connection failed in a way that makes it unfit for reuse.
    void Discard() { discard_ = true; }

   private:
    friend class MysqlPool;
    Lease(MysqlPool* pool, std::unique_ptr<MysqlConnection> conn,
          std::chrono::steady_clock::time_point born);
    MysqlPool* pool_;
    std::unique_ptr<MysqlConnection> conn_;
    std::chrono::steady_clock::time_point born_;
    bool discard_ = false;
  };
  SqlResult<Lease> Acquire();

  // One statement on a connection of the pool.
  SqlResult<SqlRows> Query(const std::string& sql, const std::vector<SqlValue>& params = {});
  SqlResult<uint64_t> Execute(const std::string& sql, const std::vector<SqlValue>& params = {});
  // One statement on a connection of its own whose reads and writes give up
  // after `timeout`; that connection is closed afterwards.
  SqlResult<uint64_t> ExecuteWithin(std::chrono::seconds timeout, const std::string& sql,
                                    const std::vector<SqlValue>& params = {});

  int open_connections() const;
  int idle_connections() const;

 private:
  struct Idle {
    std::unique_ptr<MysqlConnection> conn;
    std::chrono::steady_clock::time_point born;
  };
  std::chrono::steady_clock::time_point Now() const;
  bool Expired(std::chrono::steady_clock::time_point born) const;
  void Return(std::unique_ptr<MysqlConnection> conn, std::chrono::steady_clock::time_point born,
              bool discard);

  ConnectionSettings settings_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  PoolLimits limits_;
  std::vector<Idle> idle_;
  int open_ = 0;
};

}  // namespace zentodb
