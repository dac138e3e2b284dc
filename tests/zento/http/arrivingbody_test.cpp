// A request body's memory as its bytes arrive: taken with them (never the
// announced length at once), counted before it is taken, and a refusal ends
// the body instead of throwing.
#include "zento/http/arrivingbody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <string>

namespace {

using zento::http::detail::ArrivingBody;
using zento::http::detail::BodyMemory;

// Counts what the body holds; refuses past `limit`. Every Take must come
// before the memory it counts exists: the body's capacity never passes the
// count.
class Counted : public BodyMemory {
 public:
  explicit Counted(uint64_t limit) : limit_(limit) {}
  bool Take(uint64_t bytes) override {
    if (held + bytes > limit_) return false;
    held += bytes;
    highest = std::max(highest, held);
    return true;
  }
  void Give(uint64_t bytes) override { held -= bytes; }
  uint64_t held = 0;
  uint64_t highest = 0;

 private:
  uint64_t limit_;
};

struct Fed {
  boost::beast::http::request_parser<ArrivingBody> parser;
  boost::system::error_code ec;
  explicit Fed(BodyMemory& memory, const std::string& head) {
    parser.body_limit(uint64_t{1} << 30);
    parser.eager(true);
    parser.get().body().memory = &memory;
    Put(head);
  }
  void Put(const std::string& bytes) {
    size_t used = parser.put(boost::asio::buffer(bytes), ec);
    if (ec == boost::beast::http::error::need_more) ec = {};
    if (!ec) {
      EXPECT_EQ(used, bytes.size());
    }
  }
  const ArrivingBody::value_type& body() { return parser.get().body(); }
  // What the body's string holds outside itself (a short text lives inside).
  size_t heap() { return body().text.capacity() > std::string().capacity() ? body().text.capacity() : 0; }
};

constexpr size_t kAnnounced = 64 << 20;
const std::string kHead = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kAnnounced) + "\r\n\r\n";

TEST(ArrivingBodyTest, MemoryGrowsWithTheBytesThatArrive) {
  Counted memory(uint64_t{1} << 30);
  Fed fed(memory, kHead);
  fed.Put("b");
  ASSERT_FALSE(fed.ec) << fed.ec.message();
  // One byte of 64 MiB announced: the first small block, not the announced length.
  EXPECT_EQ(fed.body().text.size(), 1u);
  EXPECT_LE(fed.heap(), zento::http::detail::kFirstBodyCapacity);
  EXPECT_EQ(memory.held, fed.heap());
  // 5 MiB more in 64 kB reads: at most twice what arrived, each step counted
  // (the old and the new copy while it grows), and the whole announced
  // length once it all came, never more.
  const std::string part(64 << 10, 'p');
  size_t arrived = 1;
  while (arrived < (5 << 20)) {
    fed.Put(part);
    arrived += part.size();
    ASSERT_FALSE(fed.ec);
    EXPECT_EQ(memory.held, fed.heap());
    EXPECT_LE(fed.heap(), 2 * arrived);
  }
  EXPECT_LE(memory.highest, 3 * arrived);
  fed.Put(std::string(kAnnounced - arrived, 'r'));
  ASSERT_FALSE(fed.ec);
  EXPECT_TRUE(fed.parser.is_done());
  EXPECT_EQ(fed.body().text.size(), kAnnounced);
  EXPECT_EQ(memory.held, kAnnounced);
}

TEST(ArrivingBodyTest, ARefusalEndsTheBodyWithoutTakingMore) {
  Counted memory(1 << 20);
  Fed fed(memory, kHead);
  fed.Put(std::string(512 << 10, 'a'));
  ASSERT_FALSE(fed.ec);
  const uint64_t held = memory.held;
  fed.Put(std::string(600 << 10, 'a'));  // would need 1.1 MiB more
  EXPECT_TRUE(fed.ec);
  EXPECT_TRUE(fed.body().refused);
  EXPECT_EQ(memory.held, held);
  EXPECT_EQ(fed.body().text.size(), size_t{512} << 10);
}

// A chunked body, no length announced: it grows as it comes.
TEST(ArrivingBodyTest, AChunkedBodyGrowsAsItComes) {
  Counted memory(uint64_t{1} << 30);
  Fed fed(memory, "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk(20000, 'c');
  fed.Put("4e20\r\n" + chunk + "\r\n0\r\n\r\n");
  ASSERT_FALSE(fed.ec);
  EXPECT_TRUE(fed.parser.is_done());
  EXPECT_EQ(fed.body().text, chunk);
  EXPECT_EQ(memory.held, fed.heap());
  EXPECT_LE(memory.held, 2 * chunk.size());
}

}  // namespace
