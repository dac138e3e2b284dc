#pragma once
// The codes of registry failures (see algoutils/result.h).
#include <system_error>

namespace zentodb {

enum class RegistryErrc {
  kUnavailable = 1,  // the store cannot be opened or locked, or is not a store
  kStoreFailed,      // a read or write transaction failed
  kRefused,          // a write the store refuses (no bucket name, a name past the key limit)
  kDamaged,          // a stored record or vault value that cannot be read back
  kVault,            // the vault's key or cipher cannot be used, or it lacks a value
  kExists,           // registering a record that is already there
};

std::error_code make_error_code(RegistryErrc e);

}  // namespace zentodb

template <>
struct std::is_error_code_enum<zentodb::RegistryErrc> : std::true_type {};
