/*
 * Looks for terms, named entities and parts of speech in an entity's searches and returns a
 * readable line per hit. checksearch compares the searches directly, as substrings. For the other
 * two, TaggingText joins the searches into one text for the tagger, and EntitySearch and TagSearch
 * read the tagging that comes back. Terms, kinds and labels are lowercased through LowerText
 * before they are compared, so their case does not matter.
 */
#include "zento/textsearch/searchmatch.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "algoutils/utf8.h"

namespace zento::textsearch {

namespace {


bool OneOf(const std::string& tag, std::initializer_list<const char*> tags) {
  return std::any_of(tags.begin(), tags.end(), [&](const char* t) { return tag == t; });
}

std::string Line(const std::string& uid, const char* word, const std::string& label,
                 const std::string& text) {
  return "(" + uid + ") " + word + " (" + label + ") Found: " + text;
}

}  // namespace

std::string LowerText(std::string_view text) {
  // Created once and kept for the life of the process. Naming the locale makes the result
  // independent of the process's own locale; newlocale returns 0 where it is not installed.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = algoutils::DecodeUtf8(text, i, cp);
    if (len == 0) {
      // A byte that does not decode is copied unchanged and passed alone, so the loop moves on and
      // no input is lost.
      out += text[i++];
    } else if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
      ++i;
    } else if (utf8 == static_cast<locale_t>(0)) {
      // Without the locale, characters beyond ASCII keep their case.
      out.append(text.substr(i, len));
      i += len;
    } else {
      // The lower form can take a different number of bytes, so it is encoded anew while i
      // advances by the length read.
      algoutils::AppendUtf8(out, static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), utf8)));
      i += len;
    }
  }
  return out;
}

std::vector<std::string> SplitKinds(const std::string& text) {
  std::vector<std::string> out;
  for (auto piece : algoutils::SplitText(text, ',')) {
    // An empty term must not get through: it would be found at position 0 of every search.
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// Each pair of term and search that matches adds a line, so a search containing two terms appears
// twice. includeexclude then decides what counts as a hit.
TermMatch checksearch(const std::vector<std::string>& searches, int includeexclude,
                      const std::vector<std::string>& testterms,
                      const std::vector<std::string>& searchterms, const std::string& uid) {
  algoutils::log::Info("checksearch Checking searches of " + algoutils::Excerpt(uid));
  std::vector<std::string> matches;
  for (const auto* terms : {&testterms, &searchterms}) {
    for (const auto& term : *terms) {
      const std::string t = LowerText(term);
      for (const auto& search : searches) {
        const std::string s = LowerText(search);
        if (s.find(t) != std::string::npos) {
          matches.push_back("(" + uid + ") searched for: " + s + ", which matched search pattern: " + t);
        }
      }
    }
  }
  const bool matched = !matches.empty();
  // With 1, an entity is found when something matched, and the lines are returned. With 0 it is
  // found when nothing matched, with no lines to show. Other values report found as with 1, but
  // with the no-match text in place of the lines.
  switch (includeexclude) {
    case 1:
      return matched ? TermMatch{1, std::move(matches)} : TermMatch{0, {kNoMatchFound}};
    case 0:
      return matched ? TermMatch{0, {kNoMatchFound}} : TermMatch{1, {}};
    default:
      return {matched ? 1 : 0, {kNoMatchFound}};
  }
}

std::string TaggingText(const std::vector<std::string>& searches) {
  std::string text;
  for (const auto& search : searches) {
    // The length test matters for a lone quote, which is both front and back: its size minus 2
    // would wrap around.
    if (search.size() >= 2 && search.front() == '"' && search.back() == '"') {
      if (search.size() == 2) continue;
      text += search.substr(1, search.size() - 2);
    } else {
      if (search.empty()) continue;
      text += search;
    }
    // Keeps neighbouring searches apart: "red shoes" and "hats" become red shoes hats, with a
    // trailing space.
    text += ' ';
  }
  return text;
}

std::vector<std::string> EntitySearch(const Tagging& tagging, const std::vector<std::string>& kinds,
                                      const std::string& uid) {
  std::vector<std::string> lines;
  for (const auto& entity : tagging.entities) {
    const std::string label = LowerText(entity.label);
    for (const auto& kind : kinds) {
      std::string k = LowerText(kind);
      // Requests say "location", while the label looked for is "gpe". The swap follows the
      // lowercasing, so "Location" works too.
      if (k == "location") k = "gpe";
      if (k == label) lines.push_back("(" + uid + ") Entity (" + label + ") Found: " + entity.text);
    }
  }
  return lines;
}

// Tests each token against each kind. The kinds exclude one another, so a token gives at most one
// line per kind listed.
std::vector<std::string> TagSearch(const Tagging& tagging, const std::vector<std::string>& kinds,
                                   const std::string& uid) {
  std::vector<std::string> lines;
  for (const auto& token : tagging.tokens) {
    if (token.text.empty()) continue;
    const std::string label = LowerText(token.label);
    for (const auto& kind : kinds) {
      const std::string k = LowerText(kind);
      const std::string& tag = token.tag;
      // Nouns need more than their tag: the label must be b-person and the text no bracket. Verbs
      // include the modal tag MD, and pronouns are the tags WP and WP$ only, so a token tagged PRP
      // gives no line.
      if (k == "noun" && OneOf(tag, {"NN", "NNP", "NNPS", "NNS"}) && label == "b-person" &&
          !OneOf(token.text, {"[", "]", "(", ")"})) {
        lines.push_back(Line(uid, "NOUN", label, token.text));
      } else if (k == "verb" && OneOf(tag, {"VB", "VBD", "VBG", "VBN", "VBP", "VBZ", "MD"})) {
        lines.push_back(Line(uid, "VERB", label, token.text));
      } else if (k == "pronoun" && OneOf(tag, {"WP", "WP$"})) {
        lines.push_back(Line(uid, "PRONOUN", label, token.text));
      } else if (k == "superlative" && tag == "JJS") {
        lines.push_back(Line(uid, "SUPERLATIVE", label, token.text));
      } else if (k == "interjection" && tag == "UH") {
        lines.push_back(Line(uid, "INTERJECTION", label, token.text));
      }
    }
  }
  return lines;
}

}  // namespace zento::textsearch
