/*
 * Reads headers and form values out of a request held as plain strings. A full parse splits the
 * body, when it is form-encoded, and then the query into decoded pairs under one shared limit, and
 * stops at the first error. A lookup of a single name scans the same texts in the same order but
 * decodes only what it needs.
 */
#include "zento/http/request.h"

#include <strings.h>

#include "algoutils/errors.h"
#include "algoutils/urltext.h"

namespace zento::http {
void FormValues::Add(std::string name, std::string value) {
  values_[std::move(name)].push_back(std::move(value));
}

// The pointer leads into the stored values; a later Add or Set for the same name can invalidate
// it.
const std::string* FormValues::First(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

std::vector<std::string> FormValues::All(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

void FormValues::Set(const std::string& name, std::string value) {
  values_[name] = {std::move(value)};
}

// Splits before decoding, so an escaped "&" or "=" stays part of its name or value. "a=1&&b" gives
// ("a", "1") and ("b", ""), and "a=b=c" gives the value "b=c".
algoutils::Result<std::vector<std::pair<std::string, std::string>>> ParseQueryText(
    std::string_view text, size_t max_pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.find(';') != std::string_view::npos) {
      return algoutils::Error{algoutils::BadRequestErrc::kMalformedForm,
                              "invalid semicolon separator in query"};
    }
    if (part.empty()) continue;
    // Tested only when another non-empty part turns up: with max_pairs 2, "a&b&" passes and
    // "a&b&c" fails at c. The message names the overall limit because max_pairs may be just what
    // the body left over.
    if (out.size() == max_pairs) {
      return algoutils::Error{algoutils::BadRequestErrc::kOverLimit,
                              "a request takes at most " + std::to_string(kMaxFormValues) +
                                  " form values (name=value pairs, body and query together)"};
    }
    size_t eq = part.find('=');
    auto key = algoutils::UnescapeQueryComponent(part.substr(0, eq));
    if (!key.ok()) return key.error();
    std::string value;
    if (eq != std::string_view::npos) {
      auto v = algoutils::UnescapeQueryComponent(part.substr(eq + 1));
      if (!v.ok()) return v.error();
      value = std::move(v).value();
    }
    out.emplace_back(std::move(key).value(), std::move(value));
  }
  return out;
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Equal sizes are checked first, since strncasecmp over k.size() characters alone would accept
    // a mere prefix of a longer name.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

bool Request::FormBody() const {
  if (method != "POST" && method != "PUT" && method != "PATCH") return false;
  std::string type = Header("Content-Type");
  std::string_view t(type);
  // Drops parameters such as "; charset=utf-8" before the comparison. The size test below is
  // needed because a shortened or empty type would match over its own length.
  t = t.substr(0, t.find(';'));
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return strncasecmp(t.data(), "application/x-www-form-urlencoded", t.size()) == 0 &&
         t.size() == std::string_view("application/x-www-form-urlencoded").size();
}

namespace {

std::optional<std::string> FirstIn(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    // Only a key holding "%" or "+" can change when decoded, so the others are compared as they
    // stand, without building a string.
    if (key.find_first_of("%+") != std::string_view::npos) {
      auto decoded = algoutils::UnescapeQueryComponent(key);
      if (!decoded.ok() || *decoded != name) continue;
    } else if (key != name) {
      continue;
    }
    if (eq == std::string_view::npos) return std::string();
    auto value = algoutils::UnescapeQueryComponent(part.substr(eq + 1));
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Request::FirstFormValue(std::string_view name) const {
  if (FormBody()) {
    // A name not found in the body is still looked up in the query.
    if (auto v = FirstIn(body, name)) return v;
  }
  return FirstIn(raw_query, name);
}

algoutils::Result<FormValues> Request::ParseForm() const {
  FormValues form;
  size_t from_body = 0;
  if (FormBody()) {
    auto pairs = ParseQueryText(body);
    if (!pairs.ok()) return pairs.error();
    from_body = pairs->size();
    for (auto& [k, v] : *pairs) form.Add(std::move(k), std::move(v));
  }
  // The body's pairs use up the shared limit: 990 of them leave 10 for the query. ParseQueryText
  // returned at most kMaxFormValues, so the subtraction cannot wrap.
  auto pairs = ParseQueryText(raw_query, kMaxFormValues - from_body);
  if (!pairs.ok()) return pairs.error();
  for (auto& [k, v] : *pairs) form.Add(std::move(k), std::move(v));
  return form;
}

}  // namespace zento::http
