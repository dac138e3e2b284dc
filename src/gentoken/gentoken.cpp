/*
 * Makes access tokens and random identifiers, and decides which role a presented token has. A new
 * token overwrites the file of its kind, and the role checks read the files again on each call, so
 * a replaced token counts from the next check without a restart. Both checks share one lookup that
 * tries the admin file before the user file; one of them also logs.
 */
#include "gentoken/gentoken.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "algoutils/errors.h"
#include "algoutils/logline.h"
#include "algoutils/random.h"

namespace gentoken {
namespace log = algoutils::log;
namespace {

// None means the file could not be opened, while an empty file gives an empty text. The bytes are
// kept as they are, so a trailing newline would count as part of the token.
std::optional<std::string> ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares digests so the time taken depends on neither the content nor the
// length of either text.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned char da[SHA256_DIGEST_LENGTH];
  unsigned char db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  bool same_digest = CRYPTO_memcmp(da, db, sizeof da) == 0;
  return same_digest && a.size() == b.size();
}

algoutils::Status WriteTokenFile(const char* path, const std::string& token) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return algoutils::SystemError(std::string("open ") + path);
  ::fchmod(fd, 0600);  // an older file may have been made with a wider mode
  size_t done = 0;
  // A write may take fewer bytes than asked, so each round goes on from what is already written.
  while (done < token.size()) {
    ssize_t n = ::write(fd, token.data() + done, token.size() - done);
    if (n <= 0) {
      // Kept before the close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return algoutils::SystemError(std::string("write ") + path, err);
    }
    done += static_cast<size_t>(n);
  }
  // Some write errors show up only at the close, so its result decides success too.
  if (::close(fd) != 0) return algoutils::SystemError(std::string("close ") + path);
  return {};
}

}  // namespace

algoutils::Result<std::string> GenerateRandomBytes(size_t n) { return algoutils::RandomBytes(n); }

algoutils::Result<std::string> GenerateRandomString(size_t n, std::string_view kind) {
  std::string token = algoutils::RandomAlphabetText(n);
  // An empty text means failure only when characters were asked for; a length of 0 goes on and
  // writes an empty file, which matches no token.
  if (token.empty() && n > 0) return algoutils::Error{std::make_error_code(std::errc::io_error), "the random source failed"};
  const char* path = kind == "admin" ? kAdminTokenFile : kUserTokenFile;
  if (auto st = WriteTokenFile(path, token); !st.ok()) return st.error();
  log::Plain(std::string("Token file ") + path + " created");
  return token;
}

std::string GenerateRandomStringConsumer(size_t n) { return algoutils::RandomIdentifier(n); }

std::vector<std::string> GenerateRandomStringsConsumer(size_t n, size_t count) {
  return algoutils::RandomIdentifiers(n, count);
}

namespace {

// A token that equals both files gets "admin", as that file is tried first. The file contents go
// back to the caller through the two parameters; `user` stays unset when the admin token matched,
// because its file is then not read.
std::string Role(std::string_view token, std::optional<std::string>& admin, std::optional<std::string>& user) {
  admin = ReadWholeFile(kAdminTokenFile);
  if (admin && !admin->empty() && !token.empty() && SameSecret(token, *admin)) return "admin";
  user = ReadWholeFile(kUserTokenFile);
  if (user && !user->empty() && !token.empty() && SameSecret(token, *user)) return "user";
  return "";
}

}  // namespace

std::string ZentotokenRole(std::string_view token) {
  // Answers an empty token without reading either file.
  if (token.empty()) return "";
  std::optional<std::string> admin, user;
  return Role(token, admin, user);
}

std::string TokenDigest(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Eight bytes give two digits each, high half first: 0xAF becomes "af".
  for (size_t i = 0; i < 8; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string Checkzentotoken(std::string_view token) {
  log::InfoAlways("Checkzentotoken");
  std::optional<std::string> admin, user;
  std::string role = Role(token, admin, user);
  if (!role.empty()) return role;
  if (admin) {
    log::Error("Checkzentotoken invalid admin token");
  } else if (!user) {
    log::Error("Checkzentotoken invalid user token");
  }
  return "";
}

}  // namespace gentoken
