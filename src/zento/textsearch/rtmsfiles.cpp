/*
 * Keeps the on-disk state of text searches: each search gets a file name built from its topic and
 * cleaned search terms, and its rows and remembered state sit beside it under added suffixes. The
 * main path is writetortmsfiles, which derives that name for each result, reads the remembered
 * found texts, and uses them with the hash lines on file to decide whether a finding is new before
 * it appends anything. Rows and log lines are appended, while the remembered state is replaced as
 * a whole. Nothing is cached between calls, so the files themselves are the shared state.
 */
#include "zento/textsearch/rtmsfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "algoutils/atomicfile.h"
#include "algoutils/errors.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "zento/textsearch/rtmstext.h"

namespace zento::textsearch {

namespace log = algoutils::log;
using algoutils::Error;
using algoutils::Status;

namespace {

// Read and write for the owner, read for everyone else; where open creates the file, the process
// umask can still clear bits.
constexpr mode_t kFileMode = 0644;

std::string ErrnoText(int err) { return std::strerror(err); }

// The whole file; on a read error the bytes read before it and the error.
struct FileText {
  // Stays false when the file cannot be opened, and error is then empty as well, so a caller that
  // must tell a missing file from an empty one has to test this field.
  bool opened = false;
  std::string data;
  std::string error;
};

FileText ReadFileText(const std::string& path) {
  FileText out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.opened = true;
  char buf[65536];
  while (true) {
    // A read may return fewer bytes than asked for, so only 0 means the end. An interrupted read
    // (EINTR) matches none of the branches and is simply tried again.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      out.error = ErrnoText(errno);
      break;
    }
  }
  ::close(fd);
  return out;
}

// Loops because write may take only part of the text: with 10 bytes given and 6 taken, the next
// round offers the last 4. An empty text writes nothing and succeeds.
Status WriteAll(int fd, const std::string& path, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return algoutils::SystemError(path);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// One write of one whole line to a file opened for appending, so lines of
// concurrent writers never interleave.
Status AppendLine(const std::string& path, std::string_view line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return algoutils::SystemError(path);
  std::string whole(line);
  whole += '\n';
  Status written = WriteAll(fd, path, whole);
  ::close(fd);
  return written;
}

std::string_view DropCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The last line of a one-line settings file; "" when it cannot be read.
std::string LastLine(const std::string& path) {
  FileText file = ReadFileText(path);
  if (!file.opened || !file.error.empty()) return "";
  std::string_view text = file.data;
  // Only one closing line end is dropped: "a\nb\n" gives "b", while a file that ends in a blank
  // line gives "".
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t cut = text.rfind('\n');
  return std::string(DropCarriageReturn(cut == std::string_view::npos ? text : text.substr(cut + 1)));
}

}  // namespace

std::string rtmsfoldername(const RtmsPaths& paths) {
  FileText file = ReadFileText(paths.settingsdir + "/rtmsfoldername.txt");
  std::string_view text = file.data;
  // Without a line end, find gives npos and substr takes the whole text. A file that did not open
  // leaves the text empty, which leads to the default below.
  std::string name(algoutils::TrimBlanks(DropCarriageReturn(text.substr(0, text.find('\n')))));
  return name.empty() ? "rtms" : name;
}

std::string RtmsFolder(const RtmsPaths& paths, std::string_view foldername) {
  return paths.root + "/" + std::string(foldername);
}

std::string replaceallchars(std::string_view text) {
  // Brackets, "-" and "_" are not in this set, so "Disk [full]; sd-1" becomes "disk[full]sd-1";
  // creatertmsfile drops the brackets later.
  static constexpr std::string_view kRemoved = "^`:,; ./+?><{}()#%&\\*=|$\"'@!";
  std::string out;
  for (char c : LowerKeepLength(text)) {
    if (kRemoved.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

std::string RtmsFileItem(std::string_view cleaned) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(cleaned.size());
  for (char c : cleaned) {
    // The shift below needs the unsigned value: as a signed char, a byte above 0x7F would give a
    // negative index into kHex. The two UTF-8 bytes C3 A9 come out as ".c3.a9".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += c;
    } else {
      out += '.';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string creatertmsfile(int64_t topicid, std::string_view topic, std::string_view folder,
                           std::string_view searchtermsdash) {
  std::string item = replaceallchars(searchtermsdash);
  if (item.size() > 50) {
    // Byte 50 is the first one dropped. If it is a continuation byte, the cut moves back to the
    // lead byte: a two-byte character at bytes 49 and 50 gives a cut of 49 and is dropped whole.
    size_t cut = 50;
    // Never split a character: the name stays valid UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80) --cut;
    item.resize(cut);
  }
  // Comes after the cut, so brackets count towards the 50 bytes and the item can end up shorter.
  std::erase(item, ']');
  std::erase(item, '[');
  std::string name(folder);
  name += '/';
  name += topic;
  name += '_';
  // A topicid of -1 marks a search without an entity, named topic_item.txt instead of, say,
  // topic_7_item.txt.
  if (topicid != -1) {
    name += std::to_string(topicid);
    name += '_';
  }
  name += RtmsFileItem(item);
  name += ".txt";
  return name;
}

// Scans from the start on each call, so the cost grows with the file. As a missing file gives 0,
// callers can treat their first line as new without creating the file beforehand. A text that
// itself contains a line feed never equals a line.
int checkiflineexists(const std::string& filename, std::string_view line) {
  std::ifstream in(filename, std::ios::binary);
  if (!in) return 0;
  std::string current;
  while (std::getline(in, current)) {
    if (DropCarriageReturn(current) == line) return 1;
  }
  return 0;
}

LastState readoutlast(const std::string& filename) {
  FileText file = ReadFileText(filename);
  if (!file.opened) return LastState{};
  std::vector<std::string_view> lines;
  std::string_view rest = file.data;
  // The state is seven lines long; anything after them is ignored.
  while (lines.size() < 7 && !rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      // A last line without its line end counts unless the read broke off.
      if (file.error.empty()) lines.push_back(rest);
      break;
    }
    lines.push_back(DropCarriageReturn(rest.substr(0, end)));
    rest.remove_prefix(end + 1);
  }
  if (!file.error.empty() && log::InfoEnabled()) log::Error("readoutlast " + file.error);

  // Text that is not a number counts as 0, just like an absent line.
  const auto real = [&](size_t k) {
    return k < lines.size() ? algoutils::ReadFloat(algoutils::TrimBlanks(lines[k])).value_or(0) : 0;
  };
  // A line the file did not have gives 0; one lost to a read error gives 1.
  const int64_t lost = file.error.empty() ? 0 : 1;
  const auto integer = [&](size_t k) {
    return k < lines.size() ? algoutils::ReadInt(algoutils::TrimBlanks(lines[k])).value_or(0)
                            : lost;
  };
  // A file that opened but is empty gives 0 for counter and remember, whereas one that did not
  // open has already returned the defaults of 1.
  LastState state;
  state.windows = real(0);
  state.patterns = real(1);
  state.attacks = real(2);
  state.counter = integer(3);
  state.remember = integer(4);
  if (lines.size() > 5) {
    auto found = DecodeBase64(algoutils::TrimBlanks(lines[5]));
    if (found.ok()) state.found = std::move(found).value();
  }
  if (lines.size() > 6) state.items = std::string(lines[6]);
  return state;
}

Status writeoutlast(const std::string& filename, const std::string& windows,
                    const std::string& patterns, const std::string& attacks,
                    const std::string& found, const std::string& items, int64_t counter,
                    int64_t remember) {
  std::string content;
  // The order here is the file format: readoutlast picks lines by position, so counter and
  // remember stand fourth and fifth although they are the last parameters. Items are stored as
  // plain text and must hold no line feed, since reading ends line seven at the first one.
  for (const std::string& line :
       {windows, patterns, attacks, std::to_string(counter), std::to_string(remember),
        EncodeBase64(found), items}) {
    content += line;
    content += '\n';
  }
  // Readers of the state never see it half written.
  Status written = algoutils::WriteFileAtomically(filename, content, kFileMode);
  if (!written.ok()) log::Error("writeoutlast Cannot write to file: " + written.error().text);
  return written;
}

Status writelogfile(const std::string& message, const std::string& logfile) {
  // A message already on file counts as success, so the status does not tell whether a line was
  // added.
  if (checkiflineexists(logfile, message) == 1) return Status::Ok();
  Status appended = AppendLine(logfile, message);
  if (!appended.ok()) {
    log::Error("writelogfile Cannot write to file " + appended.error().text);
  }
  return appended;
}

std::string RepositoryLink(const RtmsPaths& paths, std::string_view logfile,
                           std::string_view foldername) {
  const std::string repository = LastLine(paths.settingsdir + "/reponame.txt");
  const std::string solution = LastLine(paths.settingsdir + "/step1solution.txt");
  if (repository.empty() || solution.empty()) return "";
  // Only the name after the last slash goes into the link: "/rawdata/rtms/a.log" gives "a.log",
  // and a name without a slash stays whole.
  const size_t slash = logfile.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? logfile : logfile.substr(slash + 1);
  std::string link = paths.repohost + paths.gitusername + "/" + repository +
                     "/blob/main/qzt-airflow/dags/qzt-solutions/" + solution + "/";
  link += foldername;
  link += '/';
  link += base;
  return link;
}

std::vector<WrittenFile> writetortmsfiles(const std::vector<SearchResult>& results,
                                          std::string_view folder, WriteFailures* failures) {
  log::Info("writetortmsfiles");
  std::vector<WrittenFile> written;
  auto failed = [failures](const std::string& text) {
    if (failures == nullptr) return;
    // The count is tested before it rises, so only the first failure stores its text.
    if (failures->count++ == 0) failures->first = text;
  };
  for (const SearchResult& r : results) {
    const bool entity = r.topicid != -1;
    const std::string hashfile = creatertmsfile(r.topicid, r.topic, folder, r.searchtermsdash);
    std::string found(algoutils::TrimBlanks(r.searchtext));
    // A result without text becomes the marker "na", which still gets a row below but no hash
    // line.
    if (found.empty()) found = "na";
    const std::string previous = readoutlast(hashfile + ".csv.last.txt").found;
    // The remembered texts are part of the hash input, so the same finding is hashed from a
    // different input once that list has changed. The containment test below then still holds back
    // a text the list already includes.
    const std::string hashline = genhash(r.topic + "," + hashfile + found + previous);
    const bool fresh = checkiflineexists(hashfile, hashline) == 0 &&
                       previous.find(found) == std::string::npos;
    // A known finding is neither returned nor counted as a failure; "na" passes whatever the two
    // tests say.
    if (!fresh && found != "na") continue;

    const int fd = ::open(hashfile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) {
      // Copied out first, as the calls below may change errno.
      const std::string error = ErrnoText(errno);
      if (log::InfoEnabled()) {
        log::Error("writetortmsfiles Cannot create file: " + hashfile + ":" + error);
      }
      failed("Cannot create file: " + hashfile + ": " + error);
      continue;
    }
    // The hash line goes in ahead of the row, and a failure here skips the row, so a finding's row
    // is written only once its hash line is.
    Status hashed = found == "na" ? Status::Ok() : WriteAll(fd, hashfile, hashline + "\n");
    ::close(fd);
    if (!hashed.ok()) {
      log::Error("writetortmsfiles Cannot write to file: " + hashed.error().text);
      failed("Cannot write to file: " + hashed.error().text);
      continue;
    }

    std::string item = r.searchtermsdash;
    // Changes only the text in the row; the file name was already built from the unchanged terms.
    if (!entity) ReplaceAll(item, ";", " ");
    std::string row = TwoDecimals(r.result) + "," + TwoDecimals(r.occurs) + "," + found + "," +
                      item + "," + r.paroff;
    if (entity) row += "," + std::to_string(r.topicid) + "," + r.mainuid;
    const std::string rowsfile = hashfile + ".csv";
    Status appended = AppendLine(rowsfile, row);
    if (!appended.ok()) {
      log::Error("writetortmsfiles Cannot write to file: " + appended.error().text);
      failed("Cannot write to file: " + appended.error().text);
      continue;
    }
    // Reached only when nothing failed. For "na" the record carries a hash line that was not
    // written to the hash file.
    written.push_back(WrittenFile{rowsfile, hashfile, hashline});
  }
  return written;
}

}  // namespace zento::textsearch
