// The negated priority question.
#include <gtest/gtest.h>

#include "support/logcapture.h"
#include "textsearch_fixture.h"
#include "zento/textsearch/nlpextract.h"

namespace {

using namespace zento::textsearch;
using textsearchtest::Scripted;

const std::string kPost = kQuestionPostfix;

std::string Extract(const std::string& text, const Tagger& tagger) {
  return nlpextract(text, kQuestionPrefix, kQuestionPostfix, tagger);
}

TEST(NlpExtract, NegationTable) {
  struct Case {
    std::string name;
    std::string text;                 // as given
    std::string tagged;               // what the tagger is asked
    std::vector<std::string> tokens;  // its answer
    std::string negation;
  } cases[] = {
      {"one word: prefix then postfix", "pump", "pump", {"pump/NN"}, "If " + kPost},
      {"leading is dropped; two blanks before not, one before the comma", "Is the pump failing",
       "the pump failing", {"the/DT", "pump/NN", "failing/VBG"}, "If the pump  not failing " + kPost},
      {"leading does dropped", "does it run", "it run", {"it/PRP", "run/VBP"}, "If it  not run " + kPost},
      {"a full stop adds nothing", "valves leak .", "valves leak .", {"valves/NNS", "leak/VBP", "./."},
       "If valves  not leak " + kPost},
      {"an adverb first is negated", "quickly fix", "quickly fix", {"quickly/RB", "fix/VB"},
       "If  not quickly fix " + kPost},
      {"no not after an adjective, conjunction or adverb", "red and slowly turn",
       "red and slowly turn", {"red/JJ", "and/CC", "slowly/RB", "turn/VB"}, "If red and  not slowly turn " + kPost},
      {"adverb after a verb", "turn quickly", "turn quickly", {"turn/VB", "quickly/RB"}, "If turn quickly " + kPost},
      {"preposition after a determiner or adjective", "the in near", "the in near",
       {"the/DT", "in/IN", "near/IN"}, "If the in  not near " + kPost},
      {"adjective after a noun", "pump hot the red", "pump hot the red",
       {"pump/NN", "hot/JJ", "the/DT", "red/JJ"}, "If pump  not hot the red " + kPost},
      {"other tags pass", "who should", "who should", {"who/WP", "should/MD"}, "If who should " + kPost},
      {"a word that negates gets no second not", "The pump is not leaking", "the pump is not leaking",
       {"the/DT", "pump/NN", "is/VBZ", "not/RB", "leaking/VBG"}, "If the pump is not leaking " + kPost},
      {"nor does a contraction or never", "it isn't never", "it isn't never",
       {"it/PRP", "is/VBZ", "n't/RB", "never/RB"}, "If it is n't never " + kPost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    textsearchtest::ScriptedTagger tagger;
    tagger.Script(c.tagged, Scripted(c.tokens));
    EXPECT_EQ(Extract(c.text, tagger), c.negation);
    EXPECT_EQ(tagger.Asked(), std::vector<std::string>{c.tagged});
  }
  textsearchtest::ScriptedTagger unused;
  EXPECT_EQ(Extract("", unused), "");
  EXPECT_TRUE(unused.Asked().empty());
}

TEST(NlpExtract, TaggingErrorsAreLoggedAndTheQuestionStaysEmpty) {
  testsupport::LogCapture cap;
  auto tagger = LoadWordNetTagger("/nonexistent/wordnet");
  EXPECT_EQ(Extract("is the pump failing", *tagger), "If " + kPost);
  EXPECT_TRUE(cap.Contains("ERROR [nlpextract] Error=WordNet data not available"));
}

TEST(NlpExtract, WithTheWordNetTagger) {
  const Tagger& tagger = WordNetTagger();
  EXPECT_EQ(Extract("is the pump failing", tagger), "If the pump  not failing " + kPost);
  EXPECT_EQ(Extract("Quickly the valve failing.", tagger), "If  not quickly the valve  not failing " + kPost);
}

}  // namespace
