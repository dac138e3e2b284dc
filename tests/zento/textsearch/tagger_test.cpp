// The WordNet tagger on the packaged data.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/logcapture.h"
#include "textsearch_fixture.h"
#include "zento/textsearch/tagger.h"
#include "zento/textsearch/taggertokens.h"

namespace {

using namespace zento::textsearch;

std::string Tags(const Tagging& t) {
  std::string out;
  for (const auto& tok : t.tokens) out += (out.empty() ? "" : " ") + tok.tag;
  return out;
}
std::string Labels(const Tagging& t) {
  std::string out;
  for (const auto& tok : t.tokens) out += (out.empty() ? "" : " ") + tok.label;
  return out;
}
std::string Entities(const Tagging& t) {
  std::string out;
  for (const auto& e : t.entities) out += (out.empty() ? "" : "; ") + e.text + "/" + e.label;
  return out;
}

const Tagger& Real() {
  const Tagger& t = WordNetTagger();
  EXPECT_EQ(t.Tag("").error, "") << "the WordNet data (package wordnet-base) is missing";
  return t;
}

TEST(WordNetTagger, TagsLabelsAndEntitiesOfKnownSentences) {
  struct Case {
    std::string text, tags, labels, entities;
  } cases[] = {
      {"the pump failing", "DT NN VBG", "O O O", ""},
      {"who should fix the fastest pump", "WP MD VB DT JJS NN", "O O O O O O", ""},
      {"wow", "UH", "O", ""},
      {"quickly the valve failing .", "RB DT NN VBG .", "O O O O O", ""},
      {"weather in Paris", "NN IN NNP", "O O B-GPE", "Paris/GPE"},
      {"Dr. Smith", "NNP NNP", "O B-PERSON", "Smith/PERSON"},
      // A collocation before the last-word rule; a sentence-initial verb is no name.
      {"Visit New York and London.", "VB NNP NNP CC NNP .", "O B-GPE I-GPE O B-GPE O", "New York/GPE; London/GPE"},
      // A given name WordNet lacks joins the surname's run.
      {"Jane Smith went to Texas", "NNP NNP VBD TO NNP", "B-PERSON I-PERSON O O B-GPE", "Jane Smith/PERSON; Texas/GPE"},
      // The title stays outside the name; countries are GPE.
      {"President Barack Obama visited France", "NNP NNP NNP VBD NNP", "O B-PERSON I-PERSON O B-GPE",
       "Barack Obama/PERSON; France/GPE"},
      // Capitalised words that name no place or person stay outside entities.
      {"the Pump Failing", "DT NNP NNP", "O O O", ""},
  };
  const Tagger& tagger = Real();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Tagging t = tagger.Tag(c.text);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(Tags(t), c.tags);
    EXPECT_EQ(Labels(t), c.labels);
    EXPECT_EQ(Entities(t), c.entities);
  }
}

TEST(WordNetTagger, InflectionsAndContext) {
  struct Case {
    std::string text, tags;
  } cases[] = {
      // Exception lists: irregular past, superlative, plural.
      {"they went", "PRP VBD"},
      {"the best children", "DT JJS NNS"},
      // Suffix rules; the word class by tagged-sense counts without context.
      {"pumps", "VBZ"},
      {"the pumps", "DT NNS"},
      // After have/be a past form is VBN; after a modal or "to" VB.
      {"the valve was broken", "DT NN VBD VBN"},
      {"it has stopped", "PRP VBZ VBN"},
      {"to pump", "TO VB"},
      // Closed classes come before WordNet, which lists "may" as a noun.
      {"you may", "PRP MD"},
      // An adjective before a noun stays an adjective after a determiner.
      {"the red pump", "DT JJ NN"},
      {"I don't know", "PRP VBP RB VB"},
      {"\"hello\", she said", "`` UH '' , PRP VBD"},
      {"42 pumps", "CD NNS"},
  };
  const Tagger& tagger = Real();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tags(tagger.Tag(c.text)), c.tags);
  }
}

TEST(WordNetTagger, OddInputIsTaggedWithoutFailing) {
  const Tagger& tagger = Real();
  struct Case {
    std::string name, text;
    size_t tokens;
  } cases[] = {
      {"empty", "", 0},
      {"blanks only", " \t\n ", 0},
      {"control characters separate words", std::string("pump\x01valve\x7f" "fix"), 3},
      {"invalid UTF-8", std::string("pump \xff\xfe valve"), 3},
      {"not English", "Straße kaputt überall", 3},
      {"markup", "<script>alert(1)</script>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tagging t = tagger.Tag(c.text);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.tokens.size(), c.tokens);
    for (const auto& tok : t.tokens) EXPECT_FALSE(tok.tag.empty()) << tok.text;
  }
  // A long text is tagged whole.
  std::string long_text;
  for (int i = 0; i < 20000; ++i) long_text += "the pump failing in Paris ";
  Tagging t = tagger.Tag(long_text);
  EXPECT_EQ(t.tokens.size(), 100000u);
  EXPECT_EQ(t.entities.size(), 20000u);
}

TEST(WordNetTagger, WithoutTheDataEveryTagIsAnError) {
  testsupport::TempWorkdir dir;
  auto tagger = LoadWordNetTagger((dir.path() / "nowordnet").string());
  Tagging t = tagger->Tag("the pump failing");
  EXPECT_NE(t.error.find("WordNet data not available"), std::string::npos) << t.error;
  EXPECT_NE(t.error.find("index.noun"), std::string::npos) << t.error;
  EXPECT_TRUE(t.tokens.empty());
  EXPECT_TRUE(t.entities.empty());
}

}  // namespace

namespace {

// A text is cut only after a word whose last token ends a sentence, so that
// the tokens after the cut begin a sentence as they do in the whole text:
// titles, initials, abbreviations and "..." keep their place in it.
TEST(SentenceCut, OnlyAfterASentencesEnd) {
  struct Case {
    std::string text;
    size_t from;
    size_t cut;  // npos: none
  } cases[] = {
      {"The pump failed. Then it ran.", 0, 17},
      {"It ran! Then? Yes", 0, 8},
      {"It ran! Then? Yes", 8, 14},
      {"Dr. Smith came. Then", 0, 16},
      {"J. Smith came. Then", 0, 15},
      {"the U.S. and more... Then", 0, std::string::npos},
      {"it was 3. Then", 0, 10},
      {"(quoted.) Then", 0, std::string::npos},
      {"(ended. Then", 0, 8},
      {"no end at all", 0, std::string::npos},
      {"ends at the end.", 0, std::string::npos},  // no blank after it
      {"One. Two. Three. Four", 6, 10},
      {"One. Two. Three. Four", 10, 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zento::textsearch::SentenceCut(c.text, c.from), c.cut) << c.text << " from " << c.from;
    if (c.cut == std::string::npos) continue;
    // The tokens after the cut are those of the whole text from there on.
    const auto whole = zento::textsearch::SplitTokens(c.text);
    const auto after = zento::textsearch::SplitTokens(std::string_view(c.text).substr(c.cut));
    ASSERT_LE(after.size(), whole.size());
    for (size_t i = 0; i < after.size(); ++i) {
      const auto& w = whole[whole.size() - after.size() + i];
      EXPECT_EQ(after[i].text, w.text) << c.text;
      EXPECT_EQ(after[i].sentence_start, w.sentence_start) << c.text << " token " << i;
    }
  }
}

}  // namespace
