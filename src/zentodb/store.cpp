#include "zentodb/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "zentodb/registryerror.h"

namespace zentodb {
namespace {

using algoutils::Error;
using algoutils::Status;

// LMDB's default key limit (mdb_env_get_maxkeysize of this build).
constexpr size_t kMaxKeySize = 511;
// Room for growth the map keeps ahead of the file: no operation writes
// anywhere near this much, and the map grows before each operation that could
// come close, so it never fills.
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

namespace {

// The environment of one store file, kept open between operations: opening
// and mapping the file cost far more than the operation itself. It is used
// only under the process lock and the file's flock. Writes of other processes
// need no reopening: without LMDB's lock table every transaction reads the
// newest meta page from the shared mapping, and the map grows ahead of the
// file before each operation.
struct OpenFile {
  std::string path;
  int fd = -1;  // carries the flock
  dev_t dev = 0;
  ino_t ino = 0;
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  size_t map_size = 0;

  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    CloseEnv();
    if (fd >= 0) ::close(fd);
  }
  void CloseEnv() {
    if (env != nullptr) mdb_env_close(env);
    env = nullptr;
  }
};

// The files this process keeps open, the latest used last; a few at most
// (the service uses one, tests one per working folder).
constexpr size_t kOpenFiles = 4;
std::vector<std::unique_ptr<OpenFile>>& OpenFiles() {
  static std::vector<std::unique_ptr<OpenFile>> files;
  return files;
}

bool SameFile(const OpenFile& f, const struct stat& st) { return f.dev == st.st_dev && f.ino == st.st_ino; }

// Opens (or reopens) the LMDB environment over the locked file.
algoutils::Status OpenEnv(OpenFile& f, const struct stat& st) {
  f.CloseEnv();
  int rc = mdb_env_create(&f.env);
  if (rc != 0) return Unavailable(LmdbError("mdb_env_create", rc));
  f.map_size = static_cast<size_t>(st.st_size) + kGrowthRoom;
  rc = mdb_env_set_mapsize(f.env, f.map_size);
  if (rc != 0) {
    f.CloseEnv();
    return Unavailable(LmdbError("mdb_env_set_mapsize", rc));
  }
  rc = mdb_env_open(f.env, f.path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0600);
  if (rc != 0) {
    f.CloseEnv();
    if (rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH || rc == EINVAL || rc == ENOENT) {
      return Error{RegistryErrc::kUnavailable, f.path + " is not a registry store (" + mdb_strerror(rc) + ")"};
    }
    return Unavailable(LmdbError("mdb_env_open", rc));
  }
  MDB_txn* txn = nullptr;
  rc = mdb_txn_begin(f.env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) {
    f.CloseEnv();
    return Unavailable(LmdbError("mdb_txn_begin", rc));
  }
  TxnGuard guard(txn);
  rc = mdb_dbi_open(txn, nullptr, 0, &f.dbi);
  if (rc != 0) {
    f.CloseEnv();
    return Unavailable(LmdbError("mdb_dbi_open", rc));
  }
  return Status::Ok();
}

}  // namespace

struct Store::Handle {
  std::unique_lock<std::mutex> process_lock;
  OpenFile* file = nullptr;

  ~Handle() {
    if (file != nullptr) ::flock(file->fd, LOCK_UN);
  }
};

Store::Store(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Store::Store(Store&&) noexcept = default;
Store::~Store() = default;

algoutils::Result<Store> Store::Open(const std::string& path, Mode /*mode*/) {
  auto h = std::make_unique<Handle>();
  h->process_lock = std::unique_lock<std::mutex>(ProcessLock());
  auto& files = OpenFiles();
  // The file kept for this path, unless the path now names another file.
  std::unique_ptr<OpenFile> f;
  for (auto it = files.begin(); it != files.end(); ++it) {
    if ((*it)->path == path) {
      f = std::move(*it);
      files.erase(it);
      break;
    }
  }
  struct stat named {};
  if (f && (::stat(path.c_str(), &named) != 0 || !SameFile(*f, named))) f.reset();
  if (!f) {
    f = std::make_unique<OpenFile>();
    f->path = path;
    f->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (f->fd < 0) return SysError("open " + path);
  }
  while (::flock(f->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return SysError("flock " + path);
    std::this_thread::sleep_for(kLockRetry);
  }
  // From here on the file is locked: a failure unlocks it with the handle.
  OpenFile& file = *f;
  files.push_back(std::move(f));
  if (files.size() > kOpenFiles) files.erase(files.begin());
  h->file = &file;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return SysError("stat " + path);
  if (!S_ISREG(st.st_mode)) return Error{RegistryErrc::kUnavailable, path + " is not a regular file"};
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  if (file.env == nullptr) {
    Status opened = OpenEnv(file, st);
    if (!opened.ok()) return opened.error();
  } else if (static_cast<size_t>(st.st_size) + kGrowthRoom / 2 > file.map_size) {
    // Room for growth stays ahead of the file.
    file.map_size = static_cast<size_t>(st.st_size) + kGrowthRoom;
    int rc = mdb_env_set_mapsize(file.env, file.map_size);
    if (rc != 0) {
      file.CloseEnv();
      return Unavailable(LmdbError("mdb_env_set_mapsize", rc));
    }
  }
  return Store(std::move(h));
}

size_t Store::MaxNameSize() const {
  return static_cast<size_t>(mdb_env_get_maxkeysize(handle_->file->env));
}

Status Store::Read(const std::function<Status(const ReadView&)>& fn) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(handle_->file->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return LmdbError("mdb_txn_begin", rc);
  TxnGuard guard(txn);  // a read transaction always ends by abort
  ReadView view(txn, handle_->file->dbi);
  return fn(view);
}

Status Store::Write(const std::function<Status(WriteView&)>& fn) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(handle_->file->env, nullptr, 0, &txn);
  if (rc != 0) return LmdbError("mdb_txn_begin", rc);
  TxnGuard guard(txn);
  WriteView view(txn, handle_->file->dbi);
  Status st = fn(view);
  if (!st.ok()) return st;  // rolled back by the guard
  rc = mdb_txn_commit(guard.release());
  if (rc != 0) return LmdbError("mdb_txn_commit", rc);
  return Status::Ok();
}

}  // namespace zentodb
