/*
 * Cuts text at blank bytes into words, then peels marks and clitics off each word, leaving one
 * token per word, mark or clitic. SplitTokens does this for a whole text, while SentenceCut uses
 * the same blank, opening-mark and period rules to find a place where a long text can be divided.
 * The two must agree on which periods end a sentence, so a change to KeepsPeriod or the mark sets
 * affects both. No state is kept between calls.
 */
#include "zento/textsearch/taggertokens.h"

#include <array>
#include <cctype>

namespace zento::textsearch {

namespace {

// Control bytes and DEL count as blanks. Bytes from 0x80 up do not, so multi-byte UTF-8 characters
// stay inside their word.
bool Blank(unsigned char c) { return c <= 0x20 || c == 0x7F; }
bool Alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Both quote characters are also in Closing, so position decides their role; the backquote only
// opens.
bool Opening(char c) { return c == '"' || c == '\'' || c == '`' || c == '(' || c == '[' || c == '{'; }
bool Closing(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')' ||
         c == ']' || c == '}' || c == '"' || c == '\'';
}

constexpr std::array<std::string_view, 25> kTitles = {
    "Mr.",       "Mrs.",     "Ms.",       "Mx.",      "Dr.",   "Prof.",  "Rev.",
    "Hon.",      "Sen.",     "Rep.",      "Gov.",     "Gen.",  "Col.",   "Capt.",
    "Lt.",       "Sgt.",     "Fr.",       "President", "Senator", "Governor", "Mayor",
    "Judge",     "Professor", "Sir",      "Dame"};

// Keeps its final period: a title, an initial, or a word with inner periods.
bool KeepsPeriod(std::string_view word) {
  if (word.size() < 2 || word.back() != '.') return false;
  if (IsTitle(word)) return true;
  std::string_view body = word.substr(0, word.size() - 1);
  if (body.size() == 1 && Alpha(body[0])) return true;
  // "U.S." has the body "U.S" and keeps its period. "3.5." starts with a digit, so its last period
  // is split off.
  return body.find('.') != std::string_view::npos && Alpha(body[0]);
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits a clitic off the end of a word: "don't" -> "do" "n't", "pump's" -> "pump" "'s".
std::vector<std::string> SplitClitic(const std::string& word) {
  // Matching is done on the lower-case copy and cutting on the original, so "DON'T" gives "DO" and
  // "N'T".
  const std::string lower = LowerAscii(word);
  if (lower.size() > 3 && lower.ends_with("n't")) {
    return {word.substr(0, word.size() - 3), word.substr(word.size() - 3)};
  }
  for (std::string_view clitic : {"'s", "'re", "'ve", "'ll", "'d", "'m"}) {
    if (lower.size() > clitic.size() && lower.ends_with(clitic)) {
      return {word.substr(0, word.size() - clitic.size()), word.substr(word.size() - clitic.size())};
    }
  }
  return {word};
}

}  // namespace

bool IsTitle(std::string_view token) {
  for (auto title : kTitles) {
    if (token == title) return true;
  }
  return false;
}

size_t SentenceCut(std::string_view text, size_t from) {
  size_t i = from;
  // From the start of the word `from` is in.
  while (i > 0 && !Blank(static_cast<unsigned char>(text[i - 1]))) --i;
  while (i < text.size()) {
    while (i < text.size() && Blank(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !Blank(static_cast<unsigned char>(text[j]))) ++j;
    if (j >= text.size()) return std::string_view::npos;  // no blank after it
    // Opening marks come off first because "(Dr." is not in kTitles and would pass for a
    // sentence's end.
    std::string_view chunk = text.substr(i, j - i);
    while (chunk.size() > 1 && Opening(chunk.front())) chunk.remove_prefix(1);
    const char last = chunk.back();
    const bool ends = last == '!' || last == '?' || (last == '.' && !chunk.ends_with("...") && !KeepsPeriod(chunk));
    if (ends && j >= from) return j + 1;
    i = j;
  }
  return std::string_view::npos;
}

std::vector<RawToken> SplitTokens(std::string_view text) {
  std::vector<RawToken> out;
  auto push = [&](std::string piece, bool opens = false) {
    // A start passes through opening marks: in "(Yes" at the start of a text, both "(" and "Yes"
    // are marked.
    bool start = out.empty() || out.back().text == "." || out.back().text == "!" ||
                 out.back().text == "?" || (out.back().opens && out.back().sentence_start);
    out.push_back({std::move(piece), start, opens});
  };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && Blank(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !Blank(static_cast<unsigned char>(text[j]))) ++j;
    std::string_view chunk = text.substr(i, j - i);
    i = j;
    if (chunk.empty()) continue;

    // A clitic written apart ("James 's") is one token.
    const std::string lower = LowerAscii(chunk);
    // Tested before the opening marks are stripped, since that loop would split "'s" into a quote
    // and "s".
    if (lower == "'s" || lower == "'re" || lower == "'ve" || lower == "'ll" || lower == "'d" ||
        lower == "'m" || lower == "n't") {
      push(std::string(chunk));
      continue;
    }
    while (chunk.size() > 1 && Opening(chunk.front())) {
      push(std::string(1, chunk.front()), true);
      chunk.remove_prefix(1);
    }
    std::vector<std::string> tail;
    // Marks come off from the outside in and are put at the front of tail to keep reading order.
    // "(U.S.)," gives "(", "U.S.", ")", ",": once the comma and bracket are gone, KeepsPeriod
    // stops the loop.
    while (!chunk.empty() && Closing(chunk.back()) && !KeepsPeriod(chunk)) {
      if (chunk.ends_with("...")) {
        tail.insert(tail.begin(), "...");
        chunk.remove_suffix(3);
      } else {
        tail.insert(tail.begin(), std::string(1, chunk.back()));
        chunk.remove_suffix(1);
      }
    }
    if (!chunk.empty()) {
      for (auto& piece : SplitClitic(std::string(chunk))) push(std::move(piece));
    }
    for (auto& piece : tail) push(std::move(piece));
  }
  return out;
}

}  // namespace zento::textsearch
