#include "usage/clientaddress.h"

namespace usage {
namespace {

bool SafeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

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
