/*
 * Checks how EnvFileVariable finds a key in zento.env and how ParseEnvText splits such a text into
 * keys and values. The fixture tests write the file, look keys up and, where logging matters,
 * search a LogCapture for the lines. The table at the end calls the parser directly, with no file
 * involved.
 */
#include "algoutils/envfile.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace algoutils;
using testsupport::LogCapture;
using testsupport::WriteFile;

class EnvFileTest : public testsupport::WorkdirTest {};

TEST_F(EnvFileTest, ReadsKeysFromTheFileAndLogsThem) {
  WriteFile("zento.env", "# settings\nKAFKA_ROOT=/var/kafka\n\nexport ONPREM=1\nCOMPANYNAME=\"Acme Co\" \n");
  LogCapture cap;
  EXPECT_EQ(EnvFileVariable("KAFKA_ROOT"), "/var/kafka");
  EXPECT_EQ(EnvFileVariable("ONPREM"), "1");
  EXPECT_EQ(EnvFileVariable("COMPANYNAME"), "Acme Co");
  EXPECT_EQ(EnvFileVariable("MISSING_KEY"), "");
  EXPECT_TRUE(cap.Contains("INFO [EnvFileVariable - reading zento.env]"));
  EXPECT_TRUE(cap.Contains("[EnvFileVariable - reading zento.env for key=KAFKA_ROOT and value=/var/kafka]"));
}

TEST_F(EnvFileTest, CredentialValuesAreNeverPrinted) {
  WriteFile("zento.env", "CLOUD_PASSWORD=s3cret\nZENTO_VAULT_KEY=k3y\n");
  LogCapture cap;
  EXPECT_EQ(EnvFileVariable("CLOUD_PASSWORD"), "s3cret");
  EXPECT_EQ(EnvFileVariable("ZENTO_VAULT_KEY"), "k3y");
  // The bracket closes right after the key, so the line names what was read without its value.
  EXPECT_TRUE(cap.Contains("[EnvFileVariable - reading zento.env for key=CLOUD_PASSWORD]"));
  EXPECT_FALSE(cap.Contains("s3cret"));
  EXPECT_FALSE(cap.Contains("k3y"));
}

TEST_F(EnvFileTest, ProcessEnvironmentWins) {
  WriteFile("zento.env", "ZENTO_TEST_ENV_KEY=from-file\n");
  ::setenv("ZENTO_TEST_ENV_KEY", "from-process", 1);
  EXPECT_EQ(EnvFileVariable("ZENTO_TEST_ENV_KEY"), "from-process");
  ::unsetenv("ZENTO_TEST_ENV_KEY");
  EXPECT_EQ(EnvFileVariable("ZENTO_TEST_ENV_KEY"), "from-file");
}

TEST_F(EnvFileTest, ChangesToTheFileAreSeen) {
  WriteFile("zento.env", "BATCHTHREADS=1\n");
  EXPECT_EQ(EnvFileVariable("BATCHTHREADS"), "1");
  // No reload is asked for between the lookups, so a value remembered from the first read would
  // still give 1 here.
  WriteFile("zento.env", "BATCHTHREADS=4\nX=y\n");
  EXPECT_EQ(EnvFileVariable("BATCHTHREADS"), "4");
}

TEST_F(EnvFileTest, MissingOrMalformedFileGivesEmptyValuesAndAnError) {
  ::setenv("ZENTO_TEST_ENV_KEY", "set", 1);
  {
    LogCapture cap;
    // The process has this key set, yet the answer is empty: without a readable file the
    // environment does not stand in.
    EXPECT_EQ(EnvFileVariable("ZENTO_TEST_ENV_KEY"), "");
    EXPECT_TRUE(cap.Contains("ERROR [EnvFileVariable - open zento.env"));
  }
  WriteFile("zento.env", "GOOD=1\nthis line has no equals sign\n");
  {
    LogCapture cap;
    // One bad line voids the whole file, even a good key on the line before it.
    EXPECT_EQ(EnvFileVariable("GOOD"), "");
    EXPECT_TRUE(cap.Contains("ERROR [EnvFileVariable - unexpected line 2"));
  }
  ::unsetenv("ZENTO_TEST_ENV_KEY");
}

TEST(EnvParse, Table) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  } cases[] = {
      {"A=1", "A", "1"},
      {"A = 1 ", "A", "1"},
      {"A='x y' ", "A", "x y"},
      {"A=x # note", "A", "x"},
      {"A=x#y", "A", "x#y"},
      {"A=", "A", ""},
      {"A=a=b", "A", "a=b"},
      {"A=1\r\n", "A", "1"},
      {"A=1\nA=2", "A", "1"},
  };
  // A # starts a note after a blank but not inside x#y, the first equals sign splits a=b off
  // whole, and the first of two equal keys wins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseEnvText(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(parsed->at(c.key), c.value);
  }
  for (const char* bad : {"novalue", "=1", "A=\"open", "BAD KEY=1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseEnvText(bad).ok());
  }
}

}  // namespace
