/*
 * Provides the string work of the search: lower-casing, cleaning, splitting, number formatting,
 * base64, hashing and error lines. The cleaning functions walk the text by byte or by decoded
 * character and return a new string, while SplitAt returns views into its input. JoinDistinct
 * builds on SplitAt, and genhash on EncodeBase64. The only state kept between calls is the
 * character locale, created on first use.
 */
#include "zento/textsearch/rtmstext.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <clocale>
#include <cstdio>
#include <cwctype>
#include <locale.h>

#include <unordered_set>

#include "algoutils/clock.h"
#include "algoutils/errors.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/utf8.h"

namespace zento::textsearch {

namespace {

size_t Utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Created once and kept for the life of the process; passing it to towlower_l leaves the global
// locale alone. newlocale gives 0 if the locale is not available, and LowerKeepLength then lowers
// ASCII letters only.
locale_t Utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::string LowerKeepLength(std::string_view text) {
  std::string out(text);
  const locale_t loc = Utf8Locale();
  for (size_t i = 0; i < out.size();) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = algoutils::DecodeUtf8(out, i, cp);
    // A byte that starts no valid character is left as it is and skipped alone, which keeps the
    // positions aligned.
    if (n == 0) {
      ++i;
      continue;
    }
    if (loc != static_cast<locale_t>(0)) {
      const auto lower = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc));
      // The length test is what keeps offsets equal in both texts. U+00C9 becomes U+00E9, two
      // bytes each, but the Kelvin sign U+212A stays, as its lower form "k" would shrink three
      // bytes to one.
      if (lower != cp && Utf8Length(lower) == n) {
        std::string enc;
        algoutils::AppendUtf8(enc, lower);
        out.replace(i, n, enc);
      }
    }
    i += n;
  }
  return out;
}

// Working by byte is sound in UTF-8, since bytes below 0x20 and 0x7F do not occur inside longer
// sequences. The length does not change.
std::string BlankControls(std::string text) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return text;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = algoutils::DecodeUtf8(text, i, cp);
    if (n == 0) {
      // Each undecodable byte gets its own three-byte mark, so the result can be longer than the
      // input and offsets into the two differ.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The views point into `text`, which must outlive them. The separator must not be empty, or the
// search would not advance. An empty text gives one empty piece, not none.
std::vector<std::string_view> SplitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// With "]]" as separator, "x]]y]]x]]" splits into x, y, x and an empty piece, and gives "x]]y]]":
// the last empty piece is what keeps the closing separator.
std::string JoinDistinct(std::string_view text, std::string_view separator) {
  std::unordered_set<std::string_view> seen;
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (std::string_view piece : SplitAt(text, separator)) {
    if (!seen.insert(piece).second) continue;
    // A flag and not out.empty(), because the first piece may itself be empty and still needs a
    // separator after it.
    if (!first) out += separator;
    out += piece;
    first = false;
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string TwoDecimals(double value) {
  char buf[64];
  // snprintf cuts at 63 characters, so a huge value is shortened and does not overrun the buffer.
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

std::string NoDecimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return buf;
}

std::string EncodeBase64(std::string_view bytes) {
  // Four characters per started group of three bytes: 20 bytes give 4 * 7 = 28. EVP_EncodeBlock
  // also writes a closing zero byte, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

algoutils::Result<std::string> DecodeBase64(std::string_view text) {
  const auto is_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
  };
  using algoutils::BadRequestErrc;
  if (text.size() % 4 != 0) {
    return algoutils::Error{BadRequestErrc::kInvalidParameter,
                            "illegal base64 data: length " + std::to_string(text.size())};
  }
  // At most two "=" count as padding. Any other "=" fails the alphabet check below, so "A===" is
  // refused at byte 1. That check is needed because EVP_DecodeBlock itself tolerates surrounding
  // white space.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i + padding < text.size(); ++i) {
    if (!is_alphabet(text[i])) {
      return algoutils::Error{BadRequestErrc::kInvalidParameter,
                              "illegal base64 data at input byte " + std::to_string(i)};
    }
  }
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return algoutils::Error{BadRequestErrc::kInvalidParameter, "illegal base64 data"};
  // EVP_DecodeBlock counts padding as decoded zero bytes: "YQ==" reports 3, and taking off 2
  // leaves the single byte "a".
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string genhash(std::string_view text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string line =
      EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  // Swaps the two characters with a special meaning in URLs and paths; the one "=" that 20 digest
  // bytes need stays at the end.
  for (char& c : line) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return line;
}

std::string QuietableError(std::string_view text, bool to_log_stream) {
  namespace log = algoutils::log;
  // log::Error prints and returns the line, FormatLine only builds it, so the log stream and the
  // caller get a line even when nothing is printed.
  std::string line = log::InfoEnabled()
                         ? log::Error(text)
                         : log::FormatLine(log::Level::kError, text, algoutils::SystemClock().now());
  if (to_log_stream) algoutils::SendToLogStream(line);
  return line;
}

}  // namespace zento::textsearch
