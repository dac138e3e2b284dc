/*
 * Runs searches over small envelopes of messages and checks which finds, offsets and counts come
 * back. ReadWindow turns an envelope into records, PlanSearch splits an item into terms, and
 * gatherrtms matches the two, leaving out finds that the FindContext lists as reported before.
 * rtmstopicreads covers the same path for a whole SearchUnit and takes the earlier finds from a
 * .last.txt file, which the caller has to write between two windows.
 */
#include "zento/textsearch/rtmssearch.h"

#include <gtest/gtest.h>

#include "rtmsfixture.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "zento/textsearch/rtmsfiles.h"
#include "zento/textsearch/rtmstext.h"

namespace {

using namespace zento::textsearch;
using rtmstest::Envelope;
using rtmstest::kStamp;
using rtmstest::Message;

// Gives the text of a find without the "]]" that ends it in a list. A comma of the message must be
// passed as a blank, because finds carry no commas.
std::string Plain(const std::string& excerpt, const std::string& term) {
  return "\"Message Found: " + excerpt + " - using search term: " + term + ". Date Found: " +
         kStamp + "\"";
}
std::string Regex(const std::string& match, const std::string& expression) {
  return "\"Message Found: " + match + " - with regular expression " + expression +
         ". Date Found: " + kStamp + "\"";
}

// A list ends in "]]", so splitting it leaves an empty last piece, which is dropped here.
std::vector<std::string> TextList(const std::string& list) {
  std::vector<std::string> texts;
  for (std::string_view piece : SplitAt(list, "]]")) {
    if (!piece.empty()) texts.emplace_back(piece);
  }
  return texts;
}

std::string Numbered(const std::string& word, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += word + std::to_string(i) + " ";
  return text;
}

// A Message is given as text, offset, partition, while paroff puts the partition first: offset 3
// in partition 1 reads "1:3;". texts holds the finds that are not in previous.
struct SearchCase {
  const char* name;
  std::string item;
  std::vector<Message> messages;
  std::string previous;
  double occurs;
  std::vector<std::string> texts;
  std::string paroff;
};

TEST(RtmsSearch, FindsTermsAndExpressionsInAWindow) {
  const std::string b100(100, 'B');
  // In AND mode "disk full" lacks "error" and adds neither find nor offset, while "disk error"
  // counts once for each term. "(ab" does not compile alone, so the comma of "rgx:(ab,cd)" belongs
  // to the expression and is shown as a blank. The expression x\D is shown in lower case but
  // matched as written, which passes over "x7". A plain find reported before still gives its
  // offset; an expression's does not.
  const std::vector<SearchCase> cases = {
      {"plain term, case-insensitive, excerpt without the last word", "error,timeout",
       {{"Disk ERROR on node 7", 5, 0}}, "", 1,
       {Plain("Disk ERROR on node", "error")}, "0:5;"},
      {"a find reported before is not new, but the message still matched", "error,timeout",
       {{"Disk ERROR on node 7", 5, 0}}, Plain("Disk ERROR on node", "error") + "]]", 0, {},
       "0:5;"},
      {"AND mode needs every term", "@error,disk",
       {{"disk error", 1, 0}, {"disk full", 2, 0}}, "", 2,
       {Plain("disk", "error"), Plain("disk", "disk")}, "0:1;"},
      {"every match of an expression", "rgx:err[0-9]+",
       {{"code err42 and err7", 3, 1}}, "", 2,
       {Regex("err42", "err[0-9]+"), Regex("err7", "err[0-9]+")}, "1:3;"},
      {"a piece that does not compile makes the item one expression", "rgx:(ab,cd)",
       {{"x ab,cd y", 4, 0}}, "", 1, {Regex("ab cd", "(ab cd)")}, "0:4;"},
      {"expressions are compiled as written: \\D stays a non-digit", "rgx:x\\D",
       {{"x7 xy", 6, 0}}, "", 1, {Regex("xy", "x\\d")}, "0:6;"},
      {"an expression's find with a comma is recognised when reported before",
       "rgx:[a-z]+[^a-z ][a-z]+", {{"see ab,cd", 7, 0}}, Regex("ab cd", "[a-z]+[^a-z ][a-z]+"), 0,
       {}, ""},
      {"no blank before the match within 80 bytes: the excerpt starts the message", "error",
       {{b100 + "error then more words", 8, 0}}, "", 1,
       {Plain(b100 + "error then more", "error")}, "0:8;"},
      {"a term that is no valid expression matches, without excerpt", "(abc",
       {{"call (abc now", 9, 0}}, "", 0, {}, "0:9;"},
      {"lower case keeps positions of non-ASCII letters", "ärger",
       {{"Großer ÄRGER im Netz, bitte prüfen", 10, 0}}, "", 1,
       {Plain("Großer ÄRGER im Netz  bitte", "ärger")}, "0:10;"},
      {"line breaks in a message become blanks in its excerpt", "error",
       {{"disk\nerror on node 7 now", 11, 0}}, "", 1,
       {Plain("disk error on node 7", "error")}, "0:11;"},
      {"'|' and '@' are removed from the item", "err|or",
       {{"an error here", 12, 0}}, "", 1, {Plain("an error", "error")}, "0:12;"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Window window = ReadWindow(Envelope("logs", c.messages));
    const WindowFinds finds =
        gatherrtms(window, PlanSearch(c.item), FindContext{kStamp, c.previous});
    EXPECT_EQ(finds.occurs, c.occurs);
    EXPECT_EQ(TextList(finds.texts), c.texts);
    EXPECT_EQ(finds.paroff, c.paroff);
    EXPECT_TRUE(finds.texts.empty() || finds.texts.ends_with("]]"));
  }
}

// Of the 30 matches the last four are passed over, so the texts end at "err26" and both kinds of
// search count 26.
TEST(RtmsSearch, LooksAtTheFirst26MatchesOfAMessage) {
  const Window window = ReadWindow(Envelope("logs", {{Numbered("err", 30), 1, 0}}));
  const WindowFinds regex =
      gatherrtms(window, PlanSearch("rgx:err[0-9]+"), FindContext{kStamp, ""});
  const auto texts = TextList(regex.texts);
  ASSERT_EQ(texts.size(), 26u);
  EXPECT_EQ(texts.back(), Regex("err26", "err[0-9]+"));
  EXPECT_EQ(regex.occurs, 26);

  const WindowFinds plain = gatherrtms(window, PlanSearch("err"), FindContext{kStamp, ""});
  EXPECT_EQ(plain.occurs, 26);
  EXPECT_LE(TextList(plain.texts).size(), 26u);
}

TEST(RtmsSearch, RepeatedFindsAreListedOnce) {
  const Window window =
      ReadWindow(Envelope("logs", {{"code err42", 1, 0}, {"again err42", 2, 0}}));
  // The text is the same in both messages and is listed once, but the count and the offsets take
  // in both.
  const WindowFinds finds = gatherrtms(window, PlanSearch("rgx:err[0-9]+"), FindContext{kStamp, ""});
  EXPECT_EQ(finds.texts, Regex("err42", "err[0-9]+") + "]]");
  EXPECT_EQ(finds.occurs, 2);
  EXPECT_EQ(finds.paroff, "0:1;0:2;");
}

TEST(RtmsSearch, CommasSeparateTermsUnlessAnExpressionNeedsThem) {
  struct PlanCase {
    std::string item;
    std::vector<std::string> terms;
    std::vector<std::string> expressions;
    bool and_mode;
  };
  // Whether a comma splits depends on the piece before it. "(ab" fails to compile, so that item
  // stays whole; "a{1" compiles, so "rgx:a{1,2}" falls apart and "2}" becomes a plain term with an
  // empty expression. Blank pieces are dropped, and the "@" sets and_mode without staying in the
  // term.
  const std::vector<PlanCase> cases = {
      {" error , ,Timeout ", {"error", "timeout"}, {"", ""}, false},
      {"@disk,rgx:ERR[0-9]", {"disk", "rgx:err[0-9]"}, {"", "err[0-9]"}, true},
      {"rgx:(ab,cd)", {"rgx:(ab,cd)"}, {"(ab,cd)"}, false},
      {"rgx:a{1,2}", {"rgx:a{1", "2}"}, {"a{1", ""}, false},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.item);
    const SearchPlan plan = PlanSearch(c.item);
    EXPECT_EQ(plan.and_mode, c.and_mode);
    std::vector<std::string> terms, expressions;
    for (const Term& t : plan.terms) {
      terms.push_back(t.text);
      expressions.push_back(t.expression);
    }
    EXPECT_EQ(terms, c.terms);
    EXPECT_EQ(expressions, c.expressions);
  }
}

class RtmsWindowTest : public testsupport::WorkdirTest {};

TEST_F(RtmsWindowTest, EnvelopesThatDoNotParseFindNothing) {
  testsupport::LogCapture log;
  // The caller gets an empty window and no error; the log is where a cut-off envelope shows.
  EXPECT_TRUE(ReadWindow("{\"StreamTopicDetails\":").records.empty());
  EXPECT_TRUE(log.Contains("ERROR [gatherrtms Cannot parse JSON=]"));
  EXPECT_TRUE(ReadWindow("").records.empty());
}

TEST_F(RtmsWindowTest, RecordsAreReadWhateverTheirShape) {
  // A message that is not UTF-8 is still searched; a record without a
  // message is searched as the empty text.
  const std::string envelope =
      "{\"StreamTopicDetails\":{\"TopicReads\":[{\"RTMSMessage\":\"bad \xff byte error here\","
      "\"Offset\":7,\"Partition\":2},{\"Offset\":8,\"Partition\":2}]}}";
  const Window window = ReadWindow(envelope);
  ASSERT_EQ(window.records.size(), 2u);
  // The single byte 0xFF is no valid UTF-8 and comes back as U+FFFD, which takes three bytes. The
  // rest of the message stays searchable.
  EXPECT_EQ(window.records[0].message, "bad \xEF\xBF\xBD byte error here");
  EXPECT_EQ(window.records[1].message, "");
  const WindowFinds finds = gatherrtms(window, PlanSearch("error"), FindContext{kStamp, ""});
  EXPECT_EQ(finds.paroff, "2:7;");
  EXPECT_EQ(TextList(finds.texts), std::vector<std::string>{Plain("bad \xEF\xBF\xBD byte error", "error")});

  // A message that is a JSON value itself is searched as its JSON text;
  // numbers keep the form the record gives them.
  const Window structured = ReadWindow(
      "{\"StreamTopicDetails\":{\"TopicReads\":[{\"RTMSMessage\":{\"level\":\"error\","
      "\"sim\":89014103211118510720,\"v\":[20.000,-0.0,-9223372036854775809]},"
      "\"Offset\":7.50,\"Partition\":1}]}}");
  ASSERT_EQ(structured.records.size(), 1u);
  // These numbers would change if they were read into a number type: 89014103211118510720 is
  // beyond 64 bits, -9223372036854775809 is one below the signed range, and 20.000 would lose its
  // zeros. They have to be carried as text, the offset 7.50 too.
  EXPECT_EQ(structured.records[0].message,
            "{\"level\":\"error\",\"sim\":89014103211118510720,\"v\":[20.000,-0.0,-9223372036854775809]}");
  EXPECT_EQ(structured.records[0].paroff, "1:7.50;");
  const Window numbers = ReadWindow(
      "{\"StreamTopicDetails\":{\"TopicReads\":[{\"RTMSMessage\":\"m\",\"Offset\":7.50,"
      "\"Partition\":1,\"Extra\":[{\"RTMSMessage\":\"not a record\"}]}]}}");
  // The inner RTMSMessage lies in a field of a record and so does not become a second record.
  ASSERT_EQ(numbers.records.size(), 1u);
  EXPECT_EQ(numbers.records[0].paroff, "1:7.50;");
}

TEST_F(RtmsWindowTest, AUnitReportsOnlyWhatItsLastWindowDidNotHold) {
  std::filesystem::create_directory("rtms");
  const StreamRead read{"syslog", Envelope("syslog", {{"Disk ERROR on node 7", 5, 0}})};
  const Window window = ReadWindow(read.jsonb);
  // The unit holds pointers to read and window, so both must outlive it. The -1 and "-1" mean that
  // it has no entity.
  SearchUnit unit{&read, &window, "error,timeout", -1, "-1"};

  SearchResult first = rtmstopicreads(unit, kStamp, "rtms");
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.occurs, 1);
  EXPECT_EQ(first.searchtext, Plain("Disk ERROR on node", "error") + "]]");
  EXPECT_EQ(first.searchtermsdash, "error:timeout");
  EXPECT_EQ(first.topic, "syslog");

