// The WordNet tagger: closed classes first, then WordNet's word classes with
// their suffix rules and exception lists, settled by the previous tag; then
// the named entities of capitalised runs.
#include <algorithm>
#include <cctype>
#include <mutex>

#include "algoutils/envfile.h"
#include "algoutils/logline.h"
#include "zento/textsearch/tagger.h"
#include "zento/textsearch/taggerclosed.h"
#include "zento/textsearch/taggertokens.h"
#include "zento/textsearch/taggerwordnet.h"

namespace zento::textsearch {

namespace {

std::string Lower(std::string_view text) {
  // The cast to unsigned char is required: std::tolower is undefined for the negative values that
  // UTF-8 bytes have where char is signed.
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Looks at the first byte alone, so in the default C locale a word starting with a multi-byte
// letter such as "Ö" does not count as capitalised.
bool Capitalised(std::string_view text) {
  return !text.empty() && std::isupper(static_cast<unsigned char>(text[0]));
}

// An optional sign, then a digit, then digits and separators. "-3.5%", "10:30" and "2024-01-05"
// pass; "3rd", ".5" and a lone "+" do not.
bool IsNumber(std::string_view text) {
  size_t i = (text.size() > 1 && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return std::all_of(text.begin() + static_cast<long>(i), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ',' || c == ':' ||
           c == '/' || c == '-' || c == '%';
  });
}

bool OneOf(std::string_view tag, std::initializer_list<std::string_view> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}
bool IsNounTag(std::string_view t) { return OneOf(t, {"NN", "NNS", "NNP", "NNPS"}); }
bool IsVerbTag(std::string_view t) { return OneOf(t, {"VB", "VBD", "VBG", "VBN", "VBP", "VBZ"}); }

// One reading of an open-class word: a tag and how often WordNet's tagged
// texts used the lemma in that class (ties by its number of senses).
struct Option {
  std::string_view tag;
  uint32_t score = 0;
};

// What is known of a token without its neighbours. Either fixed is set and options stays empty, or
// fixed is empty and options holds the readings found; both empty means WordNet does not know the
// word.
struct Analysis {
  std::string lower;
  std::string_view fixed;  // closed class, punctuation, number
  std::vector<Option> options;
  bool proper = false;  // a capitalised proper noun by itself
  bool HasTag(std::initializer_list<std::string_view> tags) const {
    return std::any_of(options.begin(), options.end(), [&](const Option& o) { return OneOf(o.tag, tags); });
  }
  // The best option among the tags, or empty.
  std::string_view Best(std::initializer_list<std::string_view> tags = {}) const {
    // The comparison is strict, so on equal scores the option added first wins, which puts a noun
    // before a verb. An empty tag list means no filter.
    const Option* best = nullptr;
    for (const auto& o : options) {
      if (tags.size() > 0 && !OneOf(o.tag, tags)) continue;
      if (best == nullptr || o.score > best->score) best = &o;
    }
    return best != nullptr ? best->tag : std::string_view();
  }
  bool NounCapable() const { return proper || HasTag({"NN", "NNS"}); }
};

// Holds either a lexicon or the reason there is none. Every use of lex_ is reached through Tag,
// which returns early when it is null.
class WordNetTaggerImpl final : public Tagger {
 public:
  explicit WordNetTaggerImpl(std::unique_ptr<WordNetLexicon> lexicon) : lex_(std::move(lexicon)) {}
  explicit WordNetTaggerImpl(std::string error) : error_(std::move(error)) {}

  Tagging Tag(std::string_view text) const override {
    Tagging out;
    if (!lex_) {
      out.error = error_;
      return out;
    }
    auto raw = SplitTokens(text);
    // All tokens are analysed before one is tagged, because Choose looks at the next word's
    // readings. Tags are then set from left to right, since each choice reads the final tag before
    // it.
    std::vector<Analysis> an(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) an[i] = Analyse(raw[i]);
    out.tokens.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      out.tokens[i].text = raw[i].text;
      out.tokens[i].tag = Choose(an, out.tokens, i);
    }
    // Runs last: it needs the chosen tags to trim a run, and it changes the tags of entity tokens
    // to NNP.
    FindEntities(raw, an, out);
    return out;
  }

 private:
  void AddOption(std::vector<Option>& options, std::string_view tag, std::string_view lemma,
                 WordClass c) const {
    const LemmaInfo* info = lex_->Find(lemma);
    if (info == nullptr || !info->Has(c)) return;
    // The factor lets the sense count only break ties while it is below 256: 3 tagged uses with 5
    // senses score 773, 2 with 40 senses score 552.
    uint32_t score = static_cast<uint32_t>(info->tagged_senses[c]) * 256 + info->senses[c];
    // Two base forms can lead to the same tag. One option per tag is kept, with the higher score.
    for (auto& o : options) {
      if (o.tag == tag) {
        o.score = std::max(o.score, score);
        return;
      }
    }
    options.push_back({tag, score});
  }

  // Lemma and inflections by WordNet's suffix rules, then the exception lists.
  std::vector<Option> Options(const std::string& w) const {
    std::vector<Option> o;
    AddOption(o, "NN", w, kNoun);
    AddOption(o, "VB", w, kVerb);
    AddOption(o, "JJ", w, kAdjective);
    AddOption(o, "RB", w, kAdverb);
    struct Rule {
      std::string_view suffix, ending, tag;
      WordClass c;
    };
    static const Rule rules[] = {
        {"s", "", "NNS", kNoun},     {"ses", "s", "NNS", kNoun},  {"xes", "x", "NNS", kNoun},
        {"zes", "z", "NNS", kNoun},  {"ches", "ch", "NNS", kNoun}, {"shes", "sh", "NNS", kNoun},
        {"men", "man", "NNS", kNoun}, {"ies", "y", "NNS", kNoun},
        {"s", "", "VBZ", kVerb},     {"ies", "y", "VBZ", kVerb},  {"es", "e", "VBZ", kVerb},
        {"es", "", "VBZ", kVerb},    {"ed", "e", "VBD", kVerb},   {"ed", "", "VBD", kVerb},
        {"ing", "e", "VBG", kVerb},  {"ing", "", "VBG", kVerb},
        {"er", "", "JJR", kAdjective}, {"est", "", "JJS", kAdjective},
        {"er", "e", "JJR", kAdjective}, {"est", "e", "JJS", kAdjective},
    };
    // Every rule is tried, and only bases that WordNet holds in that class count. "makes" gives
    // "make" through both "s" and "es" to "e", while "mak" is not found. The length test leaves a
    // stem of at least two characters.
    for (const auto& r : rules) {
      if (w.size() > r.suffix.size() + 1 && w.ends_with(r.suffix)) {
        std::string base = w.substr(0, w.size() - r.suffix.size()) + std::string(r.ending);
        AddOption(o, r.tag, base, r.c);
      }
    }
    for (auto base : lex_->Exceptions(w, kNoun)) AddOption(o, "NNS", base, kNoun);
    for (auto base : lex_->Exceptions(w, kVerb)) {
      // The exception list does not say which form it holds, so the ending decides: "taken",
      // "gone" and "known" read as VBN, "went" as VBD.
      std::string_view tag = w.ends_with("ing") ? "VBG"
                             : w.ends_with("en") || w.ends_with("ne") || w.ends_with("wn") ? "VBN"
                                                                                           : "VBD";
      AddOption(o, tag, base, kVerb);
    }
    for (auto base : lex_->Exceptions(w, kAdjective)) {
      AddOption(o, w.ends_with("st") ? "JJS" : "JJR", base, kAdjective);
    }
    for (auto base : lex_->Exceptions(w, kAdverb)) {
      AddOption(o, w.ends_with("st") ? "RBS" : "RBR", base, kAdverb);
    }
    return o;
  }

  Analysis Analyse(const RawToken& t) const {
    Analysis a;
    a.lower = Lower(t.text);
    // Comes before the closed-class lookup because the text alone cannot tell an opening quote
    // from a closing one; the tokenizer's opens flag does.
    if (t.text == "\"" || t.text == "'") {
      a.fixed = t.opens ? "``" : "''";
      return a;
    }
    a.fixed = ClosedClassTag(a.lower);
    if (!a.fixed.empty()) return a;
    if (IsNumber(t.text)) {
      a.fixed = "CD";
      return a;
    }
    // Bytes from 0x80 up count as letters, so words in other scripts are not taken for symbols.
    if (!std::any_of(t.text.begin(), t.text.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
        })) {
      a.fixed = "SYM";
      return a;
    }
    a.options = Options(a.lower);
    if (Capitalised(t.text)) {
      // Inside a sentence a capital marks a name; at its start only a word
      // WordNet writes with a capital, or one it does not know.
      a.proper = IsTitle(t.text) || !t.sentence_start || a.options.empty() ||
                 lex_->IsProperNoun(a.lower);
    }
    return a;
  }

