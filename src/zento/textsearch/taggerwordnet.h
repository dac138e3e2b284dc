#pragma once
// The WordNet 3.0 data the tagger reads: the four index files (word classes
// and their tagged-sense counts), the four exception lists (irregular forms)
// and data.noun, which stays on disk and is read line by line for proper
// nouns and instance senses. Read-only once loaded; safe on many threads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algoutils/result.h"

namespace zento::textsearch {

enum WordClass : uint8_t { kNoun = 0, kVerb = 1, kAdjective = 2, kAdverb = 3 };
inline constexpr int kWordClasses = 4;

struct LemmaInfo {
  uint16_t tagged_senses[kWordClasses] = {};  // tagsense_cnt per class
  uint8_t senses[kWordClasses] = {};          // sense_cnt per class (capped at 255)
  bool Has(WordClass c) const { return senses[c] > 0; }
};

enum class EntityClass { kNone, kGpe, kPerson };

class WordNetLexicon {
 public:
  // Reads the folder; an error names the file that is missing or unreadable.
  static algoutils::Result<std::unique_ptr<WordNetLexicon>> Load(const std::string& dir);
  ~WordNetLexicon();
  WordNetLexicon(const WordNetLexicon&) = delete;
  WordNetLexicon& operator=(const WordNetLexicon&) = delete;

  // The lemma in lower case, collocations joined by "_"; null when unknown.
  const LemmaInfo* Find(std::string_view lemma) const;

  // Base forms the class's exception list gives for an irregular form.
  std::vector<std::string_view> Exceptions(std::string_view form, WordClass c) const;

  // True when one of the lemma's noun senses writes it with a capital letter.
  bool IsProperNoun(std::string_view lemma) const;

  // What the lemma's first instance sense is an instance of: a kind of
  // administrative district (cities, capitals, countries, states) or a person.
  EntityClass EntityOf(std::string_view lemma) const;

 private:
  WordNetLexicon() = default;
  struct Entry {
    uint32_t text_offset = 0;
    uint8_t text_length = 0;
    uint8_t noun_count = 0;
    uint32_t noun_first = 0;  // into noun_offsets_
    LemmaInfo info;
  };
  struct Synset {
    std::vector<std::string> words;
    std::vector<uint32_t> hypernyms;  // "@" and "@i" targets
    bool instance = false;            // has an "@i" pointer
  };
  std::string_view TextOf(const Entry& e) const;
  const Entry* FindEntry(std::string_view lemma) const;
  Entry& Insert(std::string_view lemma);
  void Rehash(size_t slots);
  algoutils::Status ReadIndex(const std::string& path, WordClass c);
  algoutils::Status ReadExceptions(const std::string& path, WordClass c);
  bool ReadSynset(uint32_t offset, Synset& out) const;
  uint32_t FirstNounSense(std::string_view lemma) const;
  bool ReadIsProperNoun(const Entry& e, std::string_view lemma) const;
  EntityClass ReadEntityOf(const Entry& e) const;

  std::string arena_;                  // lemma texts back to back
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;        // open addressing; entry index + 1, 0 empty
  std::vector<uint32_t> noun_offsets_; // synset offsets in data.noun
  std::unordered_map<std::string, std::vector<std::pair<WordClass, std::string>>> exceptions_;
  int data_noun_fd_ = -1;
  // Answers read from data.noun, kept for the names that recur in a stream.
  struct NameCache {
    std::mutex mutex;
    std::unordered_map<std::string, uint8_t> answers;
  };
  mutable NameCache proper_cache_, entity_cache_;
  uint32_t district_root_ = 0;
  uint32_t person_root_ = 0;
};

}  // namespace zento::textsearch
