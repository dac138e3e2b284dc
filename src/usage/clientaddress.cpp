/*
 * Reduces a client address to its host part, in characters that suit a file name.
 */
#include "usage/clientaddress.h"

#include "algoutils/topicname.h"

namespace usage {

std::string ClientPart(std::string_view address) {
  std::string_view part = address;
  if (!part.empty() && part.front() == '[') {
    part.remove_prefix(1);
    part = part.substr(0, part.find(']'));
  } else {
    // Without a colon the whole text is kept; "my host:80" becomes "my_host".
    part = part.substr(0, part.find(':'));
  }
  std::string out(part);
  for (char& c : out) {
    if (!algoutils::IsTopicCharacter(c)) c = '_';
  }
  return out;
}

}  // namespace usage
