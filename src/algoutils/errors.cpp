/*
 * Turns failures into std::error_code values with readable text: errno values go to the generic
 * category, the two enums each to a category of their own.
 */
#include "algoutils/errors.h"

#include <cstring>
#include <string>

namespace algoutils {

std::string DomainCategory::message(int value) const {
  // Values count from 1, so 0 and values past the list get the general text.
  if (value < 1 || static_cast<size_t>(value) > messages_.size()) return std::string(name_) + " failure";
  return messages_[static_cast<size_t>(value) - 1];
}

Error SystemError(std::string_view what, int err) {
  return Error{std::error_code(err, std::generic_category()),
               std::string(what) + ": " + std::strerror(err)};
}

std::error_code make_error_code(BadRequestErrc e) {
  // Static because error_code keeps a pointer to its category and compares categories by address;
  // the texts must follow the enum's order.
  static const DomainCategory category(
      "bad request", {"malformed query or form", "invalid parameter", "missing parameter", "invalid value",
                        "value over its limit"});
  return {static_cast<int>(e), category};
}

std::error_code make_error_code(PeerErrc e) {
  static const DomainCategory category(
      "peer", {"no peer configured", "no answer from the peer", "the peer answered with a failure status",
               "the peer's answer cannot be read"});
  return {static_cast<int>(e), category};
}

}  // namespace algoutils
