#pragma once
// The codes of mail and ticket delivery failures (see algoutils/result.h).
#include <system_error>

namespace mainemail {

enum class MailErrc {
  kNotConfigured = 1,  // no mail server, ticket address or form settings to use
  kBadMessage,         // an address, attachment or form value that cannot be sent
  kDeliveryFailed,     // the server could not be reached or refused the message
};

std::error_code make_error_code(MailErrc e);

}  // namespace mainemail

template <>
struct std::is_error_code_enum<mainemail::MailErrc> : std::true_type {};
