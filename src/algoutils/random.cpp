/*
 * Supplies random bytes and turns them into identifier text. Draws go through RandomBytes, which
 * uses the installed source or, without one, the kernel's getrandom; AlphabetText then maps each
 * byte to one character. The only shared state is the installed source, guarded by g_mutex.
 */
#include "algoutils/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "algoutils/errors.h"

namespace algoutils {
namespace {
std::mutex g_mutex;
RandomByteSource g_source;

Result<std::string> SystemBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or stop on a signal, so the loop goes on from
  // what it has.
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return SystemError("getrandom");
    }
    got += static_cast<size_t>(r);
  }
  return out;
}
}  // namespace

void SetRandomByteSource(RandomByteSource source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_source = std::move(source);
}

Result<std::string> RandomBytes(size_t n) {
  RandomByteSource source;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The copy lets the source run outside the lock, so it may itself call SetRandomByteSource
    // without deadlock.
    source = g_source;
  }
  return source ? source(n) : SystemBytes(n);
}

namespace {
std::string AlphabetText(std::string_view bytes) {
  std::string out(bytes.size(), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[i] = kIdentifierAlphabet[static_cast<unsigned char>(bytes[i]) % kIdentifierAlphabet.size()];
  }
  return out;
}
}  // namespace

std::string RandomAlphabetText(size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes.ok()) return {};
  return AlphabetText(*bytes);
}

std::string RandomIdentifier(size_t n) {
  std::string text = RandomAlphabetText(n);
  if (text.empty() && n > 0) return {};
  return "KJW-" + text;
}

std::vector<std::string> RandomIdentifiers(size_t n, size_t count) {
  std::vector<std::string> out(count);
  auto bytes = RandomBytes(n * count);
  // The length check keeps substr within the bytes when a replaced source returns too few.
  if (!bytes.ok() || bytes->size() != n * count) return out;
  const std::string_view all(*bytes);
  for (size_t i = 0; i < count; ++i) out[i] = "KJW-" + AlphabetText(all.substr(i * n, n));
  return out;
}

}  // namespace algoutils
