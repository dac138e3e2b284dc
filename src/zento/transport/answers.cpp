#include "zento/transport/answers.h"

#include "zento/endpoint.h"

namespace zento::transport {

void Failures::Add(std::string_view text) { AddObject(ErrorObject(text)); }

void Failures::AddObject(std::string object) {
  std::lock_guard<std::mutex> lock(mutex_);
  objects_.push_back(std::move(object));
}

std::string Failures::Answer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (objects_.size() < 2) return objects_.empty() ? "" : objects_.front();
  std::string out = "[";
  for (size_t i = 0; i < objects_.size(); ++i) {
    if (i > 0) out += ',';
    out += objects_[i];
  }
  return out + "]";
}

}  // namespace zento::transport