  // The first rule that fits wins, so their order matters: fixed words, names and unknown words
  // come first, then rules on the previous tag, and the best score last. Only the entries of done
  // before i are filled in.
  std::string Choose(const std::vector<Analysis>& an, const std::vector<TaggedToken>& done,
                     size_t i) const {
    const Analysis& a = an[i];
    const std::string_view prev = i > 0 ? std::string_view(done[i - 1].tag) : std::string_view();
    const std::string_view prev_word = i > 0 ? std::string_view(an[i - 1].lower) : std::string_view();
    const Analysis* next = i + 1 < an.size() ? &an[i + 1] : nullptr;
    // In "it's broken" the "'s" is tagged VBZ and stands for "is", so "broken" reads as VBN; after
    // a possessive "'s" it would not.
    const bool after_be_have = i > 0 && (IsBeOrHave(prev_word) || (prev_word == "'s" && prev == "VBZ"));
    if (!a.fixed.empty()) return std::string(Settle(a, prev, prev_word, next));
    if (a.proper) return "NNP";
    if (a.options.empty()) return std::string(Unknown(a.lower, prev, after_be_have));

    if (OneOf(prev, {"MD", "TO"}) && a.HasTag({"VB"})) return "VB";
    // The suffix rules offer only VBD for "-ed" forms, so "has failed" gets its VBN here.
    if (after_be_have && a.HasTag({"VBD", "VBN"})) return "VBN";
    if (OneOf(prev, {"DT", "PDT", "PRP$", "POS", "JJ", "JJR", "JJS", "CD"})) {
      // A noun after a determiner, possessive or adjective, unless an
      // adjective reading fits before a noun that follows.
      const bool adjective = a.HasTag({"JJ", "JJR", "JJS"});
      // "cold" can be a noun or an adjective: before "weather" it falls through to the adjective
      // line below, while "the cold" at the end of a text is a noun.
      if (a.HasTag({"NN", "NNS"}) && !(adjective && next != nullptr && next->fixed.empty() && next->NounCapable())) {
        return std::string(a.Best({"NN", "NNS"}));
      }
      if (adjective) return std::string(a.Best({"JJ", "JJR", "JJS"}));
      if (a.HasTag({"VBD", "VBN"})) return "VBN";
    }
    // "server failing" takes the verb reading even where a noun reading of the "-ing" word scores
    // higher.
    if (IsNounTag(prev) && a.HasTag({"VBG"})) return "VBG";
    std::string_view best = a.Best();
    // WordNet's base form covers the present tense too, so after a plural or a pronoun, as in
    // "they fail", VB becomes VBP.
    if (best == "VB" && OneOf(prev, {"PRP", "NNS", "NNPS", "WP", "WDT"})) return "VBP";
    return std::string(best);
  }

