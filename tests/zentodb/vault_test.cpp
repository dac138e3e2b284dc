// The credential vault: operation 30, checkdbsecret and dohideescape.
#include "registry_fixture.h"
#include "zentodb/vault.h"

namespace zentodbtest {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// The tests compare zento.env with this text exactly and also pass it back as the file value of a
// later start, so it must equal what dohideescape writes.
constexpr const char* kMask = "********************";

class VaultTest : public RegistryTest {
 protected:
  // What start-up does for one credential key.
  std::string Start(const std::string& key, const std::string& file_value) {
    // The lookup comes first because hiding needs the clear value it returns. On a masked start
    // that value is no longer in the file, so hiding changes nothing.
    auto v = zentodb::checkdbsecret(key, file_value);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().text);
    // A failed EXPECT_TRUE does not leave the function, so this return keeps *v from being read on
    // an error.
    if (!v.ok()) return "<error>";
    EXPECT_TRUE(zentodb::dohideescape(key, *v).ok());
    return *v;
  }
  // Searches the raw bytes of the store, so a value kept as clear text would be found.
  bool StoreContains(const std::string& text) {
    return ReadFile("zento.db").find(text) != std::string::npos;
  }
};

TEST_F(VaultTest, ClearThenMaskThenNewClearValue) {
  WriteFile("zento.env", "A=1\nCLOUD_PASSWORD=s3cret-value\nB=2\n");
  EXPECT_EQ(Start("CLOUD_PASSWORD", "s3cret-value"), "s3cret-value");
  EXPECT_EQ(ReadFile("zento.env"), std::string("A=1\nCLOUD_PASSWORD=") + kMask + "\nB=2\n");
  EXPECT_FALSE(StoreContains("s3cret-value"));
  // No ZENTO_VAULT_KEY is set here, so a key file is made, open to its owner alone.
  EXPECT_EQ(testsupport::FileMode("zento.key"), 0600u);

  // Next start: the file shows the mask, the vault answers, the file stays.
  const std::string masked = ReadFile("zento.env");
  EXPECT_EQ(Start("CLOUD_PASSWORD", kMask), "s3cret-value");
  EXPECT_EQ(ReadFile("zento.env"), masked);

  // The operator writes a new clear value over the mask.
  WriteFile("zento.env", "A=1\nCLOUD_PASSWORD=n3w-value\nB=2\n");
  EXPECT_EQ(Start("CLOUD_PASSWORD", "n3w-value"), "n3w-value");
  EXPECT_EQ(ReadFile("zento.env"), masked);
  // Only the mask is passed in, so this answer shows that the new value replaced the stored one.
  EXPECT_EQ(Start("CLOUD_PASSWORD", kMask), "n3w-value");
  EXPECT_FALSE(StoreContains("n3w-value"));
}

TEST_F(VaultTest, MaskWithoutEntryIsAnErrorAndStoresNothing) {
  auto v = zentodb::checkdbsecret("MYSQLPASS", kMask);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().text.find("MYSQLPASS"), std::string::npos);
  EXPECT_EQ(Call("MYSQLPASS", 30, "not an object"), "");  // nothing was kept
}

TEST_F(VaultTest, StoreUnavailable) {
  WriteFile("zento.db", std::string(9000, 'x'));
  WriteFile("zento.env", "SMTP_PASSWORD=pw\n");
  auto v = zentodb::checkdbsecret("SMTP_PASSWORD", "pw");
  // The value given was clear, so the error comes from the unusable store and not from a missing
  // entry.
  EXPECT_FALSE(v.ok());
  EXPECT_EQ(ReadFile("zento.env"), "SMTP_PASSWORD=pw\n");  // nothing masked
}

TEST_F(VaultTest, EightAsterisksCountAsMaskedWhenAnEntryExists) {
  // The file must exist, even empty, or the dohideescape call in Start would fail.
  WriteFile("zento.env", "");
  Start("SERVICE_PASSWORD", "first");
  EXPECT_EQ(Start("SERVICE_PASSWORD", "ab********cd"), "first");
}

