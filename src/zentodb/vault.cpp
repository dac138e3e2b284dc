/*
 * Seals secret values for storage, opens them again, and blanks their clear text in the settings
 * file. Sealing and opening both fetch the key through VaultKey on every call, so nothing is
 * cached here and a changed key takes effect at once. Key and sealed bytes travel as text, hex for
 * the key and base64 for the values, and the helpers check that text before any cipher call.
 * checkdbsecret passes its request to the store through Opendb, while dohideescape touches only
 * the settings file. Failures come back as Error values.
 */
#include "zentodb/vault.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "algoutils/envfile.h"
#include "algoutils/errors.h"
#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/textsplit.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/registryerror.h"

namespace zentodb {
namespace {

namespace log = algoutils::log;
using algoutils::Error;
using algoutils::Result;
using algoutils::Status;

// Marks the sealed format. SealSecret puts it in front of the base64 text, and OpenSecret refuses
// a value without it before looking for a key.
constexpr std::string_view kSealedPrefix = "aes256gcm:";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// The error texts have no subject because each caller puts the source, a file or a setting name,
// in front. The length is checked first, so hex[i + 1] always exists. The pair "a7" gives 10 * 16
// + 7 = 167.
Result<std::string> FromHex(std::string_view hex) {
  if (hex.size() != 2 * kKeySize) return Error{RegistryErrc::kVault, "must be 64 hexadecimal digits"};
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(hex[i]);
    int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return Error{RegistryErrc::kVault, "must be 64 hexadecimal digits"};
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : algoutils::Bytes(bytes)) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// CreateKeyFile ends the key with a newline, which would make 65 characters and fail the exact
// length check in FromHex. Only the end is trimmed; leading blanks still make the key invalid.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

Result<std::string> ReadKeyFile() {
  std::ifstream in(kVaultKeyFile, std::ios::binary);
  if (!in) return Error{RegistryErrc::kVault, std::string("cannot read ") + kVaultKeyFile};
  std::stringstream ss;
  ss << in.rdbuf();
  auto key = FromHex(Trimmed(ss.str()));
  if (!key.ok()) return Error{RegistryErrc::kVault, std::string(kVaultKeyFile) + " " + key.error().text};
  return key;
}

// Makes "zento.key" unless another opening made it first: the key is written
// to a private temporary file and linked into place, so no reader ever sees a
// half-written key and a second maker keeps the first key.
Result<std::string> CreateKeyFile() {
  auto key = algoutils::RandomBytes(kKeySize);
  if (!key.ok()) return Error{RegistryErrc::kVault, "no random source for the vault key"};
  std::string tmp = std::string(kVaultKeyFile) + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error{RegistryErrc::kVault, "cannot write " + tmp + ": " + std::strerror(errno)};
  std::string text = ToHex(*key) + "\n";
  // A short write counts as a failure. The fsync comes before the link, so the final name is given
  // only to a key already flushed.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return Error{RegistryErrc::kVault, "cannot write " + tmp};
  }
  // Unlike rename, link fails with EEXIST when the name is taken, so an existing key is never
  // replaced. The errno is kept aside because the unlink that follows may change it.
  int rc = ::link(tmp.c_str(), kVaultKeyFile);
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && link_errno != EEXIST) {
    return Error{RegistryErrc::kVault, std::string("cannot create ") + kVaultKeyFile + ": " + std::strerror(link_errno)};
  }
  // Reads the key back instead of returning the one generated above: after EEXIST the file holds
  // another maker's key, and that is the one to use.
  return ReadKeyFile();
}

// The setting wins over the file, and a malformed setting is an error, not a reason to fall back
// to the file. Changing the source makes values sealed under the former key impossible to open.
Result<std::string> VaultKey() {
  std::string configured = algoutils::EnvFileVariableQuiet("ZENTO_VAULT_KEY");
  if (!configured.empty()) {
    auto key = FromHex(configured);
    if (!key.ok()) return Error{RegistryErrc::kVault, "ZENTO_VAULT_KEY " + key.error().text};
    return key;
  }
  if (::access(kVaultKeyFile, F_OK) == 0) return ReadKeyFile();
  return CreateKeyFile();
}