  // Closed-class words whose tag depends on their neighbours.
  static std::string_view Settle(const Analysis& a, std::string_view prev, std::string_view prev_word,
                                 const Analysis* next) {
    const std::string& w = a.lower;
    // False at the end of the text as well as before a closed-class word, number or symbol.
    const bool next_open = next != nullptr && next->fixed.empty();
    if ((w == "have" || w == "do") && OneOf(prev, {"MD", "TO"})) return "VB";
    // "server that failed" gives WDT, "that server" gives DT, and the rest read as a conjunction,
    // IN.
    if (w == "that") {
      if (IsNounTag(prev) && next_open && next->HasTag({"VB", "VBD", "VBZ"}) && !next->NounCapable()) return "WDT";
      if (next_open && (next->NounCapable() || next->HasTag({"JJ", "JJR", "JJS"}))) return "DT";
      return "IN";
    }
    if (w == "her") return next_open && (next->NounCapable() || next->HasTag({"JJ"})) ? "PRP$" : "PRP";
    if (w == "all" || w == "both" || w == "half") {
      return next != nullptr && OneOf(next->fixed, {"DT", "PRP$"}) ? "PDT" : "DT";
    }
    if (w == "there") {
      return next != nullptr && (next->lower == "is" || next->lower == "are" || next->lower == "was" ||
                                 next->lower == "were" || next->lower == "'s")
                 ? "EX"
                 : "RB";
    }
    if (OneOf(w, {"up", "out", "off", "down", "over", "away"}) && IsVerbTag(prev)) return "RP";
    // "more expensive" gives RBR; "more errors" falls through and keeps JJR from the table.
    if (w == "more" || w == "less" || w == "most" || w == "least") {
      const bool modifies = next_open && !next->NounCapable() && next->HasTag({"JJ", "RB"});
      if (modifies) return w == "more" || w == "less" ? "RBR" : "RBS";
    }
    // A verb after a pronoun, as in "it's"; a possessive after other words, as in "server's".
    if (w == "'s") {
      return OneOf(prev, {"PRP", "WP", "WDT", "EX"}) || prev_word == "that" || prev_word == "here" ? "VBZ" : "POS";
    }
    // "no results" stays DT, while "no" at the end or before punctuation is an answer, UH.
    if (w == "no" && (next == nullptr || !next_open)) return "UH";
    return a.fixed;
  }

