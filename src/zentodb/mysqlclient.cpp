/*
 * Runs prepared SQL through the MySQL client library and shares connections between threads. Run
 * prepares, binds and executes a statement; Query then copies the rows out, and Execute reads the
 * affected count. MysqlPool hands out connections as leases: Acquire reuses an idle one or opens a
 * new one, and the end of the lease calls Return, which keeps or closes it. The pool's mutex_
 * guards idle_, limits_ and open_, where open_ counts idle, leased and still connecting ones. The
 * mutex is released during pings and connects.
 */
#include "zentodb/mysqlclient.h"

#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zentodb {

namespace {

// The library keeps process-wide state that must be set up once, before
// threads open connections.
void InitLibrary() {
  // mysql_library_init is not thread-safe, so call_once runs it on one thread and holds back the
  // others until it has finished.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

class MysqlCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "mysql"; }
  std::string message(int value) const override { return "MySQL error " + std::to_string(value); }
};

// One instance serves the whole process: error categories compare by address, so the category
// tests in this code need every code to point to this same object.
const MysqlCategory& Category() {
  static const MysqlCategory category;
  return category;
}

// Errors of the client library (2000 and above) leave a connection unfit.
bool ClientSide(const algoutils::Error& e) {
  return e.code.category() == Category() && e.code.value() >= 2000;
}

algoutils::Error ConnectionError(MYSQL* m) {
  return algoutils::Error{MysqlErrorCode(mysql_errno(m)), mysql_error(m)};
}

// Client errors of a server that cannot be reached or stops answering:
// cannot connect (2002, 2003), unknown host (2005), gone (2006), lost (2013).
bool UnreachableNumber(unsigned number) {
  return number == 2002 || number == 2003 || number == 2005 || number == 2006 || number == 2013;
}

// The error of a server that did not answer says so, and how long it was
// given: a driver text like "Lost connection ... (110)" does not.
algoutils::Error Unanswered(algoutils::Error e, const ConnectionSettings& s,
                            std::chrono::steady_clock::duration took,
                            std::chrono::seconds limit) {
  if (e.code.category() != Category() || !UnreachableNumber(static_cast<unsigned>(e.code.value()))) {
    return e;
  }
  const std::string where = "the MySQL server " + s.host + ":" + std::to_string(s.port);
  // Given up on by the client library at the limit: a time-out.
  if (limit.count() > 0 && took + std::chrono::milliseconds(500) >= limit) {
    e.text = where + " does not answer (time-out: no answer within " +
             std::to_string(limit.count()) + " seconds): " + e.text;
  } else {
    e.text = where + " cannot be reached (refused or unreachable): " + e.text;
  }
  return e;
}
algoutils::Error StatementError(MYSQL_STMT* s) {
  return algoutils::Error{MysqlErrorCode(mysql_stmt_errno(s)), mysql_stmt_error(s)};
}

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Parameter buffers kept alive while the statement runs.
struct BoundParams {
  std::vector<MYSQL_BIND> binds;
  std::vector<unsigned long> lengths;
  std::vector<long long> integers;

  // The binds point into lengths, integers and the caller's params; texts are not copied. So the
  // vectors get their full size up front and must not grow, and params must outlive the execution.
  explicit BoundParams(const std::vector<SqlValue>& params)
      : binds(params.size()), lengths(params.size()), integers(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      // Clears the fields not set below, which the library also reads; is_unsigned stays 0, so
      // integers go out as signed.
      std::memset(&b, 0, sizeof b);
      if (const auto* text = std::get_if<std::string>(&params[i])) {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(text->data());
        b.buffer_length = static_cast<unsigned long>(text->size());
        lengths[i] = static_cast<unsigned long>(text->size());
        b.length = &lengths[i];
      } else if (const auto* number = std::get_if<int64_t>(&params[i])) {
        integers[i] = *number;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
      } else {
        b.buffer_type = MYSQL_TYPE_NULL;
      }
    }
  }
};

}  // namespace

std::error_code MysqlErrorCode(unsigned number) {
  return {static_cast<int>(number), Category()};
}

bool IsMysqlError(const algoutils::Error& error, unsigned number) {
  return error.code == MysqlErrorCode(number);
}

bool IsUnreachable(const algoutils::Error& error) {
  return error.code.category() == Category() &&
         UnreachableNumber(static_cast<unsigned>(error.code.value()));
}

