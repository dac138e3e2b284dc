/*
 * Reads test service settings from the environment on each call; an unset variable counts as an
 * empty string or "no".
 */
#include "support/services.h"

#include <cstdlib>

namespace testsupport {

std::string ServiceAddress(const char* variable) {
  const char* v = std::getenv(variable);
  return v != nullptr ? std::string(v) : std::string();
}

bool ServicesRequired() {
  const char* require = std::getenv("ZENTO_REQUIRE_SERVICES");
  return require != nullptr && std::string(require) == "1";
}

}  // namespace testsupport
