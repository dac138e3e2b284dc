/*
 * Loads WordNet's index and exception files into memory and answers lookups by lemma, going back
 * to data.noun on disk only for questions about names. Load fills the table through ReadIndex and
 * Insert, then the exception map, and last opens data.noun and looks up the two root synsets that
 * EntityOf compares against. After that the tables do not change, so lookups need no lock on them
 * and pointers or views into them last as long as the lexicon. Only the two answer caches are
 * written later, each under its own mutex.
 */
#include "zento/textsearch/taggerwordnet.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>

#include "algoutils/errors.h"

namespace zento::textsearch {

namespace {

using algoutils::Error;

// Fields of one line separated by single blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  // Runs of blanks give no empty fields. The views point into `line`, which must outlive them.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

template <class T>
bool ReadNumber(std::string_view text, T& value, int base = 10) {
  // The whole text must be digits of the base: "12a" and an empty text both fail. After a failure
  // `value` may still have changed, so callers must not use it.
  auto r = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::string LowerWord(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

size_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Indexed by WordClass, so the order must match that enum.
constexpr const char* kClassFile[kWordClasses] = {"noun", "verb", "adj", "adv"};

}  // namespace

WordNetLexicon::~WordNetLexicon() {
  if (data_noun_fd_ >= 0) ::close(data_noun_fd_);
}

algoutils::Result<std::unique_ptr<WordNetLexicon>> WordNetLexicon::Load(const std::string& dir) {
  std::unique_ptr<WordNetLexicon> lex(new WordNetLexicon());
  // FindEntry and Insert mask the hash with the slot count less one, so the count must be a power
  // of two. 262144 slots hold 183500 lemmas before Insert doubles them.
  lex->Rehash(1u << 18);
  for (int c = 0; c < kWordClasses; ++c) {
    auto st = lex->ReadIndex(dir + "/index." + kClassFile[c], static_cast<WordClass>(c));
    if (!st.ok()) return st.error();
  }
  for (int c = 0; c < kWordClasses; ++c) {
    auto st = lex->ReadExceptions(dir + "/" + kClassFile[c] + ".exc", static_cast<WordClass>(c));
    if (!st.ok()) return st.error();
  }
  const std::string data = dir + "/data.noun";
  lex->data_noun_fd_ = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
  if (lex->data_noun_fd_ < 0) return algoutils::SystemError("cannot open " + data);
  lex->arena_.shrink_to_fit();
  lex->entries_.shrink_to_fit();
  lex->noun_offsets_.shrink_to_fit();
  // A root stays 0 when its lemma is not in the noun index; EntityOf gives up early only if both
  // are 0.
  lex->district_root_ = lex->FirstNounSense("administrative_district");
  lex->person_root_ = lex->FirstNounSense("person");
  return lex;
}

// Entries hold offsets instead of views because arena_ may move each time Insert appends to it.
std::string_view WordNetLexicon::TextOf(const Entry& e) const {
  return std::string_view(arena_).substr(e.text_offset, e.text_length);
}

const WordNetLexicon::Entry* WordNetLexicon::FindEntry(std::string_view lemma) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  // Probes slot by slot until the lemma or an empty slot turns up. Insert keeps at least 30% of
  // the slots empty, which is what makes this loop end for an unknown lemma.
  for (size_t i = Hash(lemma) & mask;; i = (i + 1) & mask) {
    uint32_t slot = slots_[i];
    if (slot == 0) return nullptr;
    const Entry& e = entries_[slot - 1];
    if (TextOf(e) == lemma) return &e;
  }
}

// A lemma already known from another class's index gets its existing entry back, so one entry
// gathers the counts of all classes. The reference holds only until the next Insert, which may
// move entries_. The lemma may be at most 255 bytes, as text_length is one byte; ReadIndex checks
// this.
WordNetLexicon::Entry& WordNetLexicon::Insert(std::string_view lemma) {
  if (const Entry* found = FindEntry(lemma)) return const_cast<Entry&>(*found);
  // Grown before the new entry is appended, because Rehash places everything in entries_ and the
  // entry would otherwise get two slots.
  if ((entries_.size() + 1) * 10 > slots_.size() * 7) Rehash(slots_.size() * 2);
  Entry e;
  e.text_offset = static_cast<uint32_t>(arena_.size());
  e.text_length = static_cast<uint8_t>(lemma.size());
  arena_.append(lemma);
  entries_.push_back(e);
  const size_t mask = slots_.size() - 1;
  size_t i = Hash(lemma) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<uint32_t>(entries_.size());
  return entries_.back();
}

void WordNetLexicon::Rehash(size_t slots) {
  slots_.assign(slots, 0);
  const size_t mask = slots - 1;
  // Entries are unique, so a free slot is enough and no texts need comparing.
  for (size_t k = 0; k < entries_.size(); ++k) {
    size_t i = Hash(TextOf(entries_[k])) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(k + 1);
  }
}

// lemma pos synset_cnt p_cnt [ptr_symbol...] sense_cnt tagsense_cnt synset_offset...
algoutils::Status WordNetLexicon::ReadIndex(const std::string& path, WordClass c) {
  std::ifstream in(path);
  if (!in) return algoutils::SystemError("cannot open " + path);
  std::string line;
  size_t lemmas = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ' ') continue;  // licence lines start with blanks
    auto f = Fields(line);
    unsigned pointers = 0, senses = 0, tagged = 0;
    // The pointer symbols shift the later fields. In "x n 2 1 @ 2 0 111 222" there is one pointer,
    // so senses is f[5], tagged is f[6] and the offsets start at f[7]. The order of the tests
    // matters, as the size is checked before the shifted fields are read. A malformed line is
    // skipped and does not fail the load.
    if (f.size() < 6 || f[0].size() > 255 || !ReadNumber(f[3], pointers) || f.size() < 6 + pointers ||
        !ReadNumber(f[4 + pointers], senses) || !ReadNumber(f[5 + pointers], tagged)) {
      continue;
    }
    Entry& e = Insert(f[0]);
    // Capped, not just cast: 256 senses would wrap to 0 and make Has say the class is absent.
    e.info.senses[c] = static_cast<uint8_t>(std::min(senses, 255u));
    e.info.tagged_senses[c] = static_cast<uint16_t>(std::min(tagged, 65535u));
    // Only nouns keep their offsets, since data.noun is the only data file read. They lie in one
    // run of noun_offsets_ from noun_first, and the limit of 255 keeps noun_count from wrapping.
    if (c == kNoun) {
      e.noun_first = static_cast<uint32_t>(noun_offsets_.size());
      for (size_t k = 6 + pointers; k < f.size() && e.noun_count < 255; ++k) {
        uint32_t offset = 0;
        if (!ReadNumber(f[k], offset)) break;
        noun_offsets_.push_back(offset);
        ++e.noun_count;
      }
    }
    ++lemmas;
  }
  // An index without one usable line counts as unreadable. ReadExceptions has no such rule, so an
  // empty exception list is accepted.
  if (in.bad() || lemmas == 0) return Error{std::make_error_code(std::errc::io_error), "cannot read " + path};
  return {};
}

