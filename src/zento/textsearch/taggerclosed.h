#pragma once
// The closed word classes, which WordNet does not hold (it lists "who" and
// "may" as nouns): determiners, prepositions, conjunctions, modals, pronouns,
// wh-words, particles, interjections, the forms of be, have and do, number
// words and punctuation. Looked up before WordNet.
#include <string_view>

namespace zento::textsearch {

// The Penn Treebank tag of a lower-case word or punctuation token of the
// closed classes; empty when the word is open-class. Some words have a
// context-dependent tag that the tagger settles (see taggerrules.cpp); this
// gives the tag without context.
std::string_view ClosedClassTag(std::string_view lower);

// The forms of "be" and "have" after which a past form reads as VBN.
bool IsBeOrHave(std::string_view lower);

}  // namespace zento::textsearch
