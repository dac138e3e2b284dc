#pragma once
// The one configuration reader. "zento.env" (KEY=VALUE lines) is parsed into an
// in-memory map under a lock, re-read when the file changes; the process
// environment wins over the file. Nothing here calls setenv: the environment is
// only read, so readers on many threads cannot race with a writer.
#include <map>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace algoutils {

inline constexpr const char* kEnvFile = "zento.env";
inline constexpr const char* kEnvBackupFile = "zento.env.bak";

// The ten keys whose values pass through the credential vault and are never
// printed by the reader.
bool IsCredentialKey(std::string_view key);

// Parses the text of an environment file. Accepts blank lines, "#" comments,
// an optional "export " prefix and values in single or double quotes.
Result<std::map<std::string, std::string>> ParseEnvText(std::string_view text);

// Reads the key: process environment first, then "zento.env" in the working
// folder. A missing or malformed file logs an ERROR and yields "" for every key.
std::string EnvFileVariable(std::string_view key);

// The same without any log line; for code that reads settings in a loop.
std::string EnvFileVariableQuiet(std::string_view key);

}  // namespace algoutils
