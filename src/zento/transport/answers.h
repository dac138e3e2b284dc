#pragma once
// The failures a produce request gathers from its tasks (refused topics,
// failed sends, QUILD failures), each an {"ERROR":...} object. The answer is
// the one object, or a JSON list of them when there are several, so the body
// stays one JSON text.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zento::transport {

class Failures {
 public:
  // An {"ERROR":text} object.
  void Add(std::string_view text);
  // An ERROR object as it stands (QUILD failures).
  void AddObject(std::string object);
  // "" when nothing failed.
  std::string Answer() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> objects_;
};

}  // namespace zento::transport
