#include "zentodb/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "zentodb/registryerror.h"

namespace zentodb {
namespace {

using algoutils::Error;
using algoutils::Status;

// LMDB's default key limit (mdb_env_get_maxkeysize of this build).
constexpr size_t kMaxKeySize = 511;
// Room that one opening leaves for growth. Each opening runs one operation,
// and no operation writes anywhere near this much, so the map never fills;
// a small map keeps opening and closing cheap.
constexpr size_t kGrowthRoom = size_t{1} << 30;

// Time between two tries of a file that another opening holds.
constexpr std::chrono::milliseconds kLockRetry{50};

// Openings inside this process queue on a mutex first: the flock alone would
// make every waiting thread poll at 50 ms. The flock still excludes other
// processes, and other openings of the file by this process.
std::mutex& ProcessLock() {
  static std::mutex m;
  return m;
}

Error LmdbError(const char* what, int rc) {
  return Error{RegistryErrc::kStoreFailed, std::string(what) + ": " + mdb_strerror(rc)};
}

// The store file itself cannot be used.
Error SysError(const std::string& what) {
  return Error{RegistryErrc::kUnavailable, what + ": " + std::strerror(errno)};
}

Error Unavailable(Error e) {
  e.code = RegistryErrc::kUnavailable;
  return e;
}

MDB_val ToVal(std::string_view s) {
  return MDB_val{s.size(), const_cast<char*>(s.data())};
}

std::string_view FromVal(const MDB_val& v) {
  return {static_cast<const char*>(v.mv_data), v.mv_size};
}

// Aborts the transaction unless it was committed.
class TxnGuard {
 public:
  explicit TxnGuard(MDB_txn* txn) : txn_(txn) {}
  ~TxnGuard() {
    if (txn_ != nullptr) mdb_txn_abort(txn_);
  }
  TxnGuard(const TxnGuard&) = delete;
  TxnGuard& operator=(const TxnGuard&) = delete;
  MDB_txn* get() const { return txn_; }
  MDB_txn* release() {
    MDB_txn* t = txn_;
    txn_ = nullptr;
    return t;
  }

 private:
  MDB_txn* txn_;
};

}  // namespace

bool ValidBucketName(std::string_view name) { return !name.empty() && name.size() <= kMaxKeySize; }

algoutils::Result<std::optional<Bucket>> ReadView::Get(std::string_view name) const {
  if (!ValidBucketName(name)) return std::optional<Bucket>();
  MDB_val key = ToVal(name);
  MDB_val data{};
  int rc = mdb_get(txn_, dbi_, &key, &data);
  if (rc == MDB_NOTFOUND) return std::optional<Bucket>();
  if (rc != 0) return LmdbError("mdb_get", rc);
  auto bucket = DecodeBucket(FromVal(data));
  if (!bucket.ok()) return Error{bucket.error().code, bucket.error().text + ": " + std::string(name)};
  return std::optional<Bucket>(std::move(bucket).value());
}

Status ReadView::Walk(std::string_view prefix, const Visitor& fn) const {
  MDB_cursor* cursor = nullptr;
  int rc = mdb_cursor_open(txn_, dbi_, &cursor);
  if (rc != 0) return LmdbError("mdb_cursor_open", rc);
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> guard(cursor, mdb_cursor_close);
  MDB_val key{};
  MDB_val data{};
  if (prefix.empty()) {
    rc = mdb_cursor_get(cursor, &key, &data, MDB_FIRST);
  } else {
    key = ToVal(prefix);
    rc = mdb_cursor_get(cursor, &key, &data, MDB_SET_RANGE);
  }
  while (rc == 0) {
    std::string_view name = FromVal(key);
    if (!name.starts_with(prefix)) break;
    auto bucket = BucketView::Over(FromVal(data));
    if (!bucket.ok()) return Error{bucket.error().code, bucket.error().text + ": " + std::string(name)};
    Status st = fn(name, *bucket);
    if (!st.ok()) return st;
    rc = mdb_cursor_get(cursor, &key, &data, MDB_NEXT);
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return LmdbError("mdb_cursor_get", rc);
  return Status::Ok();
}

Status WriteView::Put(std::string_view name, const Bucket& bucket) {
  if (name.empty()) return Error{RegistryErrc::kRefused, "bucket name required"};
  if (name.size() > kMaxKeySize) {
    return Error{RegistryErrc::kRefused, "bucket name too long: " + std::to_string(name.size()) + " bytes, at most " +
                 std::to_string(kMaxKeySize)};
  }
  std::string encoded = EncodeBucket(bucket);
  MDB_val key = ToVal(name);
  MDB_val data = ToVal(encoded);
  int rc = mdb_put(txn_, dbi_, &key, &data, 0);
  if (rc != 0) return LmdbError("mdb_put", rc);
  return Status::Ok();
}

algoutils::Result<bool> WriteView::Delete(std::string_view name) {
  if (!ValidBucketName(name)) return false;
  MDB_val key = ToVal(name);
  int rc = mdb_del(txn_, dbi_, &key, nullptr);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != 0) return LmdbError("mdb_del", rc);
  return true;
}

struct Store::Handle {
  std::unique_lock<std::mutex> process_lock;
  int fd = -1;
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;

