// The encoding of one registry record, and damaged records in a store.
#include <lmdb.h>

#include "registry_fixture.h"

namespace zentodbtest {
namespace {

// The explicit lengths 7 and 3 matter: without them each std::string would stop at its first NUL,
// leaving "nul" and "v". The 70000-byte value is more than 16 bits can count (65535), so a length
// cut to two bytes would show here.
TEST(BucketEncoding, RoundTripKeepsEveryByte) {
  zentodb::Bucket b;
  b["empty"] = "";
  b[std::string("nul\0key", 7)] = std::string("v\0\xff", 3);
  b["long"] = std::string(70000, 'x');
  auto encoded = zentodb::EncodeBucket(b);
  auto decoded = zentodb::DecodeBucket(encoded);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, b);
  // The view reads the encoded bytes in place, so `encoded` must outlive it.
  auto view = zentodb::BucketView::Over(encoded);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->Find("empty"), std::optional<std::string_view>(""));  // present, empty
  EXPECT_FALSE(view->Find("absent").has_value());
  EXPECT_EQ(view->Find("long")->size(), 70000u);
}

TEST(BucketEncoding, DamagedBytesAreAnError) {
  zentodb::Bucket b{{"Isactive", "1"}, {"Producerid", "p"}};
  const std::string good = zentodb::EncodeBucket(b);
  // In order: nothing, a lone byte, a record short of its last byte, one with bytes left over, a
  // short run of high bytes, and a good record whose first byte is changed. Leftover bytes count
  // as damage too.
  const std::vector<std::string> damaged = {
      "", "x", good.substr(0, good.size() - 1), good + "extra", std::string("\x01\xff\xff\xff", 4),
      std::string("\x02", 1) + good.substr(1),
  };
  for (const auto& d : damaged) {
    EXPECT_FALSE(zentodb::DecodeBucket(d).ok()) << d.size();
    EXPECT_FALSE(zentodb::BucketView::Over(d).ok()) << d.size();
  }
}

// Records written by this code never repeat a key; a damaged one that does
// reads the same through the copy and through the in-place view.
TEST(BucketEncoding, RepeatedKeyReadsTheSameBothWays) {
  // The literal is split before each "a" because a hex escape takes in every hex digit that
  // follows: "\x01a" would be one escape, not two characters.
  const std::string bytes("\x01\x02\x01" "a\x01x\x01" "a\x01y", 10);
  auto decoded = zentodb::DecodeBucket(bytes);
  auto view = zentodb::BucketView::Over(bytes);
  ASSERT_TRUE(decoded.ok());
  ASSERT_TRUE(view.ok());
  // Only agreement is required; the test does not fix whether x or y wins.
  EXPECT_EQ(zentodb::Value(*decoded, "a"), zentodb::Value(*view, "a"));
}

using DamagedStoreTest = RegistryTest;

TEST_F(DamagedStoreTest, DamagedRecordIsAnErrorAndOthersStillWork) {
  std::string id = NewTopic("good");
  {
    // Writes through LMDB directly, so the value skips the record encoding. MDB_NOSUBDIR makes the
    // path the data file itself, and MDB_NOLOCK turns off LMDB's locking, so nothing else may use
    // the store during this block.
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    ASSERT_EQ(mdb_env_open(env, "zento.db", MDB_NOSUBDIR | MDB_NOLOCK, 0600), 0);
    MDB_txn* txn = nullptr;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    MDB_dbi dbi;
    ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &dbi), 0);
    std::string name = "TopicId-bad";
    std::string value = "not a record";
    MDB_val k{name.size(), name.data()};
    MDB_val v{value.size(), value.data()};
    ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    mdb_env_close(env);
  }
  auto bad = zentodb::Opendb("zento.db", "TopicId-bad", 13, "{}");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text.find("damaged"), std::string::npos);
  EXPECT_FALSE(zentodb::Opendb("zento.db", "", 81, "").ok());  // a walk meets it
  EXPECT_EQ(Call("TopicId-good", 13, zentodb::ProducerCheck{id}.ToJson()), "OK");
  Call("TopicId-bad", 999);  // deleting it needs no decoding
  // The same count failed while the bad record was there; now it finds just TopicId-good.
  EXPECT_EQ(Call("", 81), "1,0.0");
}

// LMDB takes a zero-length file as a new environment, so a lookup answers NOBUCKET rather than
// failing, and a topic can then be created.
TEST_F(DamagedStoreTest, EmptyFileBecomesAStore) {
  testsupport::WriteFile("zento.db", "");
  EXPECT_EQ(Call("TopicId-x", 13, "{}"), "NOBUCKET");
  EXPECT_FALSE(NewTopic("x").empty());
}

}  // namespace
}  // namespace zentodbtest
