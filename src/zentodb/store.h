#pragma once
// The registry store file: one LMDB environment in a single file (no
// sub-folder, no LMDB lock file), one unnamed database whose keys are bucket
// names and whose values are encoded buckets. An open Store holds an exclusive
// flock on the file for its whole life; every opening, in this process or
// another, waits for it, retrying every 50 ms. LMDB's own locking is off
// because the flock already serialises every user. The process keeps the
// file's environment open between Stores (an operation then costs a lock and
// a transaction, not a mapping of the file), and opens it anew when another
// file has taken the path.
#include <lmdb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/result.h"
#include "zentodb/bucket.h"

namespace zentodb {

// A read-only view of the store inside one transaction.
class ReadView {
 public:
  ReadView(MDB_txn* txn, MDB_dbi dbi) : txn_(txn), dbi_(dbi) {}
  // The bucket of that name, or none. Names LMDB cannot hold (empty, longer
  // than its key limit) cannot exist and read as none.
  algoutils::Result<std::optional<Bucket>> Get(std::string_view name) const;
  // Calls fn with each bucket whose name starts with prefix, in ascending byte
  // order of the names; stops at the first error fn returns.
  using Visitor = std::function<algoutils::Status(std::string_view name, const BucketView& bucket)>;
  algoutils::Status Walk(std::string_view prefix, const Visitor& fn) const;

 protected:
  MDB_txn* txn_;
  MDB_dbi dbi_;
};

// A writable view; the transaction commits when the function that got the
// view returns no error.
class WriteView : public ReadView {
 public:
  using ReadView::ReadView;
  // Replaces the bucket as a whole (creating it when missing). An empty name,
  // or one past LMDB's key limit, is an error.
  algoutils::Status Put(std::string_view name, const Bucket& bucket);
  // Removes the bucket: true when it existed, false when there was none.
  algoutils::Result<bool> Delete(std::string_view name);
};

class Store {
 public:
  enum class Mode { kReadWrite, kReadOnly };
  // Creates the file (mode 0600) when missing, takes the lock, opens it as a
  // store. A file that is not a store is an error. The mode says what the
  // caller means to do; both open the same environment.
  static algoutils::Result<Store> Open(const std::string& path, Mode mode = Mode::kReadWrite);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) = delete;
  Store(const Store&) = delete;
  ~Store();

  algoutils::Status Read(const std::function<algoutils::Status(const ReadView&)>& fn);
  algoutils::Status Write(const std::function<algoutils::Status(WriteView&)>& fn);

  // Longest bucket name LMDB accepts.
  size_t MaxNameSize() const;

 private:
  struct Handle;
  explicit Store(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// True when LMDB can hold the name as a key.
bool ValidBucketName(std::string_view name);

}  // namespace zentodb
