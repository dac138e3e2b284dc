/*
 * Turns named form values into typed fields through chained calls, stopping at the first value
 * that fails. ParamBinder keeps that first error, and from then on Value hands out nothing, so
 * later fields keep their defaults. Each Text or Int call also reports to the innermost
 * BindingTrace of its thread, even after an error, so a trace lists the full parameter table.
 */
#include "zento/binder.h"

#include <limits>

#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/numtext.h"

namespace zento {

namespace {
thread_local BindingTrace* g_trace = nullptr;
}  // namespace

BindingTrace::BindingTrace() : outer_(g_trace) { g_trace = this; }
// Traces must end in reverse order of their creation, on the thread that created them, or g_trace
// would point at a dead one.
BindingTrace::~BindingTrace() { g_trace = outer_; }

void BindingTrace::Record(std::string_view name, bool whole_number, std::string default_value) {
  if (g_trace == nullptr) return;
  g_trace->parameters_.push_back({std::string(name), whole_number, std::move(default_value)});
}

const std::string* ParamBinder::Value(std::string_view name) const {
  if (error_) return nullptr;
  const std::string* v = form_.First(name);
  return (v == nullptr || v->empty()) ? nullptr : v;
}

namespace {
std::string CannotRead(std::string_view name) { return "cannot read " + std::string(name) + ": "; }
}  // namespace

void ParamBinder::Fail(std::string_view name, const std::string& text) {
  error_ = algoutils::Error{algoutils::BadRequestErrc::kInvalidParameter, CannotRead(name) + text};
}

// The prefix includes the colon after the name, so an error on "topicid" does not count as one on
// "topic".
bool FailedOn(const algoutils::Error& error, std::string_view name) {
  return error.code == algoutils::BadRequestErrc::kInvalidParameter &&
         error.text.starts_with(CannotRead(name));
}

ParamBinder& ParamBinder::Text(std::string_view name, std::string& field) {
  BindingTrace::Record(name, false, field);
  if (const std::string* v = Value(name)) field = *v;
  return *this;
}

ParamBinder& ParamBinder::Int(std::string_view name, int64_t& field) {
  BindingTrace::Record(name, true, std::to_string(field));
  if (const std::string* v = Value(name)) {
    auto n = algoutils::ParseWholeNumber(*v);
    if (n.ok()) {
      field = *n;
    } else {
      Fail(name, n.error().text);
    }
  }
  return *this;
}

ParamBinder& ParamBinder::Int(std::string_view name, int& field) {
  int64_t wide = field;
  // The wide overload records the parameter, so this one must not record it again.
  Int(name, wide);
  if (!error_) {
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
      // A wide value outside int can only come from the form, since the default was an int, so
      // First is not null here. For example, 3000000000 parses as 64 bits but exceeds 2147483647,
      // and the field keeps its default.
      Fail(name, "parsing \"" + algoutils::Excerpt(*form_.First(name)) + "\": value out of range");
    } else {
      field = static_cast<int>(wide);
    }
  }
  return *this;
}

}  // namespace zento
