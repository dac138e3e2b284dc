#pragma once
// Rewrites a text into a negated priority question with the tagger:
// "is the pump failing" -> "If the pump  not failing , is this low, medium or high priority?".
#include <string>

#include "zento/textsearch/tagger.h"

namespace zento::textsearch {

inline constexpr const char* kQuestionPrefix = "If ";
inline constexpr const char* kQuestionPostfix = ", is this low, medium or high priority?";

// The negation string: the prefix, each token of the lower-cased text (a
// leading "are", "do", "is" or "does" dropped) followed by a blank, " not "
// before the tokens the tag rules negate, then the postfix. An empty text
// gives the empty text; a text of one token the prefix and the postfix.
std::string nlpextract(const std::string& text, const std::string& prefix, const std::string& postfix,
                       const Tagger& tagger);

}  // namespace zento::textsearch
