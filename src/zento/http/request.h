#pragma once
// A request as handlers see it: plain values copied out of the HTTP server's
// request, so that a batch loop can hand a worker its own modified copy.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/result.h"

namespace zento::http {

// Form values in the order a handler reads them: for every name, the body's
// values come before the query's.
class FormValues {
 public:
  void Add(std::string name, std::string value);
  // The first value of the name, or nullptr when absent.
  const std::string* First(std::string_view name) const;
  std::vector<std::string> All(std::string_view name) const;
  // Replaces every value of the name by one value (batch workers set
  // "topicidbatch" on their copy this way).
  void Set(const std::string& name, std::string value);
  bool empty() const { return values_.empty(); }
  // Calls visit(name, value) for every value, by name.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (const auto& [name, values] : values_) {
      for (const std::string& value : values) visit(name, value);
    }
  }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Most name=value pairs of one request, body and query together: a route
// takes a few dozen, and each pair costs far more memory than its bytes.
inline constexpr size_t kMaxFormValues = 1000;

// Splits "a=1&b=%20x" into pairs. Malformed escapes and ";" separators are
// errors, as a strict form parser reports them; more than `max_pairs` pairs
// is BadRequestErrc::kOverLimit, found before the rest is read.
algoutils::Result<std::vector<std::pair<std::string, std::string>>> ParseQueryText(
    std::string_view text, size_t max_pairs = kMaxFormValues);

struct Request {
  std::string method;
  std::string path;       // decoded path, matched whole against the routes
  std::string raw_query;  // text after "?", not decoded
  std::string body;
  std::multimap<std::string, std::string> headers;  // names as received
  std::string remote_addr;
  int remote_port = 0;

  std::string Header(std::string_view name) const;  // case-insensitive, first
  // Query and, for form-encoded POST/PUT/PATCH bodies, the body: at most
  // kMaxFormValues pairs in all.
  algoutils::Result<FormValues> ParseForm() const;
  // The value ParseForm would give first for the name (the body's before the
  // query's), found without taking the other pairs apart; nothing when the
  // name is absent or a text in the way does not parse.
  std::optional<std::string> FirstFormValue(std::string_view name) const;
  // The body is form-encoded (and its method one whose body is read as a form).
  bool FormBody() const;
};

}  // namespace zento::http
