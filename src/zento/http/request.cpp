#include "zento/http/request.h"

#include <strings.h>

namespace zento::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void FormValues::Add(std::string name, std::string value) {
  values_[std::move(name)].push_back(std::move(value));
}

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

algoutils::Result<std::string> UnescapeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
        return algoutils::Error{"invalid URL escape \"" + std::string(text.substr(i, 3)) + "\""};
      }
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EscapeQueryComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

algoutils::Result<std::vector<std::pair<std::string, std::string>>> ParseQueryText(
    std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.find(';') != std::string_view::npos) {
      return algoutils::Error{"invalid semicolon separator in query"};
    }
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto key = UnescapeQueryComponent(part.substr(0, eq));
    if (!key.ok()) return algoutils::Error{key.error()};
    std::string value;
    if (eq != std::string_view::npos) {
      auto v = UnescapeQueryComponent(part.substr(eq + 1));
      if (!v.ok()) return algoutils::Error{v.error()};
      value = std::move(v).value();
    }
    out.emplace_back(std::move(key).value(), std::move(value));
  }
  return out;
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

algoutils::Result<FormValues> Request::ParseForm() const {
  FormValues form;
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    std::string type = Header("Content-Type");
    std::string_view t(type);
    t = t.substr(0, t.find(';'));
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (strncasecmp(t.data(), "application/x-www-form-urlencoded", t.size()) == 0 &&
        t.size() == std::string_view("application/x-www-form-urlencoded").size()) {
      auto pairs = ParseQueryText(body);
      if (!pairs.ok()) return algoutils::Error{pairs.error()};
      for (auto& [k, v] : *pairs) form.Add(std::move(k), std::move(v));
    }
  }
  auto pairs = ParseQueryText(raw_query);
  if (!pairs.ok()) return algoutils::Error{pairs.error()};
  for (auto& [k, v] : *pairs) form.Add(std::move(k), std::move(v));
  return form;
}

}  // namespace zento::http