TEST_F(VaultTest, AbsentRequestObjectOnlyReads) {
  WriteFile("zento.env", "");
  EXPECT_EQ(Call("CLOUD_USERNAME", 30, ""), "");
  Start("CLOUD_USERNAME", "user1");
  EXPECT_EQ(Call("CLOUD_USERNAME", 30, "[]"), "user1");
  // An object without Value is no absent object: it keeps the empty text.
  EXPECT_EQ(Call("CLOUD_USERNAME", 30, "{}"), "");
  // A second plain read shows that "{}" overwrote user1 in the store and did not merely answer
  // with empty text.
  EXPECT_EQ(Call("CLOUD_USERNAME", 30, ""), "");
}

TEST_F(VaultTest, ConfiguredKeyAndWrongKey) {
  const std::string key_a(64, 'a');
  WriteFile("zento.env", "ZENTO_VAULT_KEY=" + key_a + "\n");
  EXPECT_EQ(Start("MYSQLPASS", "pw"), "pw");
  EXPECT_FALSE(std::filesystem::exists("zento.key"));
  EXPECT_EQ(Start("MYSQLPASS", kMask), "pw");

  // The entry sealed under key_a is still stored, so this lookup finds it but cannot open it with
  // the other key.
  WriteFile("zento.env", "ZENTO_VAULT_KEY=" + std::string(64, 'b') + "\n");
  auto wrong = zentodb::checkdbsecret("MYSQLPASS", kMask);
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().text.find("cannot be decrypted"), std::string::npos);

  WriteFile("zento.env", "ZENTO_VAULT_KEY=short\n");
  // A clear value needs no existing entry, so the failure here comes from the key setting.
  EXPECT_FALSE(zentodb::checkdbsecret("MYSQLPASS", "pw").ok());
}

TEST_F(VaultTest, SealedValueIsBoundToItsName) {
  auto sealed = zentodb::SealSecret("A", "value");
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(zentodb::OpenSecret("A", *sealed).ok());
  EXPECT_FALSE(zentodb::OpenSecret("B", *sealed).ok());
  // One text has the prefix with only four characters after it, the next has no prefix. Both must
  // give errors, not come back as values.
  EXPECT_FALSE(zentodb::OpenSecret("A", "aes256gcm:AAAA").ok());
  EXPECT_FALSE(zentodb::OpenSecret("A", "clear").ok());
}

TEST_F(VaultTest, HideReplacesOnlyWholeSettings) {
  struct Case {
    std::string before;
    std::string value;
    std::string after;
  };
  const std::string m = kMask;
  const std::vector<Case> cases = {
      {"K=v\n", "v", "K=" + m + "\n"},
      {"K=v", "v", "K=" + m},
      {"  export K=v # note\r\n", "v", "  export K=" + m + " # note\r\n"},
      {"XK=v\nK=vv\n", "v", "XK=v\nK=vv\n"},  // other keys, longer values
      {"K=\"v\"\n", "v", "K=\"v\"\n"},          // quoted values stay
      {"K=v\n", "", "K=v\n"},                   // empty value: file unchanged
  };
  for (const auto& c : cases) {
    WriteFile("zento.env", c.before);
    // Success is expected even when nothing matches, so only the file comparison below tells
    // whether a setting was replaced.
    EXPECT_TRUE(zentodb::dohideescape("K", c.value).ok()) << c.before;
    EXPECT_EQ(ReadFile("zento.env"), c.after) << c.before;
  }
}

TEST_F(VaultTest, HideWithoutFileIsAnError) {
  // The capture has to exist before the call to catch the line it logs.
  testsupport::LogCapture logs;
  EXPECT_FALSE(zentodb::dohideescape("K", "v").ok());
  EXPECT_TRUE(logs.Contains("dohideescape File not found for reading - "));
}

TEST_F(VaultTest, HideKeepsTheFileMode) {
  WriteFile("zento.env", "K=v\n");
  ::chmod("zento.env", 0600);
  EXPECT_TRUE(zentodb::dohideescape("K", "v").ok());
  EXPECT_EQ(testsupport::FileMode("zento.env"), 0600u);
}

}  // namespace
}  // namespace zentodbtest
