#pragma once
// Usage files: one small file per topic and client holding the bytes written
// (or read, per consumer) since the last roll-up, plus one day marker per
// topic, client and day of use. Only the first line of a usage file is read.
//
// write file "<topic>-<client>-write.txt":
//   topic,quild server,quild port,quild microservice,bytes,date,day flag,client address
// read file "<topic>-<client>-read.txt":
//   consumer id,offset,topic,bytes,date,day flag,client address
#include <cstdint>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace usage {

inline constexpr const char* kUsageFolder = "./zentologs";
// The client address of a line written without a request (by the roll-up).
inline constexpr const char* kNoClient = "tbd";

// Accounting and the roll-up run when WRITETOZENTODB is exactly "1" or empty.
bool RegistryWritesOn();

// The local date of the service clock as 2025-03-04.
std::string TodayText();

// The next whole line without its line end; `end` is set when the input ended
// before a line end (the text read so far is still returned).
struct LineRead {
  std::string line;
  bool end = false;
};
LineRead Readln(std::istream& in);

// A decimal field; text that does not parse counts as 0.
int64_t NumberField(const std::string& text);

// Accounts a write. Handlers pass reset 0, the request's client address and
// an empty rfile; the roll-up passes bytes 0, reset 1, no client and the
// file's path. Errors are logged as well as returned.
algoutils::Status writezentolastwrite(const std::string& topic, const std::string& quildalgoserver,
                                      int64_t quildalgoserverport,
                                      const std::string& quildalgoservermicro,
                                      int64_t byteswritten, int reset,
                                      const std::optional<std::string>& client,
                                      const std::string& rfile);

// Accounts a read of a consumer, with the same conventions.
algoutils::Status writezentolastread(const std::string& consumerid, int64_t offset,
                                     const std::string& topic, int64_t bytesread, int reset,
                                     const std::optional<std::string>& client,
                                     const std::string& rfile);

// What handlers call, with the request's client address (ReadUserIP of the
// front): when accounting is on, accounts in a background task. Callers
// without a QUILD server pass "na", -1, "na".
void StartWriteAccounting(const std::string& topic, const std::string& quildalgoserver,
                          int64_t quildalgoserverport, const std::string& quildalgoservermicro,
                          int64_t byteswritten, const std::string& client);
void StartReadAccounting(const std::string& consumerid, int64_t offset, const std::string& topic,
                         int64_t bytesread, const std::string& client);

namespace detail {
// The lock of one usage file. Every read-modify-write of the file, and every
// roll-up of it from reading its line to resetting it, holds this lock; it is
// always taken before the registry's own.
std::mutex& UsageFileLock(const std::string& path);
// The roll-up's reset of a file whose lock the caller holds: the line keeps
// its names, the total and the flag become 0, the date today and the client "tbd".
algoutils::Status ResetWriteFileLocked(const std::string& topic, const std::string& server,
                                       int64_t port, const std::string& micro,
                                       const std::string& path);
algoutils::Status ResetReadFileLocked(const std::string& consumerid, int64_t offset,
                                      const std::string& topic, const std::string& path);
// The first line of the file, or none when it cannot be opened.
std::optional<std::string> FirstLine(const std::string& path);
}  // namespace detail

}  // namespace usage
