#include "mainemail/mimemessage.h"

#include <openssl/evp.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "algoutils/excerpt.h"
#include "algoutils/random.h"
#include "algoutils/textsplit.h"
#include "mainemail/mailerror.h"

namespace mainemail {
namespace {

using algoutils::Error;

constexpr size_t kRawHeaderLimit = 900;
constexpr size_t kEncodedWordBytes = 45;  // 60 base64 characters per word

std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool IsPlainAscii(std::string_view text) {
  for (unsigned char c : algoutils::Bytes(text)) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes),
// so an encoded word never splits a character.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

std::string RfcDate(std::chrono::system_clock::time_point now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t secs = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string ContentTypeFor(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  if (ext == ".xls") return "application/vnd.ms-excel";
  if (ext == ".csv") return "text/csv";
  if (ext == ".txt") return "text/plain";
  if (ext == ".json") return "application/json";
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

// filename="name" when that is safe to quote, else the RFC 2231 form.
std::string FilenameParameter(const std::string& name) {
  bool simple = IsPlainAscii(name) && name.find_first_of("\"\\") == std::string::npos;
  if (simple) return "filename=\"" + name + "\"";
  std::string out = "filename*=UTF-8''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : algoutils::Bytes(name)) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

algoutils::Result<std::string> ReadAttachment(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return Error{MailErrc::kBadMessage, "attachment " + path + " is not a readable file"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{MailErrc::kBadMessage, "attachment " + path + " cannot be opened"};
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) return Error{MailErrc::kBadMessage, "attachment " + path + " cannot be read"};
  return data.str();
}

// Random text for the message id and the MIME boundary; the clock stands in
// when the random source fails (the boundary cannot occur in base64 anyway).
std::string UniqueText(std::chrono::system_clock::time_point now) {
  std::string text = algoutils::RandomAlphabetText(32);
  if (text.empty()) text = std::to_string(now.time_since_epoch().count());
  return text;
}

}  // namespace

algoutils::Status CheckAddress(std::string_view address) {
  if (address.empty()) return Error{MailErrc::kBadMessage, "empty e-mail address"};
  for (unsigned char c : algoutils::Bytes(address)) {
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == ',') {
      return Error{MailErrc::kBadMessage, "invalid e-mail address \"" + algoutils::Excerpt(address) + "\""};
    }
  }
  return {};
}

std::string EncodeHeaderText(std::string_view text) {
  if (text.size() <= kRawHeaderLimit && IsPlainAscii(text)) return std::string(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size()) {
      size_t len = SequenceLength(static_cast<unsigned char>(text[end]));
      if (end + len > text.size()) len = text.size() - end;
      if (end > i && end + len - i > kEncodedWordBytes) break;
      end += len;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string Base64Lines(std::string_view data) {
  std::string encoded = Base64(data);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 38 + 2);
  for (size_t i = 0; i < encoded.size(); i += 76) {
    out.append(encoded, i, 76);
    out += "\r\n";
  }
  return out;
}

algoutils::Result<std::string> BuildMimeMessage(const MailMessage& message,
                                                std::chrono::system_clock::time_point now) {
  if (auto st = CheckAddress(message.from); !st.ok()) return Error{st.error().code, "sender: " + st.error().text};
  if (message.to.empty()) return Error{MailErrc::kBadMessage, "no recipient"};
  std::string to_header;
  for (const auto& address : message.to) {
    if (auto st = CheckAddress(address); !st.ok()) return Error{st.error().code, "recipient: " + st.error().text};
    if (!to_header.empty()) to_header += ",\r\n ";
    to_header += address;
  }

  std::string out;
  out += "From: " + message.from + "\r\n";
  out += "To: " + to_header + "\r\n";
  out += "Subject: " + EncodeHeaderText(message.subject) + "\r\n";
  out += "Date: " + RfcDate(now) + "\r\n";
  size_t at = message.from.rfind('@');
  std::string domain = at == std::string::npos ? "" : message.from.substr(at + 1);
  if (domain.empty()) domain = "zento.local";
  out += "Message-ID: <" + UniqueText(now) + "@" + domain + ">\r\n";
  out += "MIME-Version: 1.0\r\n";

  const std::string html_headers =
      "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n";
  if (message.attachment_path.empty()) {
    out += html_headers + "\r\n" + Base64Lines(message.html_body);
    return out;
  }

  auto data = ReadAttachment(message.attachment_path);
  if (!data.ok()) return data.error();
  std::filesystem::path path(message.attachment_path);
  std::string name = path.filename().string();
  std::string boundary = "=_zento_" + UniqueText(now);
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\n" + html_headers + "\r\n" + Base64Lines(message.html_body);
  out += "--" + boundary + "\r\n";
  out += "Content-Type: " + ContentTypeFor(path) + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += "Content-Disposition: attachment; " + FilenameParameter(name) + "\r\n\r\n";
  out += Base64Lines(*data);
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace mainemail
