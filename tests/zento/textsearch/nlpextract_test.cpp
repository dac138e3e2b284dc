// The negated priority question.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "support/logcapture.h"
#include "textsearch_fixture.h"
#include "zento/textsearch/nlpextract.h"

namespace {

using namespace zento::textsearch;
using textsearchtest::Scripted;

// A std::string, so that a plain literal can be joined to it with "+" in the tables below.
const std::string kPost = kQuestionPostfix;

std::string Extract(const std::string& text, const Tagger& tagger) {
  return nlpextract(text, kQuestionPrefix, kQuestionPostfix, tagger);
}

// The question is built from the tagger's tokens, not from the text, which is why "isn't" comes
// out as "is n't". Each kept token is followed by one blank and "not" brings a blank of its own in
// front: "the ", "pump ", " not ", "failing " give "the pump  not failing ".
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
    // Asked once, and with the prepared text: the leading verb is gone and the first letter is in
    // lower case, as "The pump" becomes "the pump".
    EXPECT_EQ(tagger.Asked(), std::vector<std::string>{c.tagged});
  }
  // Nothing is scripted for this tagger, since an empty text has to return before tagging, without
  // even the prefix and postfix.
  textsearchtest::ScriptedTagger unused;
  EXPECT_EQ(Extract("", unused), "");
  EXPECT_TRUE(unused.Asked().empty());
}

// Loading from a missing folder still gives a tagger that can be called. The failure shows in the
// log, and the question keeps its prefix and postfix with no words between them.
TEST(NlpExtract, TaggingErrorsAreLoggedAndTheQuestionStaysEmpty) {
  testsupport::LogCapture cap;
  auto tagger = LoadWordNetTagger("/nonexistent/wordnet");
  EXPECT_EQ(Extract("is the pump failing", *tagger), "If " + kPost);
  EXPECT_TRUE(cap.Contains("ERROR [nlpextract] Error=WordNet data not available"));
}

// The real tagger has to give the same result as the scripted one above. In the second text the
// full stop is attached to the word and is dropped too, and each of the two places gets its "not".
TEST(NlpExtract, WithTheWordNetTagger) {
  const Tagger& tagger = WordNetTagger();
  EXPECT_EQ(Extract("is the pump failing", tagger), "If the pump  not failing " + kPost);
  EXPECT_EQ(Extract("Quickly the valve failing.", tagger), "If  not quickly the valve  not failing " + kPost);
}

// The tagger asked about a long text gets it in pieces of some 16 to 64 kB,
// cut at sentences' ends, and the question is that of the whole text: a
// sentence repeated reads the same in every piece. A text without a
// sentence's end is cut at a blank, and keeps every word. What tagging
// holds so follows a piece, not the text.
TEST(NlpExtract, ALongTextIsTaggedInPieces) {
  // Passes each request on to the real tagger and notes its size, so that the test sees how the
  // text was cut without changing the outcome.
  struct Pieces final : Tagger {
    const Tagger& real = WordNetTagger();
    // Tag is const, so what it records has to be mutable; the lock keeps the list whole if pieces
    // are tagged on several threads.
    mutable std::mutex mutex;
    mutable std::vector<size_t> asked;
    Tagging Tag(std::string_view text) const override {
      {
        // Held for the note alone, so that tagging itself can still run in parallel.
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(text.size());
      }
      return real.Tag(text);
    }
  };
  struct Case {
    const char* name;
    std::string sentence;
    size_t repeats;
    bool same_each;  // every repeat reads as the sentence alone
  } cases[] = {
      {"sentences", "The pump is failing now. ", 8000, true},
      {"no sentence's end", "the pump runs hot and ", 8000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (size_t i = 0; i < c.repeats; ++i) text += c.sentence;
    Pieces tagger;
    const std::string got = Extract(text, tagger);
    ASSERT_TRUE(got.starts_with("If ") && got.ends_with(kPost)) << got.substr(0, 200);
    if (c.same_each) {
      // One sentence alone gives "If ", its words and the postfix. Taking off the 3 characters of
      // "If " and the postfix leaves the part that must recur 8,000 times.
      const std::string one = Extract(c.sentence, WordNetTagger());
      const std::string middle = one.substr(3, one.size() - 3 - kPost.size());
      std::string expected = "If ";
      for (size_t i = 0; i < c.repeats; ++i) expected += middle;
      // EXPECT_TRUE on the comparison, not EXPECT_EQ, so that a failure prints 200 characters
      // instead of two very long texts.
      EXPECT_TRUE(got == expected + kPost) << got.substr(0, 200);
    }
    // Each repeat holds "pump" once, so a word lost or doubled at a cut changes the count.
    size_t pumps = 0;
    for (size_t at = got.find("pump"); at != std::string::npos; at = got.find("pump", at + 1)) ++pumps;
    EXPECT_EQ(pumps, c.repeats);
    // The sentences make 8,000 times 25 = 200,000 bytes, and divided by 65,536 that asks for at
    // least 3 pieces; the other text, 176,000 bytes, asks for at least 2.
    EXPECT_GE(tagger.asked.size(), text.size() / (64 << 10));
    // A piece may run past 64 kB by at most one repeat, here 65,536 + 25 = 65,561 bytes.
    EXPECT_LE(*std::max_element(tagger.asked.begin(), tagger.asked.end()), size_t{64 << 10} + c.sentence.size());
  }
}

}  // namespace
