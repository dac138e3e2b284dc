#pragma once
// Access tokens and identifiers. Tokens sit in "admin.tok" and "user.tok" in
// the working folder and are read anew on every check.
#include <string>
#include <vector>
#include <string_view>

#include "algoutils/result.h"

namespace gentoken {

inline constexpr const char* kAdminTokenFile = "admin.tok";
inline constexpr const char* kUserTokenFile = "user.tok";

algoutils::Result<std::string> GenerateRandomBytes(size_t n);

// Makes a token of n characters and writes it as the whole content of
// "admin.tok" (kind "admin") or "user.tok" (any other kind), mode 0600.
// Returns the token, or an error when the source or the file write failed.
algoutils::Result<std::string> GenerateRandomString(size_t n, std::string_view kind);

// "KJW-" + n identifier characters; empty when the random source fails.
std::string GenerateRandomStringConsumer(size_t n);
// `count` of them from one draw of random bytes (all empty when it fails).
std::vector<std::string> GenerateRandomStringsConsumer(size_t n, size_t count);

// "admin", "user" or "" (no access). Constant-time comparison; an empty token
// or an empty token file never matches.
std::string Checkzentotoken(std::string_view token);
// The same role, checked without a log line: for the front, which asks it of
// every request before its handler does.
std::string ZentotokenRole(std::string_view token);
// 16 hex digits of the token's SHA-256: names the token's holder (its share
// of the service's budgets) without keeping the token.
std::string TokenDigest(std::string_view token);

}  // namespace gentoken