algoutils::Status WordNetLexicon::ReadExceptions(const std::string& path, WordClass c) {
  std::ifstream in(path);
  if (!in) return algoutils::SystemError("cannot open " + path);
  std::string line;
  while (std::getline(in, line)) {
    auto f = Fields(line);
    // The first field is the irregular form and the rest are its base forms: "geese goose" files
    // "goose" under "geese". The class is stored with each base because all four lists share one
    // map.
    for (size_t k = 1; k < f.size(); ++k) exceptions_[std::string(f[0])].emplace_back(c, f[k]);
  }
  if (in.bad()) return Error{std::make_error_code(std::errc::io_error), "cannot read " + path};
  return {};
}

const LemmaInfo* WordNetLexicon::Find(std::string_view lemma) const {
  const Entry* e = FindEntry(lemma);
  return e != nullptr ? &e->info : nullptr;
}

std::vector<std::string_view> WordNetLexicon::Exceptions(std::string_view form, WordClass c) const {
  std::vector<std::string_view> out;
  auto it = exceptions_.find(std::string(form));
  if (it == exceptions_.end()) return out;
  for (const auto& [cls, base] : it->second) {
    if (cls == c) out.push_back(base);
  }
  return out;
}

// synset_offset lex_filenum ss_type w_cnt word lex_id [word lex_id...] p_cnt [ptr...] | gloss
bool WordNetLexicon::ReadSynset(uint32_t offset, Synset& out) const {
  std::string line;
  char buf[4096];
  // pread takes its own position, so threads can share the descriptor without moving each other's
  // place. Lines longer than the buffer are gathered over several reads.
  for (off_t at = offset;;) {
    ssize_t n = ::pread(data_noun_fd_, buf, sizeof buf, at);
    if (n <= 0) break;
    const char* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
    line.append(buf, end != nullptr ? static_cast<size_t>(end - buf) : static_cast<size_t>(n));
    if (end != nullptr) break;
    at += n;
  }
  // The gloss is cut off first so that its words are not taken for fields.
  auto bar = line.find(" | ");
  auto f = Fields(std::string_view(line).substr(0, bar));
  uint32_t own = 0;
  unsigned words = 0;
  // The line must begin with its own offset, which refuses an offset that points into the middle
  // of a line. The word count is hexadecimal: "0a" means ten words, so the pointer count would be
  // f[24].
  if (f.size() < 4 || !ReadNumber(f[0], own) || own != offset || !ReadNumber(f[3], words, 16) ||
      f.size() < 5 + 2 * words) {
    return false;
  }
  // Callers reuse one Synset across senses, so the previous sense's words and pointers must go.
  out = {};
  for (unsigned k = 0; k < words; ++k) out.words.emplace_back(f[4 + 2 * k]);
  size_t i = 4 + 2 * words;
  unsigned pointers = 0;
  if (!ReadNumber(f[i], pointers)) return false;
  // Each pointer takes four fields, of which the first two, symbol and target, are used.
  for (unsigned k = 0; k < pointers && i + 4 + 4 * k < f.size(); ++k) {
    std::string_view symbol = f[i + 1 + 4 * k];
    uint32_t target = 0;
    if ((symbol == "@" || symbol == "@i") && ReadNumber(f[i + 2 + 4 * k], target)) {
      out.hypernyms.push_back(target);
      if (symbol == "@i") out.instance = true;
    }
  }
  return true;
}

