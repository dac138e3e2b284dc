#pragma once
// The credential vault: secret settings move from "zento.env" into the
// registry store at start-up, and the file then shows twenty asterisks. Stored
// values are encrypted with AES-256-GCM under a key kept outside the store:
// the setting ZENTO_VAULT_KEY (64 hexadecimal digits) when given, else the
// file "zento.key" (mode 0600), made on first use.
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace zentodb {

inline constexpr const char* kVaultMask = "********************";
inline constexpr const char* kVaultKeyFile = "zento.key";

// True when the value contains eight asterisks in a row.
bool IsMasked(std::string_view value);

// The value to use for a credential key: the vault's value when the file shows
// the mask, else the given value, which the vault then keeps. Errors: the
// store or the vault key is unavailable, the stored value cannot be
// decrypted, or the file shows the mask while the vault holds no value.
algoutils::Result<std::string> checkdbsecret(const std::string& key, const std::string& value);

// Replaces the key's clear value in "zento.env" by the mask. Only whole
// settings are replaced: a line holding exactly key=value (after optional
// blanks or "export "), the value ending the line or followed by blanks or a
// comment. An empty value leaves the file alone.
algoutils::Status dohideescape(const std::string& key, const std::string& value);

// Encryption of one stored value; the bucket name is bound to the ciphertext.
algoutils::Result<std::string> SealSecret(std::string_view name, std::string_view clear);
algoutils::Result<std::string> OpenSecret(std::string_view name, std::string_view sealed);

}  // namespace zentodb
