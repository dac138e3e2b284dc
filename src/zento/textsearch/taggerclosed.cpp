/*
 * Answers two questions about a lower-case token from fixed word lists: which closed-class tag it
 * has, and whether it is a form of "be" or "have". The tag table is built from literal rows on the
 * first lookup and is only read after that. Matching is by exact bytes, so callers must lower the
 * word first. Returned tags are views of string literals and stay valid for the whole run.
 */
#include "zento/textsearch/taggerclosed.h"

#include <string>
#include <unordered_map>

namespace zento::textsearch {

namespace {

// One tag with the words that carry it. Rows exist only while the table is built; the map copies
// the views, which point at literals, and not the lists.
struct Row {
  std::string_view tag;
  std::initializer_list<std::string_view> words;
};

const std::unordered_map<std::string_view, std::string_view>& Table() {
  // A function-local static is initialised once even when several threads make the first call. The
  // map is not deleted, so lookups still work while other static objects are being destroyed at
  // exit.
  static const auto* table = [] {
    // Entries such as "ca", "wo" and "n't" are pieces of split contractions: "can't" is "ca" and
    // "n't".
    const Row rows[] = {
        {"DT", {"a", "an", "the", "this", "that", "these", "those", "every", "each", "some", "any",
                "no", "another", "either", "neither", "all", "both", "half"}},
        {"IN", {"about", "above", "across", "after", "against", "along", "amid", "among", "around",
                "as", "at", "because", "before", "behind", "below", "beneath", "beside", "besides",
                "between", "beyond", "by", "despite", "down", "during", "except", "for", "from",
                "if", "in", "inside", "into", "near", "of", "off", "on", "onto", "out", "outside",
                "over", "per", "since", "than", "through", "throughout", "till", "toward",
                "towards", "under", "underneath", "unless", "unlike", "until", "up", "upon", "via",
                "whereas", "whether", "while", "with", "within", "without", "although", "though"}},
        {"CC", {"and", "or", "but", "nor", "&"}},
        {"TO", {"to"}},
        {"MD", {"can", "could", "may", "might", "must", "shall", "should", "will", "would", "ought",
                "'ll", "'d", "ca", "wo", "sha"}},
        {"PRP", {"i", "me", "you", "he", "him", "she", "her", "it", "we", "us", "they", "them",
                 "myself", "yourself", "himself", "herself", "itself", "ourselves", "yourselves",
                 "themselves", "mine", "yours", "hers", "ours", "theirs"}},
        {"PRP$", {"my", "your", "his", "its", "our", "their"}},
        {"WP", {"who", "whom", "what", "whoever", "whatever"}},
        {"WP$", {"whose"}},
        {"WDT", {"which", "whichever"}},
        {"WRB", {"how", "when", "where", "why", "whenever", "wherever"}},
        {"EX", {"there"}},
        {"RP", {"away"}},
        {"UH", {"wow", "oh", "ah", "aha", "hey", "hello", "hi", "oops", "ouch", "yes", "yeah",
                "yep", "nope", "okay", "ok", "please", "hmm", "uh", "um", "alas", "hooray", "bravo",
                "whoa", "huh", "hurray", "gosh", "goodbye", "bye"}},
        {"RB", {"not", "n't", "so"}},
        {"JJR", {"more", "less"}},
        {"JJS", {"most", "least"}},
        {"POS", {"'s"}},
        {"CD", {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                "ten", "eleven", "twelve", "twenty", "thirty", "forty", "fifty", "hundred",
                "thousand", "million", "billion"}},
        {"VB", {"be"}},
        {"VBP", {"am", "are", "'re", "'m", "have", "'ve", "do"}},
        {"VBZ", {"is", "has", "does"}},
        {"VBD", {"was", "were", "had", "did"}},
        {"VBN", {"been", "done"}},
        {"VBG", {"being", "having", "doing"}},
        {".", {".", "!", "?"}},
        {",", {","}},
        {":", {";", ":", "...", "-", "--"}},
        {"(", {"(", "[", "{"}},
        {")", {")", "]", "}"}},
        {"``", {"`", "``"}},
        {"''", {"''"}},
        {"$", {"$", "€", "£"}},
        {"#", {"#"}},
        {"NN", {"%"}},
    };
    auto* t = new std::unordered_map<std::string_view, std::string_view>();
    for (const auto& row : rows) {
      // emplace does not overwrite, so a word put in two rows keeps the tag of the earlier row.
      for (auto word : row.words) t->emplace(word, row.tag);
    }
    return t;
  }();
  return *table;
}

}  // namespace

std::string_view ClosedClassTag(std::string_view lower) {
  const auto& table = Table();
  auto it = table.find(lower);
  return it == table.end() ? std::string_view() : it->second;
}

// Being in the map is what counts; the stored values are not read. "'s" is left out because it can
// also be a possessive, so the tagger accepts it only once it is tagged VBZ.
bool IsBeOrHave(std::string_view lower) {
  static const std::unordered_map<std::string_view, bool> forms = {
      {"be", true}, {"am", true},  {"is", true},  {"are", true},    {"was", true},
      {"were", true}, {"been", true}, {"being", true}, {"'re", true}, {"'m", true},
      {"have", true}, {"has", true}, {"had", true}, {"having", true}, {"'ve", true}};
  return forms.contains(lower);
}

}  // namespace zento::textsearch
