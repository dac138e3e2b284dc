/*
 * Gathers failures from several tasks under one mutex and renders them as a single JSON text. Each
 * adding method asks the shared counter first and stores an object only when it is let through;
 * the answer then closes with one object for the failures that were only counted.
 */
#include "zento/transport/answers.h"

#include "algoutils/logstream.h"
#include "zento/endpoint.h"

namespace zento::transport {

void Failures::Add(std::string_view text) {
  if (counted_.Take()) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.push_back(ErrorObject(text));
  }
}

void Failures::AddObject(std::string object) {
  if (counted_.Take()) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.push_back(std::move(object));
  }
}

void Failures::Report(std::string_view log_line, std::string_view text) {
  if (!counted_.Take()) return;
  algoutils::ReportError(log_line);
  std::lock_guard<std::mutex> lock(mutex_);
  objects_.push_back(ErrorObject(text));
}

std::string Failures::Answer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string more = counted_.More("failures");
  // The closing object counts as an element, so one stored failure plus a hidden rest gives n = 2
  // and a list.
  const size_t n = objects_.size() + (more.empty() ? 0 : 1);
  if (n < 2) return objects_.empty() ? "" : objects_.front();
  std::string out = "[";
  for (size_t i = 0; i < objects_.size(); ++i) {
    if (i > 0) out += ',';
    out += objects_[i];
  }
  if (!more.empty()) out += "," + ErrorObject(more);
  return out + "]";
}

void Failures::ReportHidden(std::string_view op) const {
  const std::string more = counted_.More("failures");
  if (!more.empty()) algoutils::ReportError(std::string(op) + " " + more + " (not written one by one)");
}

}  // namespace zento::transport
