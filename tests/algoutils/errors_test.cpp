// Error codes: each domain keeps its own codes apart from the others', and
// operating-system failures keep errno.
#include "algoutils/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {
using namespace algoutils;

TEST(Errors, CodesOfDifferentDomainsNeverMatch) {
  // Both enums start at 1.
  const Error bad{BadRequestErrc::kMalformedForm, "x"};
  EXPECT_EQ(bad.code, BadRequestErrc::kMalformedForm);
  EXPECT_NE(bad.code, PeerErrc::kNotConfigured);
  EXPECT_NE(bad.code, std::error_code(1, std::generic_category()));
  EXPECT_TRUE(bad.code);  // a failure code is never the "no error" value
  EXPECT_EQ(std::error_code(PeerErrc::kUnreadable).message(), "the peer's answer cannot be read");
  EXPECT_EQ(std::error_code(BadRequestErrc::kInvalidValue).message(), "invalid value");
}

TEST(Errors, SystemErrorKeepsErrnoAndNamesTheStep) {
  const Error e = SystemError("open zento.db", ENOENT);
  EXPECT_EQ(e.code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(e.text, "open zento.db: No such file or directory");
}

TEST(Errors, StatusAndResultCarryTheWholeError) {
  Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok.error().code);
  Status failed = Error{PeerErrc::kNoAnswer, "timed out"};
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, PeerErrc::kNoAnswer);
  Result<int> r = failed.error();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "timed out");
}

}  // namespace
