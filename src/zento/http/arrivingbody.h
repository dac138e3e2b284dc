#pragma once
// Inside the HTTP front: a request body whose memory is taken as its bytes
// arrive, each step counted before it is taken. Beast's string body reserves
// the length a request announces before any of it came: a client announcing
// 64 MiB and sending one byte would hold 64 MiB of address space. Here the
// string grows with what arrived (at least doubling, so the copies stay
// linear, never past the announced length), and every growth is first asked
// of the connection's `BodyMemory`: refused, or an allocation that fails,
// ends the body with `kBodyRefused`, and the connection answers 503.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace zento::http::detail {

// What a body may take, counted in bytes of capacity. Take is asked before
// an allocation and Give after the memory it counted is freed.
class BodyMemory {
 public:
  virtual ~BodyMemory() = default;
  virtual bool Take(uint64_t bytes) = 0;
  virtual void Give(uint64_t bytes) = 0;
};

// The capacity a body takes first: a small body is allocated once.
inline constexpr size_t kFirstBodyCapacity = 16 << 10;

// The capacity that holds `needed` bytes of a body now at `capacity`, of a
// request announcing `announced` bytes (0: not announced, chunked).
inline size_t GrownCapacity(size_t capacity, size_t needed, size_t announced) {
  size_t grown = std::max({needed, capacity * 2, kFirstBodyCapacity});
  if (announced >= needed) grown = std::min(grown, announced);
  return grown;
}

struct ArrivingBody {
  struct value_type {
    std::string text;
    BodyMemory* memory = nullptr;  // set before the body is read
    bool refused = false;          // the memory for more was not had
    uint64_t counted = 0;          // of `memory`, for the capacity held
  };

  static std::uint64_t size(const value_type& body) { return body.text.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      if (length && *length > body_.text.max_size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return;
      }
      announced_ = length ? static_cast<std::size_t>(*length) : 0;
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      std::string& text = body_.text;
      const std::size_t extra = boost::asio::buffer_size(buffers);
      if (extra > text.max_size() - text.size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      if (text.size() + extra > text.capacity() && !Grow(text.size() + extra)) {
        body_.refused = true;
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        text.append(static_cast<const char*>(b.data()), b.size());
      }
      ec = {};
      return extra;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    // The new capacity is counted before it is allocated; the old one goes
    // back once the new holds its bytes. (A fresh string reserves exactly
    // what it is asked for.)
    bool Grow(size_t needed) {
      std::string& text = body_.text;
      const size_t wanted = GrownCapacity(text.capacity(), needed, announced_);
      if (body_.memory != nullptr && !body_.memory->Take(wanted)) return false;
      try {
        std::string grown;
        grown.reserve(wanted);
        grown.append(text);
        text.swap(grown);
      } catch (const std::bad_alloc&) {
        if (body_.memory != nullptr) body_.memory->Give(wanted);
        return false;
      }
      if (body_.memory != nullptr) body_.memory->Give(body_.counted);
      body_.counted = wanted;
      return true;
    }

    value_type& body_;
    std::size_t announced_ = 0;
  };
};

}  // namespace zento::http::detail
