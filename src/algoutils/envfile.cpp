/*
 * Looks settings up by key, in the process environment and in the parsed env file. Each lookup
 * goes through LoadFile, which stats the file and parses it again only if its identity, size or
 * modification time has changed; the single cache is shared by all threads under its mutex.
 * Lookups work on a copy of the map, so they search it without the lock. EnvFileVariable and its
 * quiet form both turn a failure into an empty string.
 */
#include "algoutils/envfile.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "algoutils/logline.h"

namespace algoutils {
namespace {

constexpr std::array<std::string_view, 10> kCredentialKeys = {
    "SSL_CLIENT_CERT_FILE", "SSL_CLIENT_KEY_FILE", "SSL_SERVER_CERT_FILE", "CLOUD_USERNAME",
    "CLOUD_PASSWORD",       "MYSQLPASS",           "SMTP_USERNAME",        "SMTP_PASSWORD",
    "SERVICE_USERNAME",     "SERVICE_PASSWORD"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ValidKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The parsed file, kept while its identity and modification time stay the same.
struct Cache {
  std::mutex mutex;
  bool valid = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  // Holds a parse error as well as a map, so a malformed file is not parsed again until it
  // changes.
  Result<std::map<std::string, std::string>> parsed = Error{std::make_error_code(std::errc::no_such_file_or_directory), "not loaded"};
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

Result<std::map<std::string, std::string>> LoadFile() {
  Cache& cache = TheCache();
  // Held to the end of the function, so the returned copy is finished before another thread can
  // replace the cached map.
  std::lock_guard<std::mutex> lock(cache.mutex);
  struct stat st {};
  if (::stat(kEnvFile, &st) != 0) {
    cache.valid = false;
    return Error{std::make_error_code(std::errc::no_such_file_or_directory),
                 std::string("open ") + kEnvFile + ": no such file or directory"};
  }
  if (cache.valid && st.st_dev == cache.dev && st.st_ino == cache.ino && st.st_size == cache.size &&
      st.st_mtim.tv_sec == cache.mtime.tv_sec && st.st_mtim.tv_nsec == cache.mtime.tv_nsec) {
    return cache.parsed;
  }
  std::ifstream in(kEnvFile, std::ios::binary);
  if (!in) {
    cache.valid = false;
    return Error{std::make_error_code(std::errc::permission_denied),
                 std::string("open ") + kEnvFile + ": permission denied"};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  cache.parsed = ParseEnvText(ss.str());
  cache.valid = true;
  // These come from the stat made before the read; a change made in between shows as a difference
  // at the next lookup and causes a reload.
  cache.dev = st.st_dev;
  cache.ino = st.st_ino;
  cache.size = st.st_size;
  cache.mtime = st.st_mtim;
  return cache.parsed;
}

Result<std::string> Lookup(std::string_view key) {
  // The file comes first: if it cannot be loaded, the lookup fails even for a key that the
  // environment holds.
  auto file = LoadFile();
  if (!file.ok()) return file.error();
  std::string k(key);
  // A variable set to an empty text still counts and hides the file's value.
  if (const char* v = std::getenv(k.c_str())) return std::string(v);
  auto it = file->find(k);
  // An unknown key is no error; it reads like one with an empty value.
  if (it == file->end()) return std::string();
  return it->second;
}

}  // namespace

bool IsCredentialKey(std::string_view key) {
  for (auto k : kCredentialKeys) {
    if (k == key) return true;
  }
  return false;
}

Result<std::map<std::string, std::string>> ParseEnvText(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t lineno = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a newline nl is npos, and substr takes the rest as the last line.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineno;
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = Trim(line.substr(7));
    // The first "=" splits, so "A=b=c" gives the value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      // The parse errors give the line's number and never its text, which could hold a secret and
      // would reach the log.
      return Error{std::make_error_code(std::errc::invalid_argument),
                   "unexpected line " + std::to_string(lineno) + " in " + kEnvFile +
                   ": expected KEY=VALUE"};
    }
    std::string_view key = Trim(line.substr(0, eq));
    if (!ValidKey(key)) {
      return Error{std::make_error_code(std::errc::invalid_argument),
                   "invalid key on line " + std::to_string(lineno) + " in " + kEnvFile};
    }
    std::string_view value = Trim(line.substr(eq + 1));
    std::string v;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      char q = value.front();
      // There are no escapes: the next quote of the same kind ends the value, and what follows it
      // is ignored.
      size_t end = value.find(q, 1);
      if (end == std::string_view::npos) {
        return Error{std::make_error_code(std::errc::invalid_argument),
                     "unterminated quote on line " + std::to_string(lineno) + " in " + kEnvFile};
      }
      v.assign(value.substr(1, end - 1));
    } else {
      // An unquoted value ends at " #" (a trailing comment).
      size_t hash = value.find(" #");
      // "a#b #c" gives "a#b", since a "#" with no blank before it belongs to the value.
      v.assign(Trim(value.substr(0, hash)));
    }
    out.emplace(std::string(key), std::move(v));  // the first line of a key wins
  }
  return out;
}

std::string EnvFileVariable(std::string_view key) {
  log::InfoAlways("EnvFileVariable - reading zento.env");
  auto value = Lookup(key);
  if (!value.ok()) {
    log::Error("EnvFileVariable - " + value.error().text);
    return {};
  }
  // The vault key is as secret as the credentials it protects.
  if (IsCredentialKey(key) || key == "ZENTO_VAULT_KEY") {
    log::InfoAlways("EnvFileVariable - reading zento.env for key=" + std::string(key));
  } else {
    log::InfoAlways("EnvFileVariable - reading zento.env for key=" + std::string(key) +
                    " and value=" + *value);
  }
  return std::move(value).value();
}

std::string EnvFileVariableQuiet(std::string_view key) {
  auto value = Lookup(key);
  return value.ok() ? std::move(value).value() : std::string();
}

}  // namespace algoutils