algoutils::Error InvalidArgument(std::string text) {
  return algoutils::Error{std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

ConnectionSettings ParseHostPort(const std::string& hostport) {
  ConnectionSettings s;
  const size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) {
    if (!hostport.empty()) s.host = hostport;
    return s;
  }
  s.host = hostport.substr(0, colon);
  const std::string port = hostport.substr(colon + 1);
  // With one to five digits and nothing else, std::stoul can neither throw nor overflow.
  if (!port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    s.port = static_cast<unsigned>(std::stoul(port));
  }
  if (s.host.empty()) s.host = "127.0.0.1";
  return s;
}

// No accepted character is a backquote, which is why QuoteIdentifier can wrap the name without
// escaping. A dot is refused too, so a qualified name has to be checked and quoted part by part.
bool ValidIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c == '-';
  });
}

std::string QuoteIdentifier(const std::string& name) { return "`" + name + "`"; }

// Owns the MYSQL object and keeps the settings and time-out in force, which Query and Execute pass
// to Unanswered for its error text.
struct MysqlConnection::Handle {
  MYSQL* mysql = nullptr;
  ConnectionSettings settings;
  std::chrono::seconds io_timeout{0};
  ~Handle() {
    if (mysql != nullptr) mysql_close(mysql);
  }
};

// Defined here because deleting handle_ needs the complete Handle type, which the header only
// declares.
MysqlConnection::~MysqlConnection() = default;

SqlResult<std::unique_ptr<MysqlConnection>> MysqlConnection::Connect(
    const ConnectionSettings& settings, std::optional<std::chrono::seconds> io_timeout) {
  InitLibrary();
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<MysqlConnection> conn(new MysqlConnection());
  conn->handle_ = std::make_unique<Handle>();
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return algoutils::Error{std::make_error_code(std::errc::not_enough_memory),
                            "out of memory opening a MySQL connection"};
  // Handed over before the connection is tried, so a failed connect closes the MYSQL object
  // through ~Handle.
  conn->handle_->mysql = m;
  conn->handle_->settings = settings;
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  unsigned connect_timeout = static_cast<unsigned>(kConnectTimeout.count());
  // Options count only when set before mysql_real_connect. Forcing TCP matters for the host
  // localhost, which the library would otherwise reach through a Unix socket, ignoring the port.
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A given io_timeout wins even when it is 0, and then no time-out is set; only nullopt falls
  // back to the settings.
  const std::chrono::seconds io = io_timeout ? *io_timeout : settings.io_timeout;
  if (io.count() > 0) {
    unsigned seconds = static_cast<unsigned>(io.count());
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    conn->handle_->io_timeout = io;
  }
  const char* db = settings.database.empty() ? nullptr : settings.database.c_str();
  const auto start = std::chrono::steady_clock::now();
  if (mysql_real_connect(m, settings.host.c_str(), settings.user.c_str(),
                         settings.password.c_str(), db, settings.port, nullptr, 0) == nullptr) {
    // The greeting is read under the connect time-out, the login under the
    // read time-out.
    return Unanswered(ConnectionError(m), settings, std::chrono::steady_clock::now() - start,
                      kConnectTimeout);
  }
  return conn;
}

bool MysqlConnection::Ping() { return mysql_ping(handle_->mysql) == 0; }

