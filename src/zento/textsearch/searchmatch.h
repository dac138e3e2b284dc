#pragma once
// What one entity's searches hit: search terms, named entities and parts of
// speech. Result lines are texts such as
//   (u1) searched for: "weather in paris", which matched search pattern: paris
//   (u1) Entity (gpe) Found: Paris
//   (u1) VERB (o) Found: failing
#include <string>
#include <string_view>
#include <vector>

#include "zento/textsearch/tagger.h"

namespace zento::textsearch {

inline constexpr const char* kNoMatchFound = "No match found";

struct TermMatch {
  int found = 0;
  std::vector<std::string> results;  // empty: nothing to report
};

// Term match in the mode: 1 include (report matches), 0 exclude (report
// entities that match nothing), any other value: found on a match, reported
// as no match.
TermMatch checksearch(const std::vector<std::string>& searches, int includeexclude,
                      const std::vector<std::string>& testterms,
                      const std::vector<std::string>& searchterms, const std::string& uid);

// The text the tagger reads for an entity: each search, a search stored in
// double quotes without them, followed by a blank.
std::string TaggingText(const std::vector<std::string>& searches);

// Entity lines: each named entity whose lower-cased label equals a kind
// (lower-cased; "location" reads as "gpe").
std::vector<std::string> EntitySearch(const Tagging& tagging, const std::vector<std::string>& kinds,
                                      const std::string& uid);

// Part-of-speech lines for the kinds "noun" (a proper noun labelled
// B-PERSON), "verb", "pronoun", "superlative" and "interjection".
std::vector<std::string> TagSearch(const Tagging& tagging, const std::vector<std::string>& kinds,
                                   const std::string& uid);

// Lower case of every letter, not only ASCII ones ("MÜNCHEN" -> "münchen");
// bytes that are not valid UTF-8 stay as they are.
std::string LowerText(std::string_view text);

// The pieces of a comma-separated request list; empty pieces name nothing
// and are left out.
std::vector<std::string> SplitKinds(const std::string& text);

}  // namespace zento::textsearch
