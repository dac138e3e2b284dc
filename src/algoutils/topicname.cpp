/*
 * Checks single topic names and comma-separated lists of them; the list check stops at the first
 * bad item and returns its error.
 */
#include "algoutils/topicname.h"

#include <string>

#include "algoutils/errors.h"
#include "algoutils/excerpt.h"

namespace algoutils {

bool IsTopicName(std::string_view name) {
  if (name.empty() || name.size() > 249 || name == "." || name == "..") return false;
  for (char c : name) {
    if (!IsTopicCharacter(c)) return false;
  }
  return true;
}

Status CheckTopicName(std::string_view param, std::string_view name) {
  if (IsTopicName(name)) return Status::Ok();
  return Error{BadRequestErrc::kInvalidValue, "Invalid topic name \"" + Excerpt(name) + "\" in " +
                                                  std::string(param) + ": " + std::string(kTopicNameRule)};
}

Status CheckTopicList(std::string_view param, std::string_view list, bool empty_items) {
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    // At the last item comma is npos, and substr clamps the oversized length to the end of the
    // text. "a,,b" gives "a", "" and "b"; an empty list is one empty item.
    const std::string_view item = list.substr(start, comma - start);
    Status checked = empty_items && item.empty() ? Status::Ok() : CheckTopicName(param, item);
    if (!checked.ok() || comma == std::string_view::npos) return checked;
    start = comma + 1;
  }
}

}  // namespace algoutils