namespace {

using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

// Prepares the statement, binds the values and runs it.
SqlResult<StmtPtr> Run(MYSQL* m, const std::string& sql, const std::vector<SqlValue>& params) {
  StmtPtr stmt(mysql_stmt_init(m));
  // Without a statement object the error is recorded on the connection.
  if (!stmt) return ConnectionError(m);
  if (mysql_stmt_prepare(stmt.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    return StatementError(stmt.get());
  }
  // The library reads as many binds as the statement has placeholders, so a mismatch has to stop
  // here, before it could read past the end of bound.binds.
  if (mysql_stmt_param_count(stmt.get()) != params.size()) {
    return InvalidArgument("statement takes " + std::to_string(mysql_stmt_param_count(stmt.get())) +
                           " values, " + std::to_string(params.size()) + " given");
  }
  // Binding only notes where the buffers are and execution reads them, so bound has to live until
  // mysql_stmt_execute returns.
  BoundParams bound(params);
  if (!params.empty() && mysql_stmt_bind_param(stmt.get(), bound.binds.data()) != 0) {
    return StatementError(stmt.get());
  }
  if (mysql_stmt_execute(stmt.get()) != 0) return StatementError(stmt.get());
  return stmt;
}

}  // namespace

SqlResult<SqlRows> MysqlConnection::Query(const std::string& sql,
                                          const std::vector<SqlValue>& params) {
  const auto start = std::chrono::steady_clock::now();
  auto ran = Run(handle_->mysql, sql, params);
  if (!ran.ok()) {
    return Unanswered(ran.error(), handle_->settings, std::chrono::steady_clock::now() - start,
                      handle_->io_timeout);
  }
  StmtPtr stmt = std::move(ran).value();

  SqlRows rows;
  std::unique_ptr<MYSQL_RES, ResCloser> meta(mysql_stmt_result_metadata(stmt.get()));
  if (!meta) return rows;  // a statement without a result set
  // Makes mysql_stmt_store_result work out the longest value of each column, from which the
  // buffers below are sized. It has to be set before that call.
  my_bool update_max = 1;
  mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  // Brings the whole result to the client, so memory use grows with the result.
  if (mysql_stmt_store_result(stmt.get()) != 0) return StatementError(stmt.get());

  const unsigned columns = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  std::vector<MYSQL_BIND> out(columns);
  std::vector<std::string> buffers(columns);
  std::vector<unsigned long> lengths(columns);
  // my_bool is a char type in this library, so the elements have addresses that can be bound,
  // unlike those of vector<bool>.
  std::vector<my_bool> nulls(columns);
  // A longest value of 10 bytes gives a buffer of 65 bytes, one of 200 gives 201. The vectors must
  // keep their size from here on, because out holds pointers into them.
  for (unsigned c = 0; c < columns; ++c) {
    // Numbers are asked for as text; 64 bytes hold any of them.
    buffers[c].resize(std::max<unsigned long>(fields[c].max_length, 64) + 1);
    std::memset(&out[c], 0, sizeof out[c]);
    out[c].buffer_type = MYSQL_TYPE_STRING;
    out[c].buffer = buffers[c].data();
    out[c].buffer_length = static_cast<unsigned long>(buffers[c].size());
    out[c].length = &lengths[c];
    out[c].is_null = &nulls[c];
  }
  if (mysql_stmt_bind_result(stmt.get(), out.data()) != 0) return StatementError(stmt.get());
  while (true) {
    int rc = mysql_stmt_fetch(stmt.get());
    if (rc == MYSQL_NO_DATA) break;
    // A row with a cut value returns MYSQL_DATA_TRUNCATED, which is neither of these codes, and
    // goes on to the length check below.
    if (rc == 1) return StatementError(stmt.get());
    SqlRow row(columns);
    for (unsigned c = 0; c < columns; ++c) {
      if (nulls[c]) continue;
      if (lengths[c] > out[c].buffer_length) {
        // Longer than the buffer: fetch the whole value.
        std::string whole(lengths[c], '\0');
        MYSQL_BIND one;
        std::memset(&one, 0, sizeof one);
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = whole.data();
        one.buffer_length = lengths[c];
        // Offset 0 reads this column of the current row again from its first byte.
        if (mysql_stmt_fetch_column(stmt.get(), &one, c, 0) != 0) {
          return StatementError(stmt.get());
        }
        row[c] = std::move(whole);
      } else {
        // Uses the reported length instead of looking for a terminator, so zero bytes inside a
        // value survive.
        row[c].assign(buffers[c].data(), lengths[c]);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

SqlResult<uint64_t> MysqlConnection::Execute(const std::string& sql,
                                             const std::vector<SqlValue>& params) {
  const auto start = std::chrono::steady_clock::now();
  auto ran = Run(handle_->mysql, sql, params);
  if (!ran.ok()) {
    return Unanswered(ran.error(), handle_->settings, std::chrono::steady_clock::now() - start,
                      handle_->io_timeout);
  }
  // By default MySQL counts the rows an UPDATE really changed, so one that writes the same values
  // again gives 0.
  return static_cast<uint64_t>(mysql_stmt_affected_rows(ran.value().get()));
}

MysqlPool::MysqlPool(ConnectionSettings settings, PoolLimits limits, Clock clock)
    : settings_(std::move(settings)), clock_(std::move(clock)), limits_(limits) {}

// Closes the idle connections. A Lease holds a plain pointer to the pool, so each lease must end
// before the pool does.
MysqlPool::~MysqlPool() = default;

void MysqlPool::SetLimits(PoolLimits limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
  // Drops from the front, where the connections idle for longest are. The max with 0 ends the loop
  // at an empty list when max_idle is negative. Leased connections are left alone until they come
  // back.
  while (static_cast<int>(idle_.size()) > std::max(limits_.max_idle, 0)) {
    idle_.erase(idle_.begin());
    --open_;
  }
  // A higher max_open can make room for several waiters at once, so all of them are woken.
  freed_.notify_all();
}

std::chrono::steady_clock::time_point MysqlPool::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Reads limits_, so the caller must hold mutex_. With a lifetime of 300 s a connection expires at
// exactly 300 s; a lifetime of 0 turns the check off.
bool MysqlPool::Expired(std::chrono::steady_clock::time_point born) const {
  return limits_.max_lifetime.count() > 0 && Now() - born >= limits_.max_lifetime;
}

// Tries idle connections from the most recently returned one, then opens a new one if max_open
// allows, else waits without a time limit. Each wake-up starts over from the idle list, since
// another thread may have been faster.
SqlResult<MysqlPool::Lease> MysqlPool::Acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    while (!idle_.empty()) {
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      if (Expired(idle.born)) {
        --open_;  // closed as it leaves this scope
        continue;
      }
      // A kept connection that the server has ended since (a restart, its
      // idle time-out) is replaced, rather than failing the next statement.
      lock.unlock();
      // The ping is a round trip to the server, so it runs without the mutex. The connection has
      // left idle_ but still counts in open_, which keeps max_open true meanwhile.
      if (idle.conn->Ping()) return Lease(this, std::move(idle.conn), idle.born);
      idle.conn.reset();
      lock.lock();
      --open_;
      freed_.notify_one();
    }
    if (limits_.max_open <= 0 || open_ < limits_.max_open) break;
    freed_.wait(lock);
  }
  // Reserves the slot before unlocking. With max_open 5 and four open, the first caller makes it 5
  // and a second waits instead of opening a sixth. A failed connect gives the slot back and wakes
  // a waiter.
  ++open_;
  lock.unlock();
  auto conn = MysqlConnection::Connect(settings_);
  if (!conn.ok()) {
    std::lock_guard<std::mutex> relock(mutex_);
    --open_;
    freed_.notify_one();
    return conn.error();
  }
  return Lease(this, std::move(conn).value(), Now());
}

void MysqlPool::Return(std::unique_ptr<MysqlConnection> conn,
                       std::chrono::steady_clock::time_point born, bool discard) {
  // Declared outside the block so that the connection is closed after the mutex is released, and
  // other threads need not wait for it.
  std::unique_ptr<MysqlConnection> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With max_idle 2 and two connections already idle, a third is closed; with 0 none is kept.
    if (discard || Expired(born) || static_cast<int>(idle_.size()) >= limits_.max_idle) {
      closing = std::move(conn);
      --open_;
    } else {
      idle_.push_back(Idle{std::move(conn), born});
    }
    // Both branches help one waiter, either with an idle connection or with a free slot.
    freed_.notify_one();
  }
}

int MysqlPool::open_connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

int MysqlPool::idle_connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(idle_.size());
}

MysqlPool::Lease::Lease(MysqlPool* pool, std::unique_ptr<MysqlConnection> conn,
                        std::chrono::steady_clock::time_point born)
    : pool_(pool), conn_(std::move(conn)), born_(born) {}

MysqlPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), conn_(std::move(other.conn_)), born_(other.born_),
      discard_(other.discard_) {
  // The source's destructor then gives nothing back, so the connection returns to the pool once.
  other.pool_ = nullptr;
}