uint32_t WordNetLexicon::FirstNounSense(std::string_view lemma) const {
  const Entry* e = FindEntry(lemma);
  return e != nullptr && e->noun_count > 0 ? noun_offsets_[e->noun_first] : 0;
}

namespace {

constexpr size_t kCachedNames = 20000;

template <class F>
uint8_t Cached(std::mutex& mutex, std::unordered_map<std::string, uint8_t>& answers, std::string_view key,
               F compute) {
  {
    // The lock is released while compute reads the disk, so a slow read does not hold up other
    // threads. Two threads may then work out the same key; the data is fixed, so their answers
    // agree and emplace keeps the first.
    std::lock_guard lock(mutex);
    auto it = answers.find(std::string(key));
    if (it != answers.end()) return it->second;
  }
  uint8_t answer = compute();
  std::lock_guard lock(mutex);
  // A full cache is emptied as a whole, which bounds its size without tracking use.
  if (answers.size() >= kCachedNames) answers.clear();
  answers.emplace(key, answer);
  return answer;
}

}  // namespace

bool WordNetLexicon::IsProperNoun(std::string_view lemma) const {
  const Entry* e = FindEntry(lemma);
  if (e == nullptr) return false;
  return Cached(proper_cache_.mutex, proper_cache_.answers, lemma, [&] { return ReadIsProperNoun(*e, lemma); }) != 0;
}

bool WordNetLexicon::ReadIsProperNoun(const Entry& e, std::string_view lemma) const {
  Synset synset;
  for (uint32_t k = 0; k < e.noun_count; ++k) {
    if (!ReadSynset(noun_offsets_[e.noun_first + k], synset)) continue;
    for (const auto& word : synset.words) {
      bool capital = std::any_of(word.begin(), word.end(),
                                 [](char ch) { return std::isupper(static_cast<unsigned char>(ch)); });
      // The capital must be in the lemma's own spelling. Another capitalised word of the same
      // synset does not count.
      if (capital && LowerWord(word) == lemma) return true;
    }
  }
  return false;
}

EntityClass WordNetLexicon::EntityOf(std::string_view lemma) const {
  const Entry* e = FindEntry(lemma);
  if (e == nullptr || e->noun_count == 0 || (district_root_ == 0 && person_root_ == 0)) {
    return EntityClass::kNone;
  }
  return static_cast<EntityClass>(Cached(entity_cache_.mutex, entity_cache_.answers, lemma, [&] {
    return static_cast<uint8_t>(ReadEntityOf(*e));
  }));
}

EntityClass WordNetLexicon::ReadEntityOf(const Entry& e) const {
  Synset synset;
  for (uint32_t k = 0; k < e.noun_count; ++k) {
    // Senses without an "@i" pointer are passed over. The first instance sense decides alone, even
    // when it leads to neither root.
    if (!ReadSynset(noun_offsets_[e.noun_first + k], synset) || !synset.instance) continue;
    // The hypernym closure of the first instance sense; WordNet's noun
    // hierarchy is a few dozen synsets deep at most.
    std::vector<uint32_t> seen, pending = synset.hypernyms;
    bool person = false;
    // `seen` stops a synset reached by two paths from being read twice, and its limit bounds the
    // walk.
    while (!pending.empty() && seen.size() < 256) {
      uint32_t offset = pending.back();
      pending.pop_back();
      if (std::find(seen.begin(), seen.end(), offset) != seen.end()) continue;
      seen.push_back(offset);
      if (offset == district_root_) return EntityClass::kGpe;
      // A person is only noted while the walk goes on, so a district found later still wins.
      if (offset == person_root_) person = true;
      Synset up;
      if (ReadSynset(offset, up)) pending.insert(pending.end(), up.hypernyms.begin(), up.hypernyms.end());
    }
    return person ? EntityClass::kPerson : EntityClass::kNone;
  }
  return EntityClass::kNone;
}

}  // namespace zento::textsearch
