#include "zento/textsearch/nlpextract.h"

#include <algorithm>

#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/textsplit.h"
#include "zento/textsearch/searchmatch.h"

namespace zento::textsearch {

namespace {

namespace log = algoutils::log;

bool OneOf(std::string_view tag, std::initializer_list<std::string_view> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Whether the token gets " not " before it, given the tag before it (empty
// for the first token).
bool Negated(std::string_view tag, std::string_view prev) {
  const bool has_prev = !prev.empty();
  if (OneOf(tag, {"VB", "VBG", "VBN", "VBP"})) {
    return has_prev && !OneOf(prev, {"JJ", "CC", "RB", "RBR", "RBS", "RP"});
  }
  if (OneOf(tag, {"RB", "RBR", "RBS", "RP"})) return !OneOf(prev, {"VB", "VBG", "VBN", "VBP"});
  if (tag == "IN") return !OneOf(prev, {"JJ", "DT"});
  if (tag == "JJ") return OneOf(prev, {"NN", "NNS"});
  return false;
}

// A word that negates already gets no "not" of its own: "is not leaking"
// must not become "is  not not leaking".
bool Negation(std::string_view word) { return OneOf(word, {"not", "n't", "never"}); }

}  // namespace

std::string nlpextract(const std::string& text, const std::string& prefix, const std::string& postfix,
                       const Tagger& tagger) {
  log::Info("nlpextract Extracting the negation of the text");
  if (text.empty()) return {};
  std::string lower = LowerText(text);
  std::vector<std::string> words;
  for (auto w : algoutils::SplitText(lower, ' ')) {
    if (!w.empty()) words.emplace_back(w);
  }
  if (!words.empty()) {
    log::Debug("nlpextract First word=" + algoutils::Excerpt(words.front()));
    if (OneOf(words.front(), {"are", "do", "is", "does"})) {
      lower.clear();
      for (size_t i = 1; i < words.size(); ++i) lower += (i > 1 ? " " : "") + words[i];
      log::Debug("nlpextract here=" + algoutils::Excerpt(lower));
    }
  }
  Tagging tagging = tagger.Tag(lower);
  if (!tagging.error.empty()) algoutils::ReportError("nlpextract] Error=" + tagging.error);

  std::string out = prefix;
  if (tagging.tokens.size() > 1) {
    std::string_view prev;
    // One debug line per word of the first few; the rest only counted.
    algoutils::ItemSummary words_logged;
    for (const auto& token : tagging.tokens) {
      if (log::DebugEnabled() && words_logged.Take()) {
        log::Debug("nlpextract " + algoutils::Excerpt(token.text) + " " + token.tag);
      }
      if (token.tag != ".") {
        if (!Negation(token.text) && Negated(token.tag, prev)) out += " not ";
        out += token.text + " ";
      }
      prev = token.tag;
    }
    if (const std::string more = words_logged.More("words"); !more.empty()) log::Debug("nlpextract " + more);
  }
  out += postfix;
  log::Info("nlpextract] Negation String=" + algoutils::Excerpt(out) + "]");
  return out;
}

}  // namespace zento::textsearch
