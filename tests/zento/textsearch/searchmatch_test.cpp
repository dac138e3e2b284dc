// Term, entity and part-of-speech matching of one entity's searches.
#include <gtest/gtest.h>

#include "textsearch_fixture.h"
#include "zento/textsearch/searchmatch.h"

namespace {

using namespace zento::textsearch;
using textsearchtest::Scripted;
using Texts = std::vector<std::string>;

// Mode 1 lists one line per match. Mode 0 turns the answer round: found is 1 when no term matches,
// and then the list is empty instead of holding kNoMatchFound. In the other modes tried, found
// follows the match but the lines still say that nothing matched.
TEST(CheckSearch, ModesDecideFoundAndLines) {
  const Texts searches = {"\"Weather in PARIS\"", "\"pump failing\""};
  // A line repeats the search in lower case with its stored quotes, and the term in lower case
  // too, even when it was given as "Paris".
  const std::string paris =
      "(u1) searched for: \"weather in paris\", which matched search pattern: paris";
  struct Case {
    std::string name;
    int mode;
    Texts terms;
    int found;
    Texts lines;
  } cases[] = {
      {"include, match in lower case", 1, {"Paris"}, 1, {paris}},
      {"include, no match", 1, {"london"}, 0, {kNoMatchFound}},
      {"include, no terms", 1, {}, 0, {kNoMatchFound}},
      {"exclude, match", 0, {"paris"}, 0, {kNoMatchFound}},
      {"exclude, no match", 0, {"london"}, 1, {}},
      {"other mode, match", 7, {"paris"}, 1, {kNoMatchFound}},
      {"other mode, no match", -1, {"london"}, 0, {kNoMatchFound}},
      {"every term against every search, terms first",
       1,
       {"in", "pump"},
       1,
       {"(u1) searched for: \"weather in paris\", which matched search pattern: in",
        "(u1) searched for: \"pump failing\", which matched search pattern: in",
        "(u1) searched for: \"pump failing\", which matched search pattern: pump"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Terms match inside words: "in" hits both "weather in paris" and "failing", which with "pump"
    // makes three lines. Found stays 1 then, so it is a flag and not a count.
    TermMatch m = checksearch(searches, c.mode, {}, c.terms, "u1");
    EXPECT_EQ(m.found, c.found);
    EXPECT_EQ(m.results, c.lines);
  }
  // Letters beyond ASCII compare without case too.
  EXPECT_EQ(checksearch({"MÜNCHEN"}, 1, {}, {"münchen"}, "u").found, 1);
}

TEST(TaggingText, QuotedSearchesLoseTheirQuotesBareOnesStayWhole) {
  // A lone quote stays because one character cannot be both the opening and the closing quote. The
  // quoted empty search adds nothing, not even a second blank between "Smith" and that quote.
  EXPECT_EQ(TaggingText({"\"weather in Paris\"", "Dr. Smith", "\"\"", "\"", ""}),
            "weather in Paris Dr. Smith \" ");
  EXPECT_EQ(TaggingText({}), "");
}

TEST(SplitKinds, EmptyPiecesNameNothing) {
  // The letter case is kept at this stage; ignoring it is left to the searches that use the kinds.
  EXPECT_EQ(SplitKinds("gpe,,Person,"), (Texts{"gpe", "Person"}));
  EXPECT_TRUE(SplitKinds("").empty());
}

TEST(EntitySearch, KindsMatchLabelsInAnyCase) {
  // The first list holds the tagged tokens and the second the entities, each written as
  // text/LABEL. Acme is there as an entity that no case asks for.
  const Tagging t = Scripted({}, {"Paris/GPE", "Smith/PERSON", "Acme/ORG"});
  struct Case {
    std::string name;
    Texts kinds;
    Texts lines;
  } cases[] = {
      {"gpe", {"gpe"}, {"(u1) Entity (gpe) Found: Paris"}},
      {"location reads as gpe, any case", {"LOCATION"}, {"(u1) Entity (gpe) Found: Paris"}},
      {"person", {"Person"}, {"(u1) Entity (person) Found: Smith"}},
      {"entity order, then kind order",
       {"person", "gpe"},
       {"(u1) Entity (gpe) Found: Paris", "(u1) Entity (person) Found: Smith"}},
      {"no kind matches", {"date"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntitySearch(t, c.kinds, "u1"), c.lines);
  }
}

// The tag alone decides for the kinds other than noun. A noun also needs the label B-PERSON in any
// case, so a name of several tokens is reported once, at its first token.
TEST(TagSearch, RulesPerKind) {
  struct Case {
    std::string name;
    // A token written without a label counts as outside any entity, hence the "(o)" in the
    // expected lines.
    std::string token;  // text/TAG/LABEL
    std::string kind;
    Texts lines;
  } cases[] = {
      {"proper noun labelled b-person", "Smith/NNP/B-PERSON", "noun", {"(u1) NOUN (b-person) Found: Smith"}},
      {"label in any case", "Smith/NNS/b-Person", "NOUN", {"(u1) NOUN (b-person) Found: Smith"}},
      {"noun outside an entity", "Smith/NNP/O", "noun", {}},
      {"inside a person is no hit", "Jones/NNP/I-PERSON", "noun", {}},
      {"a bracket is no noun", "(/NN/B-PERSON", "noun", {}},
      {"verb", "failing/VBG", "verb", {"(u1) VERB (o) Found: failing"}},
      {"a modal is a verb", "should/MD", "verb", {"(u1) VERB (o) Found: should"}},
      {"an adjective is no verb", "red/JJ", "verb", {}},
      {"pronoun", "whose/WP$", "pronoun", {"(u1) PRONOUN (o) Found: whose"}},
      {"a personal pronoun is not one here", "it/PRP", "pronoun", {}},
      {"superlative", "fastest/JJS", "superlative", {"(u1) SUPERLATIVE (o) Found: fastest"}},
      {"interjection", "wow/UH", "interjection", {"(u1) INTERJECTION (o) Found: wow"}},
      {"empty token text", "/VB", "verb", {}},
      {"unknown kind", "failing/VBG", "adverb", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TagSearch(Scripted({c.token}), {c.kind}, "u1"), c.lines);
  }
  // Each token against each kind.
  EXPECT_EQ(TagSearch(Scripted({"who/WP", "fix/VB"}), {"verb", "pronoun"}, "u"),
            (Texts{"(u) PRONOUN (o) Found: who", "(u) VERB (o) Found: fix"}));
}

}  // namespace
