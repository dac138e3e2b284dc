#include "usage/clientaddress.h"

#include "algoutils/envfile.h"

namespace usage {
namespace {

bool SafeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool TrustedProxy(const std::string& remote) {
  std::string list = algoutils::EnvFileVariableQuiet(kTrustedProxiesKey);
  std::string_view rest = list;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = Trim(rest.substr(0, comma));
    if (!item.empty() && item == remote) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string ReadUserIP(const zento::http::Request& r) {
  if (!r.remote_addr.empty() && TrustedProxy(r.remote_addr)) {
    std::string real = r.Header("X-Real-Ip");
    if (!real.empty()) return real;
    std::string forwarded = r.Header("X-Forwarded-For");
    if (!forwarded.empty()) return forwarded;
  }
  const std::string port = std::to_string(r.remote_port);
  if (r.remote_addr.find(':') != std::string::npos) return "[" + r.remote_addr + "]:" + port;
  return r.remote_addr + ":" + port;
}

std::string ClientPart(std::string_view address) {
  std::string_view part = address;
  if (!part.empty() && part.front() == '[') {
    part.remove_prefix(1);
    part = part.substr(0, part.find(']'));
  } else {
    part = part.substr(0, part.find(':'));
  }
  std::string out(part);
  for (char& c : out) {
    if (!SafeChar(c)) c = '_';
  }
  return out;
}

bool IsTopicName(std::string_view name) {
  if (name.empty() || name.size() > 249 || name == "." || name == "..") return false;
  for (char c : name) {
    if (!SafeChar(c)) return false;
  }
  return true;
}

}  // namespace usage
