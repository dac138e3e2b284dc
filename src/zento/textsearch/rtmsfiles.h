#pragma once
// Window files of the RTMS searches. Every file of a search lies directly in
// the RTMS folder and shares the hash file name:
//   <name>            hash lines of the findings already written
//   <name>.csv        one row per search result since the last scoring
//   <name>.csv.last.txt  the state after the last scoring (seven lines)
//   <name>.log        every score message published for the search
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"
#include "zento/textsearch/rtmsrecords.h"

namespace zento::textsearch {

// Where the window files and the one-line settings files live.
struct RtmsPaths {
  std::string root = "/rawdata";     // RTMSROOT: the RTMS folder is root + "/" + name
  std::string settingsdir = "/tmux";  // RTMSSETTINGSDIR
  std::string repohost = "https://github.com/";  // RTMSREPOHOST
  std::string gitusername;            // GITUSERNAME of the process environment
};

// First line of "rtmsfoldername.txt" in the settings folder, "rtms" when
// that is missing or empty.
std::string rtmsfoldername(const RtmsPaths& paths);
std::string RtmsFolder(const RtmsPaths& paths, std::string_view foldername);

// Lower case without the 28 characters ^ ` : , ; blank . / + ? > < { } ( ) # %
// & \ * = | $ " ' @ !
std::string replaceallchars(std::string_view text);
// The cleaned item as it stands in a file name: letters, digits, "-" and "_"
// as they are, every other byte (a letter beyond ASCII, "~", a control
// character) as "." and its two lower-case hex digits. Cleaning removed
// every ".", so two items never share a name and no name holds "..".
std::string RtmsFileItem(std::string_view cleaned);
// Hash file name of a search: folder/topic_[topicid_]item.txt (item cleaned,
// cut to 50 bytes on a character boundary, brackets then removed, and the
// rest written by RtmsFileItem).
std::string creatertmsfile(int64_t topicid, std::string_view topic, std::string_view folder,
                           std::string_view searchtermsdash);

// 1 when the file holds a line (line feed ended, a carriage return before it
// dropped) equal to the text; 0 otherwise or when it cannot be opened.
int checkiflineexists(const std::string& filename, std::string_view line);

struct LastState {
  double windows = 0;   // line 1: remembered windows with a find
  double patterns = 0;  // line 2: pattern count
  double attacks = 0;   // line 3: attack count
  std::string found;    // line 6, decoded: found-text list
  std::string items;    // line 7: search items seen
  int64_t counter = 1;  // line 4: window counter
  int64_t remember = 1; // line 5: remember counter
};
// A missing file gives the defaults above; missing or unreadable lines 0 or
// empty; a line 6 that is not base64 gives no found texts.
LastState readoutlast(const std::string& filename);
// Replaces the file (written to a temporary name, then renamed) by the seven
// lines; the found texts are stored in base64.
algoutils::Status writeoutlast(const std::string& filename, const std::string& windows,
                               const std::string& patterns, const std::string& attacks,
                               const std::string& found, const std::string& items,
                               int64_t counter, int64_t remember);

// Appends the message as a line unless the log file already holds it.
algoutils::Status writelogfile(const std::string& message, const std::string& logfile);

// Link to the log file in the code repository named by the settings files
// "reponame.txt" and "step1solution.txt" (last lines); "" when either is
// missing or empty.
std::string RepositoryLink(const RtmsPaths& paths, std::string_view logfile,
                           std::string_view foldername);

// The rows that could not be written, with the reason of the first.
struct WriteFailures {
  size_t count = 0;
  std::string first;
};

// Writes the rows (and hash lines) of one call's search results, in order;
// returns one record per row written. A row that could not be written is
// logged and, when `failures` is given, counted there.
std::vector<WrittenFile> writetortmsfiles(const std::vector<SearchResult>& results,
                                          std::string_view folder, WriteFailures* failures = nullptr);

}  // namespace zento::textsearch
