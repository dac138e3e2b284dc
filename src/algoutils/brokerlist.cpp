/*
 * Checks and completes broker addresses given as text. CheckBrokerList bounds the list, splits it
 * and gives each item to IsBrokerAddress, which peels off a scheme and a port and tests what is
 * left as a host. HasOwnPort decides for the checks and for BrokerListWithPorts alike whether a
 * colon begins a port. BrokerListWithPorts validates nothing, so a list from outside needs
 * CheckBrokerList first.
 */
#include "algoutils/brokerlist.h"

#include <algorithm>
#include <string>

#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/textsplit.h"

namespace algoutils {

namespace {

constexpr size_t kMaxHostBytes = 253;

bool IsHostCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Five digits at most keep the value under 100000, so the sum cannot overflow: "65536" is read in
// full and then refused by the range, while "00080" passes as 80.
bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool IsIpv6Literal(std::string_view text) {
  if (text.size() < 3 || text.size() > 47 || text.front() != '[' || text.back() != ']') return false;
  // The size test counted both brackets, so 1 to 45 characters remain; only their kind is tested,
  // not their grouping.
  text = text.substr(1, text.size() - 2);
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
  });
}

// Whether the address (blanks trimmed) ends in a ":port" of its own: a
// colon after the scheme's "://" and after an IPv6 literal's "]".
bool HasOwnPort(std::string_view address) {
  if (const size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  // In "[::1]" the last colon has a "]" after it and is part of the address; in "[::1]:9092" it
  // has none and starts the port.
  const size_t colon = address.rfind(':');
  return colon != std::string_view::npos && address.find(']', colon) == std::string_view::npos;
}

}  // namespace

std::string BrokerListWithPorts(std::string_view list, int64_t port) {
  const std::string fallback = std::to_string(port > 0 ? port : kDefaultBrokerPort);
  std::string out;
  for (std::string_view address : SplitText(list, ',')) {
    address = TrimBlanks(address);
    if (address.empty()) continue;
    // The comma depends on what is already written, so skipped items leave no stray one: "a, ,b:1"
    // with port 0 gives "a:9092,b:1".
    if (!out.empty()) out += ',';
    out += address;
    if (!HasOwnPort(address)) out += ":" + fallback;
  }
  return out;
}

bool IsBrokerAddress(std::string_view address) {
  address = TrimBlanks(address);
  if (const size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    const std::string_view name = address.substr(0, scheme);
    const bool letters = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    });
    if (!letters) return false;
    address.remove_prefix(scheme + 3);
  }
  std::string_view host = address;
  if (HasOwnPort(address)) {
    const size_t colon = address.rfind(':');
    // "host:" counts as having a port, so its empty port text is refused here instead of passing
    // as a bare host.
    if (!IsPort(address.substr(colon + 1))) return false;
    host = address.substr(0, colon);
  }
  if (!host.empty() && host.front() == '[') return IsIpv6Literal(host);
  return !host.empty() && host.size() <= kMaxHostBytes &&
         std::all_of(host.begin(), host.end(), IsHostCharacter);
}

bool IsBrokerHostPort(std::string_view address) {
  const std::string_view trimmed = TrimBlanks(address);
  if (trimmed.find("://") != std::string_view::npos) return false;
  return HasOwnPort(trimmed) && IsBrokerAddress(trimmed);
}

Status CheckBrokerList(std::string_view param, std::string_view list) {
  const std::string name(param);
  // Checked before the split, so the number of pieces is bounded by the byte limit.
  if (list.size() > kMaxBrokerListBytes) {
    return Error{BadRequestErrc::kOverLimit, name + " is " + std::to_string(list.size()) +
                                                 " bytes; a broker address list takes at most " +
                                                 std::to_string(kMaxBrokerListBytes) + " bytes"};
  }
  const std::vector<std::string_view> addresses = SplitText(list, ',');
  if (addresses.size() > kMaxBrokerAddresses) {
    return Error{BadRequestErrc::kOverLimit, name + " has " + std::to_string(addresses.size()) +
                                                 " broker addresses; a broker address list takes at most " +
                                                 std::to_string(kMaxBrokerAddresses) + " addresses"};
  }
  for (std::string_view address : addresses) {
    // A blank item fails here, although BrokerListWithPorts would skip it.
    if (!IsBrokerAddress(address)) {
      return Error{BadRequestErrc::kInvalidValue,
                   name + ": \"" + Excerpt(address, 64) +
                       "\" is no broker address (host or host:port, separated by \",\")"};
    }
  }
  return Status::Ok();
}

}  // namespace algoutils