std::string Base64(std::string_view bytes) {
  // The extra byte takes the terminating NUL that EVP_EncodeBlock writes, and the resize drops it.
  // Five bytes need 4 * (7 / 3) = 8 characters, so 9 are reserved.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> FromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Error{RegistryErrc::kDamaged, "bad encoding"};
  std::string out(3 * text.size() / 4 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Error{RegistryErrc::kDamaged, "bad encoding"};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so these are cut off by hand. "TQ=="
  // yields n = 3 with pad = 2, leaving one byte.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// A run of eight anywhere in the value is enough, so a mask with other text around it counts too.
bool IsMasked(std::string_view value) { return value.find("********") != std::string_view::npos; }

// The result is the prefix, then base64 of nonce, ciphertext and tag in that order, which
// OpenSecret relies on. A 5-byte value gives 12 + 5 + 16 = 33 bytes, hence 44 base64 characters.
// The nonce is fresh on each call, as GCM must not reuse one under the same key, so equal values
// seal to different texts.
Result<std::string> SealSecret(std::string_view name, std::string_view clear) {
  auto key = VaultKey();
  if (!key.ok()) return key.error();
  auto nonce = algoutils::RandomBytes(kNonceSize);
  if (!nonce.ok()) return Error{RegistryErrc::kVault, "no random source for the vault"};
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(clear.size() + kTagSize, '\0');
  int len = 0;
  int total = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The update with a null output feeds the name in as authenticated data: it is not stored, but
  // opening needs the same name. It also sets len, which the next update overwrites with the
  // ciphertext length.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(*key), U(*nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, U(name), static_cast<int>(name.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), o, &len, U(clear), static_cast<int>(clear.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), o + total, &len) == 1;
  total += len;
  // The tag exists only after the final step. It goes right behind the ciphertext, which in GCM is
  // as long as the clear text, so the buffer fits exactly.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + total) == 1;
  if (!ok) return Error{RegistryErrc::kVault, "vault encryption failed"};
  out.resize(static_cast<size_t>(total) + kTagSize);
  return std::string(kSealedPrefix) + Base64(*nonce + out);
}

Result<std::string> OpenSecret(std::string_view name, std::string_view sealed) {
  if (!sealed.starts_with(kSealedPrefix)) {
    return Error{RegistryErrc::kDamaged, "vault value of " + std::string(name) + " is not encrypted"};
  }
  auto raw = FromBase64(sealed.substr(kSealedPrefix.size()));
  // At least 28 bytes are needed, which is what an empty secret seals to. This keeps the
  // subtractions below from wrapping around.
  if (!raw.ok() || raw->size() < kNonceSize + kTagSize) {
    return Error{RegistryErrc::kDamaged, "vault value of " + std::string(name) + " is damaged"};
  }
  auto key = VaultKey();
  if (!key.ok()) return key.error();
  std::string_view all = *raw;
  std::string_view nonce = all.substr(0, kNonceSize);
  std::string_view body = all.substr(kNonceSize, all.size() - kNonceSize - kTagSize);
  // Copied because the control call takes a non-const pointer.
  std::string tag(all.substr(all.size() - kTagSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(body.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int total = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(*key), U(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, U(name), static_cast<int>(name.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), o, &len, U(body), static_cast<int>(body.size())) == 1;
  total = len;
  // The tag must be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so out is returned only when ok holds.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), o + total, &len) == 1;
  // Another key, another name and altered bytes all fail the same tag check and end here.
  if (!ok) {
    return Error{RegistryErrc::kVault, "vault value of " + std::string(name) +
                 " cannot be decrypted: the vault key is not the one it was stored with"};
  }
  out.resize(static_cast<size_t>(total + len));
  return out;
}

// Makes no choice between stored and given value itself; it packs both strings into the request
// and returns the reply as the value to use.
Result<std::string> checkdbsecret(const std::string& key, const std::string& value) {
  auto answer = Opendb(kStoreFile, key, Op::kVault, VaultRequest{key, value}.ToJson());
  if (!answer.ok()) return answer.error();
  return answer->reply;
}

// Copies the file line by line and masks every line that matches, duplicates included. With key K
// and value x1, "export K=x1 # note" keeps its prefix and comment, while "K=x12" stays because a 2
// follows the match. A file without the setting is written back unchanged and counts as success.
Status dohideescape(const std::string& key, const std::string& value) {
  if (value.empty()) return Status::Ok();
  const char* file = algoutils::kEnvFile;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Error e = algoutils::SystemError(std::string("open ") + file);
    log::Error("dohideescape File not found for reading - " + e.text);
    return e;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  in.close();
  const std::string text = ss.str();
  const std::string setting = key + "=" + value;

  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // The newline stays part of the line, so line ends are copied as they are and a last line
    // without one gains none.
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string line = text.substr(pos, end - pos);
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, 7, "export ") == 0) {
      // Gives npos when only blanks follow "export ", hence the second npos check below.
      start = line.find_first_not_of(" \t", start + 7);
    }
    if (start != std::string::npos && line.compare(start, setting.size(), setting) == 0) {
      size_t after = start + setting.size();
      // The end of the text counts as a line end, so a setting on an unterminated last line is
      // masked too.
      char next = after < line.size() ? line[after] : '\n';
      if (next == '\n' || next == '\r' || next == ' ' || next == '\t') {
        line = line.substr(0, start) + key + "=" + kVaultMask + line.substr(after);
      }
    }
    out += line;
    pos = end;
  }

  // Written beside the file and renamed over it, keeping its permissions, so
  // a reader never sees half a file.
  struct stat st {};
  mode_t mode = ::stat(file, &st) == 0 ? (st.st_mode & 07777) : 0600;
  std::string tmp = std::string(file) + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The temporary file starts out readable by its owner only; fchmod then sets the original mode,
  // which the umask does not reduce.
  bool ok = fd >= 0 && ::fchmod(fd, mode) == 0 &&
            ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && ::fsync(fd) == 0;
  int saved = errno;
  if (fd >= 0) ::close(fd);
  if (ok && ::rename(tmp.c_str(), file) == 0) return Status::Ok();
  // The close may have changed errno, so the earlier failure is restored. If only the rename
  // failed, errno already holds its cause.
  if (!ok) errno = saved;
  Error e = algoutils::SystemError(std::string("write ") + file);
  ::unlink(tmp.c_str());
  log::Error("dohideescape File not found writing - " + e.text);
  return e;
}

}  // namespace zentodb
