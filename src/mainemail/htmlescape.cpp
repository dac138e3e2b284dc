#include "mainemail/htmlescape.h"

#include <array>
#include <cstdint>
#include <utility>

#include "algoutils/utf8.h"

namespace mainemail {
namespace {

using algoutils::AppendUtf8;

constexpr std::array<std::pair<std::string_view, uint32_t>, 8> kNamed{{
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
    {"nbsp", 0xA0}, {"copy", 0xA9}, {"reg", 0xAE},
}};

// The code point of a reference body ("amp", "#39", "#x27"), or 0.
uint32_t Reference(std::string_view body) {
  if (body.size() > 1 && body[0] == '#') {
    uint32_t cp = 0;
    bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
  }
  for (const auto& [name, cp] : kNamed) {
    if (body == name) return cp;
  }
  return 0;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string DecodeHtmlEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      size_t end = text.find(';', i + 1);
      if (end != std::string_view::npos && end - i <= 12) {
        uint32_t cp = Reference(text.substr(i + 1, end - i - 1));
        if (cp != 0) {
          AppendUtf8(out, cp);
          i = end + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace mainemail
