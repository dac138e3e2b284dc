#pragma once
// Random bytes from the operating system's cryptographic source, and the
// identifier text built from them ("KJW-" + characters of the 63-character
// alphabet, each one random byte modulo 63).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace algoutils {

inline constexpr std::string_view kIdentifierAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";

Result<std::string> RandomBytes(size_t n);

// n alphabet characters; empty when the random source fails.
std::string RandomAlphabetText(size_t n);

// "KJW-" + n alphabet characters; empty when the random source fails.
std::string RandomIdentifier(size_t n);
// `count` such identifiers from one draw of the source (one system call
// instead of one each); all empty when the source fails.
std::vector<std::string> RandomIdentifiers(size_t n, size_t count);

// Tests replace the byte source to make a failure or a fixed sequence.
using RandomByteSource = std::function<Result<std::string>(size_t n)>;
void SetRandomByteSource(RandomByteSource source);  // nullptr restores the system

}  // namespace algoutils
