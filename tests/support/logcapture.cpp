/*
 * Keeps log lines in memory by taking over the log sink; the sink and the readers share one mutex,
 * so lines may arrive while a test looks.
 */
#include "support/logcapture.h"

#include "algoutils/logline.h"

namespace testsupport {

LogCapture::LogCapture() {
  algoutils::log::SetSink([this](std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines_.push_back(std::move(l));
  });
}

// The sink's lambda holds this object's address, so it is replaced before the members go.
LogCapture::~LogCapture() { algoutils::log::ResetSink(); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

size_t LogCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& l : lines_) {
    if (l.find(text) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace testsupport
