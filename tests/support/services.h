#pragma once
// Addresses of the real services the tests use, started by scripts/test.sh and
// handed over in the environment. When ZENTO_REQUIRE_SERVICES is "1" (the test
// command sets it) a missing service fails the test instead of skipping it.
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The variable's value or "".
std::string ServiceAddress(const char* variable);
bool ServicesRequired();

}  // namespace testsupport

// Use in a fixture's SetUp: sets `target` to the variable or leaves the test.
// Variables: ZENTO_TEST_KAFKA (plain bootstrap), and those the scripts add.
#define ZENTO_NEED_SERVICE(target, variable)                                    \
  target = ::testsupport::ServiceAddress(variable);                             \
  if (target.empty()) {                                                         \
    if (::testsupport::ServicesRequired()) {                                    \
      FAIL() << variable << " is not set; the test services did not start";     \
    } else {                                                                    \
      GTEST_SKIP() << "needs " << variable << " (run scripts/test.sh)";         \
    }                                                                           \
  }

// Use at the top of a test body: binds `name` to the variable or leaves the test.
#define ZENTO_REQUIRE_SERVICE(name, variable) \
  std::string name;                           \
  ZENTO_NEED_SERVICE(name, variable)