  // The name must be the one that the search looks up: the stream, "_" and the item without its
  // comma. Under another name the second search would report the same find again.
  ASSERT_TRUE(writeoutlast("rtms/syslog_errortimeout.txt.csv.last.txt", "1", "1", "1.00",
                           first.searchtext, "", 1, 1)
                  .ok());
  SearchResult again = rtmstopicreads(unit, kStamp, "rtms");
  // Nothing is new, so the result is 0 and the text "na", but the message still matched and keeps
  // its offset.
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.searchtext, "na");
  EXPECT_EQ(again.paroff, "0:5;");
}

TEST_F(RtmsWindowTest, TheEntityPlaceholderTakesTheUnitsEntity) {
  const StreamRead read{"syslog", Envelope("syslog", {{"login failed for bob", 1, 0},
                                                      {"login failed for ann", 2, 0}})};
  const Window window = ReadWindow(read.jsonb);
  // The item is searched as "failed for bob", which leaves only the first message. searchtermsdash
  // keeps the placeholder, so it reads the same whatever the entity.
  SearchUnit entity{&read, &window, "failed for --entity--", 3, "bob"};
  SearchResult bob = rtmstopicreads(entity, kStamp, "rtms");
  EXPECT_EQ(bob.paroff, "0:1;");
  EXPECT_EQ(bob.topicid, 3);
  EXPECT_EQ(bob.mainuid, "bob");
  EXPECT_EQ(bob.searchtermsdash, "failed for --entity--");

  SearchUnit none{&read, &window, "failed for --entity--", -1, "-1"};
  // Without an entity the placeholder narrows nothing, and both messages match.
  EXPECT_EQ(rtmstopicreads(none, kStamp, "rtms").paroff, "0:1;0:2;");
}

}  // namespace