  // A word WordNet does not know, by its ending.
  static std::string_view Unknown(const std::string& w, std::string_view prev, bool after_be_have) {
    // Checked before the endings, so an unknown word after "to" or a modal is a verb whatever its
    // form.
    if (OneOf(prev, {"MD", "TO"})) return "VB";
    if (w.size() > 4 && w.ends_with("ing")) return "VBG";
    if (w.size() > 3 && w.ends_with("ed")) return after_be_have ? "VBN" : "VBD";
    if (w.size() > 3 && w.ends_with("ly")) return "RB";
    if (w.size() > 3 && w.ends_with("s") && !w.ends_with("ss") && !w.ends_with("us") && !w.ends_with("is")) {
      return "NNS";
    }
    return "NN";
  }

  // Marks the tokens from `from` up to but not including `to`, which must not be empty, and adds
  // one entity. "New York" as GPE gives B-GPE, I-GPE and the entity text "New York".
  void Label(Tagging& out, size_t from, size_t to, std::string_view label) const {
    std::string text;
    for (size_t k = from; k < to; ++k) {
      out.tokens[k].label = std::string(k == from ? "B-" : "I-") + std::string(label);
      out.tokens[k].tag = "NNP";
      if (k > from) text += ' ';
      text += out.tokens[k].text;
    }
    out.entities.push_back({std::move(text), std::string(label)});
  }

  // An empty label tells the callers that the class is not reported.
  static std::string_view LabelOf(EntityClass c) {
    return c == EntityClass::kGpe ? "GPE" : c == EntityClass::kPerson ? "PERSON" : "";
  }

