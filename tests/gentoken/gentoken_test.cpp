/*
 * Checks how identifiers and role tokens are made from random bytes and how a presented token is
 * matched against admin.tok and user.tok. Byte sources put in by a test make the draws predictable
 * or make them fail, so that exact texts and error results can be compared. The token tests use
 * relative file names in the working directory, so writing a file, or leaving it out, sets up what
 * Checkzentotoken finds.
 */
#include "gentoken/gentoken.h"

#include <gtest/gtest.h>

#include <set>

#include "algoutils/random.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace gentoken;
using testsupport::FileMode;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::WriteFile;

class GentokenTest : public testsupport::WorkdirTest {
 protected:
  // Runs even when an ASSERT ended the test early, so a byte source set by one test cannot feed
  // the next one.
  void TearDown() override {
    algoutils::SetRandomByteSource(nullptr);
    WorkdirTest::TearDown();
  }
};

TEST_F(GentokenTest, IdentifiersHaveThePrefixLengthAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = GenerateRandomStringConsumer(30);
    ASSERT_EQ(id.size(), 34u);
    ASSERT_EQ(id.substr(0, 4), "KJW-");
    for (char c : id.substr(4)) ASSERT_NE(algoutils::kIdentifierAlphabet.find(c), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(GentokenTest, EachByteIsTakenModulo63) {
  algoutils::SetRandomByteSource([](size_t n) -> algoutils::Result<std::string> {
    // The explicit length keeps the leading zero byte, which would end a plain C string at once.
    return std::string("\x00\x3e\x3f\xff", n);
  });
  // 0 -> '0', 62 -> '-', 63 -> '0', 255 % 63 = 3 -> '3'
  EXPECT_EQ(GenerateRandomStringConsumer(4), "KJW-0-03");
  // A batch cuts one draw into consecutive identifiers.
  algoutils::SetRandomByteSource([](size_t n) -> algoutils::Result<std::string> {
    EXPECT_EQ(n, 6u);
    return std::string("\x00\x01\x3e\x3f\x40\xff", 6);
  });
  // Two bytes make each identifier: 3e 3f gives 62 and 0, hence "-0", and 40 ff gives 64 % 63 = 1
  // and 255 % 63 = 3, hence "13".
  EXPECT_EQ(GenerateRandomStringsConsumer(2, 3), (std::vector<std::string>{"KJW-01", "KJW--0", "KJW-13"}));
}

TEST_F(GentokenTest, RandomSourceFailureGivesEmptyTextsAndNoFile) {
  algoutils::SetRandomByteSource(
      [](size_t) -> algoutils::Result<std::string> { return algoutils::Error{std::make_error_code(std::errc::io_error), "no entropy"}; });
  EXPECT_EQ(GenerateRandomStringConsumer(30), "");
  // A failed draw still yields as many entries as were asked for, each empty.
  EXPECT_EQ(GenerateRandomStringsConsumer(30, 2), (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(GenerateRandomString(60, "admin").ok());
  EXPECT_FALSE(std::filesystem::exists("admin.tok"));
}

TEST_F(GentokenTest, MakeTokensWritesPrivateFiles) {
  LogCapture cap;
  auto admin = GenerateRandomString(60, "admin");
  auto user = GenerateRandomString(60, "user");
  ASSERT_TRUE(admin.ok());
  ASSERT_TRUE(user.ok());
  // Here 60 is the whole length, while GenerateRandomStringConsumer puts its prefix on top of the
  // length it is given.
  EXPECT_EQ(admin->size(), 60u);
  EXPECT_EQ(ReadFile("admin.tok"), *admin);
  EXPECT_EQ(ReadFile("user.tok"), *user);
  EXPECT_EQ(FileMode("admin.tok"), 0600u);
  EXPECT_EQ(FileMode("user.tok"), 0600u);
  EXPECT_TRUE(cap.Contains("Token file admin.tok created"));
  // A second run replaces both tokens; the old ones stop working.
  auto admin2 = GenerateRandomString(60, "admin");
  ASSERT_TRUE(admin2.ok());
  EXPECT_EQ(Checkzentotoken(*admin), "");
  EXPECT_EQ(Checkzentotoken(*admin2), "admin");
}

TEST_F(GentokenTest, CheckTokenRoles) {
  WriteFile("admin.tok", "admin-secret");
  WriteFile("user.tok", "user-secret");
  struct Case {
    std::string token;
    // An empty role means no match; the near misses, one character short or with a line end added,
    // show that the whole text must agree.
    const char* role;
  } cases[] = {{"admin-secret", "admin"}, {"user-secret", "user"}, {"", ""},
               {"admin-secre", ""},       {"admin-secret\n", ""},  {"other", ""}};
  for (const auto& c : cases) EXPECT_EQ(Checkzentotoken(c.token), c.role) << c.token;
}

TEST_F(GentokenTest, CheckTokenLogLinesDependOnWhichFilesExist) {
  {
    LogCapture cap;  // neither file
    EXPECT_EQ(Checkzentotoken("x"), "");
    EXPECT_TRUE(cap.Contains("ERROR [Checkzentotoken invalid user token]"));
  }
  WriteFile("user.tok", "u");
  {
    LogCapture cap;  // only user.tok: no line
    EXPECT_EQ(Checkzentotoken("u"), "user");
    EXPECT_EQ(Checkzentotoken("x"), "");
    EXPECT_EQ(cap.Count("ERROR"), 0u);
  }
  WriteFile("admin.tok", "a");
  {
    LogCapture cap;
    EXPECT_EQ(Checkzentotoken("x"), "");
    EXPECT_TRUE(cap.Contains("ERROR [Checkzentotoken invalid admin token]"));
  }
}

// An empty admin.tok must not accept an empty token, and a line end stored in a file counts as
// part of the token.
TEST_F(GentokenTest, EmptyFilesAndLineEndsNeverMatchLoosely) {
  WriteFile("admin.tok", "");
  WriteFile("user.tok", "tok\n");
  EXPECT_EQ(Checkzentotoken(""), "");
  EXPECT_EQ(Checkzentotoken("tok"), "");
  EXPECT_EQ(Checkzentotoken("tok\n"), "user");
}

}  // namespace
