#pragma once
// The failures a produce request gathers from its tasks (refused topics,
// failed sends, QUILD failures), each an {"ERROR":...} object. The answer is
// the one object, or a JSON list of them when there are several, so the body
// stays one JSON text. Past the first few (algoutils/itemsummary.h) a failure
// is only counted: the answer ends with {"ERROR":"... and 990 more"} and the
// log with one line saying the same.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/itemsummary.h"

namespace zento::transport {

class Failures {
 public:
  // An {"ERROR":text} object.
  void Add(std::string_view text);
  // An ERROR object as it stands (QUILD failures).
  void AddObject(std::string object);
  // The ERROR line (and log-stream record) of a failure, and its
  // {"ERROR":text} object.
  void Report(std::string_view log_line, std::string_view text);
  // "" when nothing failed.
  std::string Answer() const;
  // The ERROR line of the failures counted and not written, if any; once,
  // after the last failure.
  void ReportHidden(std::string_view op) const;

 private:
  algoutils::ItemSummary counted_;
  mutable std::mutex mutex_;
  std::vector<std::string> objects_;
};

}  // namespace zento::transport
