/*
 * Reads back mails stored as JSON files in a directory and takes them apart so that tests can
 * check them. MailFor picks the mails of one recipient, and WaitForMail repeats that until enough
 * have come or time runs out. ParseMail then splits the raw text into headers and body, decodes
 * the subject and the base64 parts, and tells the HTML from an attachment. UniqueAddress gives a
 * test a recipient of its own, which keeps its mails apart from others in the same directory.
 */
#include "mainemail/maildir.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "algoutils/json.h"
#include "algoutils/random.h"
#include "support/workdir.h"

namespace mailtest {
namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Drops a carriage return only in front of a line feed; a lone one stays. SplitEntity relies on
// this to find the blank line as two line feeds.
std::string Normalize(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out += raw[i];
  }
  return out;
}

// Headers and body of one entity (lines already "\n").
void SplitEntity(const std::string& text, std::map<std::string, std::string>& headers,
                 std::string& body) {
  // Without a blank line the whole text counts as headers and the body is empty.
  size_t end = text.find("\n\n");
  std::string head = text.substr(0, end);
  body = end == std::string::npos ? "" : text.substr(end + 2);
  std::string name, value;
  size_t pos = 0;
  // A header is stored only once the next one starts, since folded lines may still add to its
  // value. Names are lower-cased for lookup, and a repeated name keeps its last value.
  auto flush = [&] {
    if (!name.empty()) headers[Lower(name)] = value;
    name.clear();
    value.clear();
  };
  while (pos <= head.size()) {
    size_t nl = head.find('\n', pos);
    std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      value += line;
    } else {
      flush();
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        name = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      }
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // No further line follows the last header, so it is stored here.
  flush();
}

// Finds only the quoted form: name "boundary" in boundary="ab" gives ab. The 2 skips the equals
// sign and the opening quote.
std::string Parameter(const std::string& header, const std::string& name) {
  size_t p = header.find(name + "=\"");
  if (p == std::string::npos) return "";
  size_t start = p + name.size() + 2;
  return header.substr(start, header.find('"', start) - start);
}

ReceivedMail FromJson(const algoutils::OJson& j) {
  ReceivedMail m;
  m.mail_from = j.value("mail_from", "");
  if (j.contains("rcpt_tos")) {
    for (const auto& r : j["rcpt_tos"]) m.rcpt_tos.push_back(r.get<std::string>());
  }
  m.data = j.value("data", "");
  m.port = j.value("port", 0);
  m.tls = j.value("tls", false);
  if (j.contains("auth_user") && j["auth_user"].is_string()) m.auth_user = j["auth_user"];
  return m;
}

}  // namespace

std::vector<ReceivedMail> MailFor(const std::string& maildir, const std::string& recipient) {
  std::vector<std::pair<std::string, ReceivedMail>> found;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives no entries instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(maildir, ec)) {
    if (entry.path().extension() != ".json") continue;
    auto parsed = algoutils::ParseJson(testsupport::ReadFile(entry.path()));
    // A file that does not parse to an object is passed over, so one still being written can be
    // picked up by a later call.
    if (!parsed.ok() || !parsed->is_object()) continue;
    ReceivedMail mail = FromJson(*parsed);
    if (std::find(mail.rcpt_tos.begin(), mail.rcpt_tos.end(), recipient) != mail.rcpt_tos.end()) {
      found.emplace_back(entry.path().filename().string(), std::move(mail));
    }
  }
  // Directory order is unspecified; sorting by file name makes the result repeatable.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ReceivedMail> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::vector<ReceivedMail> WaitForMail(const std::string& maildir, const std::string& recipient,
                                      size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto mails = MailFor(maildir, recipient);
    // The directory is read at least once, even with a zero timeout. After the deadline the result
    // may hold fewer than count mails, so callers must check its size.
    if (mails.size() >= count || std::chrono::steady_clock::now() > deadline) return mails;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string DecodeBase64(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  }
  if (clean.empty()) return "";
  std::string out(clean.size(), '\0');
  // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes,
  // which are cut off below: "YQ==" gives 3, less 2 for the padding, leaving "a".
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return "<invalid base64>";
  size_t pad = 0;
  while (pad < 2 && clean.size() > pad && clean[clean.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string DecodeHeader(const std::string& value) {
  std::string out;
  size_t pos = 0;
  while (pos < value.size()) {
    // The 10 used below is the length of this opening mark. Text outside encoded words is copied
    // unchanged.
    size_t start = value.find("=?UTF-8?B?", pos);
    if (start == std::string::npos) {
      out += value.substr(pos);
      break;
    }
    std::string between = value.substr(pos, start - pos);
    // Blanks between two encoded words are folding, not text.
    if (between.find_first_not_of(" \t\r\n") != std::string::npos || pos == 0) out += between;
    size_t end = value.find("?=", start + 10);
    out += DecodeBase64(value.substr(start + 10, end - start - 10));
    pos = end + 2;
  }
  return out;
}

ParsedMail ParseMail(const std::string& raw) {
  ParsedMail mail;
  std::string body;
  SplitEntity(Normalize(raw), mail.headers, body);
  mail.subject = DecodeHeader(mail.headers["subject"]);
  const std::string type = mail.headers["content-type"];
  // A mail that is not multipart is taken as one base64 HTML body.
  if (type.rfind("multipart/", 0) != 0) {
    mail.html = DecodeBase64(body);
    return mail;
  }
  const std::string boundary = "--" + Parameter(type, "boundary");
  size_t pos = body.find(boundary);
  while (pos != std::string::npos) {
    size_t start = body.find('\n', pos);
    if (start == std::string::npos) break;
    // A part ends where the next delimiter starts. The closing delimiter begins with the same
    // text, so it ends the last part, and the search after it finds nothing and stops the loop.
    size_t next = body.find(boundary, start);
    if (next == std::string::npos) break;
    std::map<std::string, std::string> part_headers;
    std::string part_body;
    SplitEntity(body.substr(start + 1, next - start - 1), part_headers, part_body);
    if (part_headers["content-type"].rfind("text/html", 0) == 0) {
      mail.html = DecodeBase64(part_body);
    } else {
      // Any part that is not HTML counts as the attachment; with several, the last one stays.
      mail.attachment_type = part_headers["content-type"];
      mail.attachment_name = Parameter(part_headers["content-disposition"], "filename");
      mail.attachment = DecodeBase64(part_body);
    }
    pos = next;
  }
  return mail;
}

std::string UniqueAddress(const std::string& tag) {
  std::string id = algoutils::RandomAlphabetText(12);
  std::replace(id.begin(), id.end(), '-', 'x');
  // MailFor compares recipients exactly, so the address is made lower case as a whole.
  return Lower(tag + "-" + id) + "@example.com";
}

}  // namespace mailtest
