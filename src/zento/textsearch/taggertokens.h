#pragma once
// Splits a text into the tokens the tagger tags: words, numbers, punctuation
// and the clitics "n't", "'s", "'re", "'ve", "'ll", "'d", "'m". Titles with
// their period ("Dr."), initials ("J.") and abbreviations with inner periods
// ("U.S.") stay one token.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zento::textsearch {

struct RawToken {
  std::string text;
  bool sentence_start = false;  // first token, or after ".", "!" or "?"
  bool opens = false;           // a quote that stood at the start of a word
};

std::vector<RawToken> SplitTokens(std::string_view text);

// "Mr.", "Dr.", "President", ...: a title that makes the capitalised words
// after it a person's name.
bool IsTitle(std::string_view token);

// Where a long text may be cut into pieces that tag as the whole text does:
// after the first blank at or past `from` that follows a sentence's end (a
// word whose last token is ".", "!" or "?", as SplitTokens cuts it: not a
// title, an initial, an abbreviation or "..."). npos when there is none.
size_t SentenceCut(std::string_view text, size_t from);

}  // namespace zento::textsearch
