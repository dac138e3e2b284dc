#include "zento/textsearch/nlpextract.h"

#include <algorithm>

#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/textsplit.h"
#include "zento/textsearch/searchmatch.h"
#include "zento/textsearch/taggertokens.h"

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

namespace {

// A long text is tagged piece by piece, cut at a sentence's end past this
// many bytes (or, with no sentence's end in four times as many, at a blank
// there), so that what tagging holds follows a piece, not the whole text.
constexpr size_t kPieceBytes = size_t{16} << 10;

// The end of the next piece of `text`: all of it when it is short.
size_t PieceEnd(std::string_view text) {
  if (text.size() <= 4 * kPieceBytes) return text.size();
  size_t cut = SentenceCut(text, kPieceBytes);
  if (cut == std::string_view::npos || cut > 4 * kPieceBytes) {
    cut = text.find(' ', 4 * kPieceBytes);
    cut = cut == std::string_view::npos ? text.size() : cut + 1;
  }
  return cut;
}

// The words of the text (split at " ", empty ones left out) joined by one
// blank.
std::string Words(std::string_view text) {
  std::string out;
  for (std::string_view w : algoutils::SplitText(text, ' ')) {
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

}  // namespace

std::string nlpextract(const std::string& text, const std::string& prefix, const std::string& postfix,
                       const Tagger& tagger) {
  log::Info("nlpextract Extracting the negation of the text");
  if (text.empty()) return {};
  std::string_view rest = text;
  // A leading "are", "do", "is" or "does" is dropped, and the words after it
  // are tagged joined by single blanks.
  bool joined = false;
  if (const size_t first = rest.find_first_not_of(' '); first != std::string_view::npos) {
    const size_t end = std::min(rest.find(' ', first), rest.size());
    const std::string word = LowerText(rest.substr(first, end - first));
    log::Debug("nlpextract First word=" + algoutils::Excerpt(word));
    if (OneOf(word, {"are", "do", "is", "does"})) {
      rest = rest.substr(end);
      joined = true;
      if (log::DebugEnabled()) log::Debug("nlpextract here=" + algoutils::Excerpt(LowerText(Words(rest))));
    }
  }

  std::string body;
  size_t tokens = 0;
  std::string prev;  // the tag before, across pieces
  // One debug line per word of the first few; the rest only counted.
  algoutils::ItemSummary words_logged;
  for (;;) {
    const size_t end = PieceEnd(rest);
    const std::string piece = LowerText(joined ? Words(rest.substr(0, end)) : rest.substr(0, end));
    rest = rest.substr(end);
    Tagging tagging = tagger.Tag(piece);
    if (!tagging.error.empty()) {
      algoutils::ReportError("nlpextract] Error=" + tagging.error);
      break;
    }
    tokens += tagging.tokens.size();
    for (const auto& token : tagging.tokens) {
      if (log::DebugEnabled() && words_logged.Take()) {
        log::Debug("nlpextract " + algoutils::Excerpt(token.text) + " " + token.tag);
      }
      if (token.tag != ".") {
        if (!Negation(token.text) && Negated(token.tag, prev)) body += " not ";
        body += token.text + " ";
      }
      prev = token.tag;
    }
    if (rest.empty()) break;
  }
  if (const std::string more = words_logged.More("words"); !more.empty()) log::Debug("nlpextract " + more);
  std::string out = prefix;
  if (tokens > 1) out += body;
  out += postfix;
  log::Info("nlpextract] Negation String=" + algoutils::Excerpt(out) + "]");
  return out;
}

}  // namespace zento::textsearch