  // Names in a run of capitalised words: WordNet collocations first
  // ("New York"), then the run by its last word. Words that begin a
  // sentence and are no names themselves are not part of the run's name.
  void LabelRun(const std::vector<Analysis>& an, Tagging& out, size_t from, size_t to) const {
    constexpr size_t kLongestCollocation = 5;
    // The last word alone decides the label of the whole piece; if it has none, nothing is marked.
    auto flush = [&](size_t a, size_t b) {
      while (a < b && out.tokens[a].tag != "NNP") ++a;
      if (a >= b) return;
      auto label = LabelOf(lex_->EntityOf(an[b - 1].lower));
      if (!label.empty()) Label(out, a, b, label);
    };
    // pending is the start of the words not yet covered by a collocation. In "Visit New York" it
    // stays at "Visit" until "new_york" matches; that word is then flushed by itself.
    size_t pending = from;
    size_t k = from;
    while (k < to) {
      size_t matched = 0;
      std::string_view label;
      // Longest first, so "New York City" is tried before "New York". Words are joined with
      // underscores, as WordNet writes collocations, and single words are left to flush.
      for (size_t m = std::min(to, k + kLongestCollocation); m >= k + 2 && matched == 0; --m) {
        std::string lemma;
        for (size_t q = k; q < m; ++q) lemma += (q > k ? "_" : "") + an[q].lower;
        label = LabelOf(lex_->EntityOf(lemma));
        if (!label.empty()) matched = m;
      }
      if (matched == 0) {
        ++k;
        continue;
      }
      flush(pending, k);
      Label(out, k, matched, label);
      k = pending = matched;
    }
    flush(pending, to);
  }

  void FindEntities(const std::vector<RawToken>& raw, const std::vector<Analysis>& an, Tagging& out) const {
    // Titles are excluded, so a title inside a capitalised run ends it and starts a PERSON of its
    // own if a name follows.
    auto name_word = [&](size_t k) {
      return Capitalised(raw[k].text) && an[k].fixed.empty() && !IsTitle(raw[k].text);
    };
    size_t i = 0;
    while (i < raw.size()) {
      // After a title the whole run is a person without asking the lexicon. The title is not part
      // of the entity.
      if (IsTitle(raw[i].text) && i + 1 < raw.size() && name_word(i + 1)) {
        size_t j = i + 1;
        while (j < raw.size() && name_word(j)) ++j;
        Label(out, i + 1, j, "PERSON");
        i = j;
      } else if (name_word(i)) {
        size_t j = i;
        while (j < raw.size() && name_word(j)) ++j;
        LabelRun(an, out, i, j);
        i = j;
      } else {
        ++i;
      }
    }
  }

  std::unique_ptr<WordNetLexicon> lex_;
  std::string error_;
};

}  // namespace

// A load failure does not give a null pointer: the returned tagger carries the message, and its
// Tag hands it out in Tagging::error.
std::unique_ptr<Tagger> LoadWordNetTagger(const std::string& dir) {
  auto lexicon = WordNetLexicon::Load(dir);
  if (!lexicon.ok()) {
    return std::make_unique<WordNetTaggerImpl>("WordNet data not available: " + lexicon.error().text);
  }
  return std::make_unique<WordNetTaggerImpl>(std::move(lexicon).value());
}

const Tagger& WordNetTagger() {
  // Built once, on the first call, so a later change of WORDNETDIR has no effect on the running
  // process.
  static const std::unique_ptr<Tagger> tagger = [] {
    std::string dir = algoutils::EnvFileVariableQuiet("WORDNETDIR");
    if (dir.empty()) dir = kDefaultWordNetDir;
    auto t = LoadWordNetTagger(dir);
    // Tagging an empty text is a cheap way to ask for the load error, which the Tagger interface
    // does not expose otherwise.
    std::string error = t->Tag("").error;
    if (!error.empty()) algoutils::log::Error("WordNetTagger " + error + " - text searches find no entities or parts of speech");
    return t;
  }();
  return *tagger;
}

}  // namespace zento::textsearch