  ~Handle() {
    if (env != nullptr) mdb_env_close(env);
    if (fd >= 0) ::close(fd);  // releases the flock
  }
};

Store::Store(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Store::Store(Store&&) noexcept = default;
Store::~Store() = default;

algoutils::Result<Store> Store::Open(const std::string& path, Mode mode) {
  auto h = std::make_unique<Handle>();
  h->process_lock = std::unique_lock<std::mutex>(ProcessLock());
  h->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (h->fd < 0) return SysError("open " + path);
  while (::flock(h->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return SysError("flock " + path);
    std::this_thread::sleep_for(kLockRetry);
  }
  struct stat st {};
  if (::fstat(h->fd, &st) != 0) return SysError("stat " + path);
  if (!S_ISREG(st.st_mode)) return Error{RegistryErrc::kUnavailable, path + " is not a regular file"};

  int rc = mdb_env_create(&h->env);
  if (rc != 0) return Unavailable(LmdbError("mdb_env_create", rc));
  size_t map_size = static_cast<size_t>(st.st_size) + kGrowthRoom;
  rc = mdb_env_set_mapsize(h->env, map_size);
  if (rc != 0) return Unavailable(LmdbError("mdb_env_set_mapsize", rc));
  unsigned flags = MDB_NOSUBDIR | MDB_NOLOCK;
  if (mode == Mode::kReadOnly && st.st_size > 0) flags |= MDB_RDONLY;
  rc = mdb_env_open(h->env, path.c_str(), flags, 0600);
  if (rc != 0) {
    mdb_env_close(h->env);
    h->env = nullptr;
    if (rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH || rc == EINVAL || rc == ENOENT) {
      return Error{RegistryErrc::kUnavailable, path + " is not a registry store (" + mdb_strerror(rc) + ")"};
    }
    return Unavailable(LmdbError("mdb_env_open", rc));
  }
  MDB_txn* txn = nullptr;
  rc = mdb_txn_begin(h->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return Unavailable(LmdbError("mdb_txn_begin", rc));
  TxnGuard guard(txn);
  rc = mdb_dbi_open(txn, nullptr, 0, &h->dbi);
  if (rc != 0) return Unavailable(LmdbError("mdb_dbi_open", rc));
  return Store(std::move(h));
}

size_t Store::MaxNameSize() const {
  return static_cast<size_t>(mdb_env_get_maxkeysize(handle_->env));
}

Status Store::Read(const std::function<Status(const ReadView&)>& fn) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(handle_->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return LmdbError("mdb_txn_begin", rc);
  TxnGuard guard(txn);  // a read transaction always ends by abort
  ReadView view(txn, handle_->dbi);
  return fn(view);
}

Status Store::Write(const std::function<Status(WriteView&)>& fn) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(handle_->env, nullptr, 0, &txn);
  if (rc != 0) return LmdbError("mdb_txn_begin", rc);
  TxnGuard guard(txn);
  WriteView view(txn, handle_->dbi);
  Status st = fn(view);
  if (!st.ok()) return st;  // rolled back by the guard
  rc = mdb_txn_commit(guard.release());
  if (rc != 0) return LmdbError("mdb_txn_commit", rc);
  return Status::Ok();
}

}  // namespace zentodb
