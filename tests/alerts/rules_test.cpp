// The alert rules: the stored form of a posted rules document, which files a
// post writes, the rules it refuses, and the rule file as the checks read it.
#include <gtest/gtest.h>

#include <filesystem>

#include "alerts/alerterror.h"
#include "alerts/rules.h"
#include "alerts/rulesdocument.h"
#include "support/workdir.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Covers the way of a rules document from the posted body to the rule files and back to the rules
// a check reads. Post chains the two steps of a post, reading and storing, while some tests call
// ReadRulesPost or ReadRuleFile directly to inspect the parsed result. The files are the state the
// two sides share, so tests write or remove them first to give each case a known start.
class RulesTest : public testsupport::WorkdirTest {
 protected:
  // Returns the reading error before StoreRules is called, which is why a refused body leaves the
  // files untouched.
  algoutils::Status Post(const std::string& body) {
    auto post = alerts::ReadRulesPost(body);
    if (!post.ok()) return post.error();
    return alerts::StoreRules(*post);
  }
};

TEST_F(RulesTest, StoredFormIsCompactSortedEscapedAndWithoutTheToken) {
  auto post = alerts::ReadRulesPost(
      R"({"Token":"secret","ProducerAlerts":[{"Days":5.0,"Action":"Send email","Email":"a@b.c"}],)"
      R"("Dashurl":"https://d/?x=1&y=<2>","ConsumerAlerts":[{"MB":2,"Days":"30","Action":"Egress",)"
      R"("Email":"ops@x.io","Note":"Zürich"}],"Extra":{"b":1.5,"a":null}})");
  ASSERT_TRUE(post.ok()) << post.error().text;
  EXPECT_EQ(post->token, "secret");
  EXPECT_TRUE(post->consumer);
  EXPECT_TRUE(post->producer);
  const std::string stored =
      R"({"ConsumerAlerts":[{"Action":"Egress","Days":"30","Email":"ops@x.io","MB":2,"Note":"Zürich"}],)"
      R"("Dashurl":"https://d/?x=1\u0026y=\u003c2\u003e","Extra":{"a":null,"b":1.5},)"
      R"("ProducerAlerts":[{"Action":"Send email","Days":5,"Email":"a@b.c"}]})";
  EXPECT_EQ(post->stored, stored);
  ASSERT_TRUE(alerts::StoreRules(*post).ok());
  // Both files receive the same whole document, including the list meant for the other party,
  // because the post carried both lists.
  EXPECT_EQ(ReadFile("consumeralerts.json"), stored);
  EXPECT_EQ(ReadFile("produceralerts.json"), stored);
  EXPECT_EQ(testsupport::FileMode("consumeralerts.json"), 0644u);
}

