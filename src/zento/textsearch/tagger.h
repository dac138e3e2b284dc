#pragma once
// The natural-language tagger of the text searches: tokens with Penn
// Treebank part-of-speech tags and entity labels in inside-outside-begin form
// (B-GPE, I-PERSON, O), and the named entities they form. Callers hold a
// `const Tagger&`, so tests can put a scripted tagger in its place.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zento::textsearch {

struct TaggedToken {
  std::string text;
  std::string tag;          // "NN", "VBG", "." ...
  std::string label = "O";  // "O", "B-GPE", "I-PERSON" ...
};

struct NamedEntity {
  std::string text;   // the entity's tokens joined by blanks
  std::string label;  // "GPE" or "PERSON"
};

struct Tagging {
  std::vector<TaggedToken> tokens;
  std::vector<NamedEntity> entities;
  std::string error;  // why nothing could be tagged; empty on success
};

class Tagger {
 public:
  virtual ~Tagger() = default;
  virtual Tagging Tag(std::string_view text) const = 0;
};

// The process's WordNet tagger. Its data is read once, on the first call,
// from the folder of the setting WORDNETDIR (default kDefaultWordNetDir);
// without the data an ERROR line is logged once and every Tag returns an
// error and no tokens.
const Tagger& WordNetTagger();

// A WordNet tagger on the data of one folder (the process's tagger is this
// on WORDNETDIR). A folder without the data gives a tagger whose every Tag
// returns the load error.
std::unique_ptr<Tagger> LoadWordNetTagger(const std::string& dir);

inline constexpr const char* kDefaultWordNetDir = "/usr/share/wordnet";

}  // namespace zento::textsearch
