#pragma once
// The error domains that several layers share: a request the service cannot
// take, and a peer service (an algorithm server, the ticket service, ...) that
// did not answer as it should. See result.h for how codes are used.
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "algoutils/result.h"

namespace algoutils {

enum class BadRequestErrc {
  kMalformedForm = 1,  // the query string or form body cannot be parsed
  kInvalidParameter,   // a value that does not convert, such as a whole number "12a"
  kMissingParameter,   // a value the request must give is empty
  kInvalidValue,       // a value outside what the route accepts (a name, a count)
  kOverLimit,          // a value longer, or a list longer, than its parameter takes
};

enum class PeerErrc {
  kNotConfigured = 1,  // no address for the peer
  kNoAnswer,           // could not connect, or no answer in time
  kBadStatus,          // an answer with a status other than 2xx
  kUnreadable,         // an answer that cannot be read or is not what the peer sends
};

// An operating-system failure: the code of errno `err` and the text
// "<what>: <the system's wording>".
Error SystemError(std::string_view what, int err = errno);

// The category of a domain's enum, whose values count from 1: its name and
// the message of each value, in the enum's order.
class DomainCategory final : public std::error_category {
 public:
  DomainCategory(const char* name, std::vector<const char*> messages)
      : name_(name), messages_(std::move(messages)) {}
  const char* name() const noexcept override { return name_; }
  std::string message(int value) const override;

 private:
  const char* name_;
  std::vector<const char*> messages_;
};

std::error_code make_error_code(BadRequestErrc e);
std::error_code make_error_code(PeerErrc e);

}  // namespace algoutils

template <>
struct std::is_error_code_enum<algoutils::BadRequestErrc> : std::true_type {};
template <>
struct std::is_error_code_enum<algoutils::PeerErrc> : std::true_type {};
