#pragma once
// Errors as values: a function that can fail returns Result<T> (or Status when
// there is no value). An Error carries a code, which callers branch on, and a
// text saying what happened, for log lines. The wording a client reads is made
// at the edge (the handler), from the code or around the text.
//
// Codes are std::error_code values: each domain has its own enum (Kafka in
// kafkaproducer/kafkaerror.h, the registry in zentodb/registryerror.h, mail in
// mainemail/mailerror.h, peers and bad requests in algoutils/errors.h), and
// failures of the operating system use std::errc.
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace algoutils {

struct Error {
  std::error_code code;
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}      // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T value_or(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }
  const Error& error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

 private:
  std::variant<T, Error> v_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT
  static Status Ok() { return {}; }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // An empty error (no code, no text) when the status is ok.
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace algoutils