MysqlPool::Lease::~Lease() {
  if (pool_ != nullptr && conn_) pool_->Return(std::move(conn_), born_, discard_);
}

// A server refusal such as a missing table (1146) leaves the connection fit to go back to the
// pool, while a lost one (2013) is marked so that Return closes it. The rows are copies and
// outlive the lease.
SqlResult<SqlRows> MysqlPool::Query(const std::string& sql, const std::vector<SqlValue>& params) {
  auto lease = Acquire();
  if (!lease.ok()) return lease.error();
  auto rows = (*lease.value()).Query(sql, params);
  if (!rows.ok() && ClientSide(rows.error())) lease.value().Discard();  // client-side failure
  return rows;
}

SqlResult<uint64_t> MysqlPool::Execute(const std::string& sql,
                                       const std::vector<SqlValue>& params) {
  auto lease = Acquire();
  if (!lease.ok()) return lease.error();
  auto done = (*lease.value()).Execute(sql, params);
  if (!done.ok() && ClientSide(done.error())) lease.value().Discard();
  return done;
}

SqlResult<uint64_t> MysqlPool::ExecuteWithin(std::chrono::seconds timeout,
                                             const std::string& sql,
                                             const std::vector<SqlValue>& params) {
  // Connects outside the pool: the connection is not counted in open_ and does not wait for
  // max_open, so a long statement takes no slot from others. A timeout of 0 sets no limit.
  auto conn = MysqlConnection::Connect(settings_, timeout);
  if (!conn.ok()) return conn.error();
  return conn.value()->Execute(sql, params);
}

}  // namespace zentodb