TEST_F(RulesTest, APostWritesTheFilesOfTheListsItCarries) {
  struct Case {
    std::string name;
    std::string body;
    bool consumer_written;
    bool producer_written;
  } cases[] = {
      {"producer rules only", R"({"ProducerAlerts":[]})", false, true},
      {"consumer rules null", R"({"ConsumerAlerts":null,"ProducerAlerts":[]})", false, true},
      {"consumer rules an empty text", R"({"ConsumerAlerts":""})", false, false},
      {"an empty list is carried", R"({"ConsumerAlerts":[]})", true, false},
      {"neither", R"({"Dashurl":"x"})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files start with a marker text, so a changed content proves a write and an unchanged
    // one proves that the file was left alone. Rewriting it for each case keeps one case from
    // affecting the next.
    WriteFile("consumeralerts.json", "former");
    WriteFile("produceralerts.json", "former");
    ASSERT_TRUE(Post(c.body).ok());
    // A null or an empty text counts as a list that was not carried and is no error, whereas an
    // empty list is carried and replaces the former rules.
    EXPECT_EQ(ReadFile("consumeralerts.json") != "former", c.consumer_written);
    EXPECT_EQ(ReadFile("produceralerts.json") != "former", c.producer_written);
  }
}

TEST_F(RulesTest, RulesTheChecksCannotTakeAreRefusedAndNothingIsWritten) {
  struct Case {
    std::string rules;  // the consumer list
    std::string reason;
  } cases[] = {
      {R"([{"Action":"Send email","Email":"a@b.c"}])", "ConsumerAlerts rule 1 (Send email): Days is missing"},
      {R"([{"Action":"Send email","Days":"abc","Email":"a@b.c"}])", "Days \"abc\" is not a whole number"},
      {R"([{"Action":"Send email","Days":2.5,"Email":"a@b.c"}])", "Days \"2.5\" is not a whole number"},
      {R"([{"Action":"Send email","Days":" 3","Email":"a@b.c"}])", "Days \" 3\" is not a whole number"},
      {R"([{"Action":"Send email","Days":null,"Email":"a@b.c"}])", "Days is missing"},
      {R"([{"Action":"Auto disable","Days":true,"Email":"a@b.c"}])", "Days \"true\" is not a whole number"},
      {R"([{"Action":"Egress","Days":1,"Email":"a@b.c"}])", "MB is missing"},
      {R"([{"Action":"Egress","Days":1,"MB":"2MB","Email":"a@b.c"}])", "MB \"2MB\" is not a whole number"},
      {R"([{"Action":"Send email","Days":1,"Email":"a@b.c\r\nBcc: x@y.z"}])", "Email holds a line break"},
      {R"([{"Action":"Send email","Days":1,"Email":"<b>a@b.c</b>"}])", "invalid e-mail address"},
      {R"([{"Action":"Send email","Days":1,"Email":" , "}])", "Email names no recipient"},
      {R"([{"Action":"Servicenow Post","Days":1,"Url":"http://sn.example/form"}])", "is not an https address"},
      {R"([{"Action":"Send email","Days":1,"Email":"a@b.c"},7])", "ConsumerAlerts rule 2 is not a JSON object"},
      {R"({"Action":"Send email"})", "ConsumerAlerts is not a list of rules"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    // Removed before each case, so that the file's absence at the end can be put down to this
    // post. Removing a file that does not exist is no error.
    std::filesystem::remove("consumeralerts.json");
    auto st = Post(R"({"ConsumerAlerts":)" + c.rules + "}");
    ASSERT_FALSE(st.ok());
    // A fault in a single rule or in its list has this code; a body that is no JSON object gets
    // kBadRules instead.
    EXPECT_EQ(st.error().code, alerts::AlertErrc::kBadRule);
    // The reasons are fragments, so a case may leave out the list name and rule number that
    // precede them in the full message.
    EXPECT_NE(st.error().text.find(c.reason), std::string::npos) << st.error().text;
    EXPECT_FALSE(std::filesystem::exists("consumeralerts.json"));
  }
  // Rules of an action no check takes are kept as they are; so are producer
  // actions in the consumer list.
  EXPECT_TRUE(Post(R"({"ConsumerAlerts":[{"Action":"send email"},{"Action":"Ingress","Days":"x"}]})").ok());
}

TEST_F(RulesTest, BodiesThatAreNotJsonObjectsAreRefused) {
  // Nested past the readers' limit (the token inside is never reached).
  std::string deep = "{\"Token\":\"t\",\"ConsumerAlerts\":";
  // The outer object and these 100000 make 100001 open braces, and the next line adds as many
  // closing ones. The text is therefore well formed, and its depth is the reason for the refusal.
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(100001, '}');
  // In turn: an array, an empty body, a cut-off object, a bare text, an object with a byte that is
  // not valid UTF-8, and the deep one.
  for (const std::string& body : {std::string("[1,2]"), std::string(), std::string("{\"a\":"),
                                 std::string("\"text\""), std::string("{\"a\":\"\xff\"}"), deep}) {
    auto post = alerts::ReadRulesPost(body);
    // The message shows just the first 40 characters, as the deep body is hundreds of thousands
    // long.
    ASSERT_FALSE(post.ok()) << body.substr(0, 40);
    EXPECT_EQ(post.error().code, alerts::AlertErrc::kBadRules);
  }
}

TEST_F(RulesTest, TheChecksReadTheirListAndTheDashboardLink) {
  using alerts::Party;
  auto none = alerts::ReadRuleFile(Party::kConsumer);
  ASSERT_TRUE(none.ok());
  // A missing file is a success without a value, which callers must tell apart from a file without
  // usable rules and from an error.
  EXPECT_FALSE(none->has_value()) << "no file, no rules";

  WriteFile("produceralerts.json",
            R"({"Dashurl":"https://dash","ProducerAlerts":[{"Action":"Ingress","Days":"7","MB":12},"skip",)"
            R"({"Action":"Servicenow Post","Days":1,"Url":"https://sn/x"}]})");
  auto file = alerts::ReadRuleFile(Party::kProducer);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->has_value());
  // The first star opens the result and the second the optional inside it; both were asserted
  // above.
  const alerts::RuleFile& rules = **file;
  EXPECT_EQ(rules.dashurl, "https://dash");
  // The list has three entries, but the text "skip" is no object and is left out instead of
  // failing the file.
  ASSERT_EQ(rules.rules.size(), 2u);
  EXPECT_EQ(rules.rules[0].days.text, "7");
  // Days was the text "7": the written form and the number are both kept. MB was the number 12 and
  // has a text form too.
  EXPECT_EQ(rules.rules[0].days.value, 7);
  EXPECT_EQ(rules.rules[0].mb.text, "12");
  // Positions count entries of the file and not rules kept: the skipped text holds place 2, so the
  // second rule read is number 3. Messages that name a rule thus match what the user sees in the
  // list.
  EXPECT_EQ(rules.rules[1].position, 3u);
  EXPECT_EQ(rules.rules[1].url, "https://sn/x");
  // This rule has a Url and no Email, which is enough for its action.
  EXPECT_TRUE(alerts::CheckRule(Party::kProducer, rules.rules[1]).ok());

  WriteFile("consumeralerts.json", "[]");
  auto bad = alerts::ReadRuleFile(Party::kConsumer);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, alerts::AlertErrc::kBadRules);
}

TEST_F(RulesTest, ARuleIsKnownByItsContentWhereverItStands) {
  // Writes the list, reads it back and returns the digests in list order. If reading fails the
  // result is empty, which the size checks below turn into a failure.
  auto digests = [](const std::string& list) {
    WriteFile("consumeralerts.json", R"({"ConsumerAlerts":)" + list + "}");
    std::vector<std::string> out;
    auto file = alerts::ReadRuleFile(alerts::Party::kConsumer);
    if (file.ok() && file->has_value()) {
      for (const auto& rule : (*file)->rules) out.push_back(rule.digest);
    }
    return out;
  };
  const auto before = digests(R"([{"Action":"Send email","Days":5,"Email":"a@b.c"},)"
                              R"({"Action":"Send email","Days":30,"Email":"a@b.c"}])");
  ASSERT_EQ(before.size(), 2u);
  // The two rules differ in Days alone, 5 against 30, and that has to be enough for separate
  // digests.
  EXPECT_NE(before[0], before[1]);
  EXPECT_EQ(before[0].size(), 12u);
  EXPECT_EQ(before[0].find_first_not_of("0123456789abcdef"), std::string::npos) << before[0];

  // Moved, keys in another order, a rule added in front, another edited.
  const auto after = digests(R"([{"Action":"Send email","Days":1,"Email":"a@b.c"},)"
                             R"({ "Email":"a@b.c", "Days":30, "Action":"Send email" },)"
                             R"({"Action":"Send email","Days":5,"Email":"other@b.c"}])");
  ASSERT_EQ(after.size(), 3u);
  // The same content with other key order and extra blanks gives the same digest, so the digest
  // does not depend on how the rule was typed.
  EXPECT_EQ(after[1], before[1]);
  EXPECT_NE(after[2], before[0]) << "an edited rule starts afresh";
  // Both rules stand first in their lists and differ in Days, 1 against 5: a rule does not inherit
  // the digest of the one whose place it takes.
  EXPECT_NE(after[0], before[0]);
}

}  // namespace
