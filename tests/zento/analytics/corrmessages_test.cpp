/*
 * Checks how correlation entries become JSON messages and how these are published. An entry such
 * as "A:B:r=0.912" is combined with a context shared by the whole run and a stamp that gives the
 * time and key, and the resulting text is compared in full. The publishing test first picks the
 * lists that fit the mode, then hands them to writecorrstotopic with a sender and a stamp function
 * of its own, so no broker is needed. Both callbacks may run on several tasks, which is why the
 * state they share is locked.
 */
#include "zento/analytics/corrmessages.h"

#include <gtest/gtest.h>

#include <mutex>

#include "algoutils/json.h"
#include "support/logcapture.h"

namespace {
using namespace zento::analytics;
using Texts = std::vector<std::string>;

// These values appear again as literals in Tail and in the expected texts, so change them
// together. Each text differs from the others, so two swapped fields would show.
SingleMessageContext Context(int64_t topicid, bool nlp = false) {
  SingleMessageContext c;
  c.topic = "corrs";
  c.topicid = topicid;
  c.WindowStartTime = "ws";
  c.WindowEndTime = "we";
  c.WindowStartUnixtime = "1";
  c.WindowEndUnixtime = "2";
  c.description = "d";
  c.identifier = "id";
  c.streamsjoined = "all";
  c.wherecondition = "w";
  c.wheresearchkey = "k";
  c.nlp = nlp;
  return c;
}

// A fixed stamp makes the whole message predictable. The head text in the test below repeats these
// three values.
const MessageStamp kStamp = {"2024-03-04 10:00:00", 1709546400123456789, "KJW-key"};

// The end of each expected message, closing brace included. Only the correlated variables differ
// from case to case.
std::string Tail(const char* variables) {
  return std::string(R"("WindowStartTime":"ws","WindowEndTime":"we","WindowStartUnixTime":"1",)") +
         R"("WindowEndUnixTime":"2","Description":"d","Identifier":"id","Streamsjoined":"all",)" +
         R"("Wherecondition":"w","Wheresearchkey":"k","VariablesCorrelated":")" + variables + "\"}";
}

TEST(CorrMessagesTest, SingleCorrelationMessages) {
  const std::string head = R"("Type":"External","TimeStamp":"2024-03-04 10:00:00",)"
                           R"("Unixtime":1709546400123456789,"kafkakey":"KJW-key",)";
  struct Case {
    const char* entry;
    const char* label;
    int64_t topicid;
    bool nlp;
    std::string expected;
  };
  // With topic id -999 the context's topic stays in "Topic". With 7 it moves to "Maintopic", and
  // "Topic" is built from the id and both names: topicid7_A_B_preprocessed_streamcorrelation. In
  // text mode the keyword is cut from the second name, so B_heavy-rain gives B, while the "_" of
  // C_D stays in the Kendall case. A third piece without "=" still makes a message, with an empty
  // prediction.
  const Case cases[] = {
      {"A:B:r=0.912", kPearson, -999, false,
       R"({"hyperprediction":"0.912","Topic":"corrs","Topicid":-999,)" + head +
           R"("Preprocesstype":"Pearson",)" + Tail("A AND B")},
      {"A:B:r=0.912", kPearson, 7, false,
       R"({"hyperprediction":"0.912","Topicid":7,"Maintopic":"corrs",)"
       R"("Topic":"topicid7_A_B_preprocessed_streamcorrelation",)" +
           head + R"("Preprocesstype":"Pearson",)" + Tail("A AND B")},
      {"A:B:p=0.004", kKS, -999, false,
       R"({"hyperprediction":"0.004","Topic":"corrs","Topicid":-999,)" + head +
           R"("Preprocesstype":"Kolmogorov-Smirnov",)" + Tail("A AND B")},
      // The coefficient, not the p-value.
      {"A:B:r=0.700:p=0.010", kSpearman, -999, false,
       R"({"hyperprediction":"0.700","Topic":"corrs","Topicid":-999,)" + head +
           R"("Preprocesstype":"Spearman",)" + Tail("A AND B")},
      {"A_B:C_D:r=0.650", kKendall, -999, false,
       R"({"hyperprediction":"0.650","Topic":"corrs","Topicid":-999,)" + head +
           R"("Preprocesstype":"Kendall",)" + Tail("A_B AND C_D")},
      {"A:B_heavy-rain:r=0.970:k=heavy-rain", kNLP, -999, true,
       R"({"hyperprediction":"0.970","Topic":"corrs","Topicid":-999,)" + head +
           R"("Preprocesstype":"NLP",)" + Tail("A AND B WITH heavy-rain")},
      {"A:B:r", kPearson, -999, false,
       R"({"hyperprediction":"","Topic":"corrs","Topicid":-999,)" + head +
           R"("Preprocesstype":"Pearson",)" + Tail("A AND B")},
  };
  for (const auto& c : cases) {
    auto m = SingleCorrelationMessage(c.entry, c.label, Context(c.topicid, c.nlp), kStamp);
    // The check must stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(m) << c.entry;
    EXPECT_EQ(algoutils::DumpJson(*m), c.expected) << c.entry;
  }
  // Two pieces, five pieces or an empty text give no message; the cases above have three or four.
  for (const char* skipped : {"A:B", "A:B:r=1:p=2:x", ""}) {
    EXPECT_FALSE(SingleCorrelationMessage(skipped, kPearson, Context(-999), kStamp)) << skipped;
  }
}

struct Captured {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> messages;  // key, value
};

TEST(CorrMessagesTest, PublishesEveryListOneTaskPerLabel) {
  Captured captured;
  // The lambdas hold references to locals, and the messages are later read without the lock. Both
  // rely on writecorrstotopic returning only after its sends are done.
  algoutils::MessageSender sender = [&](const std::string& topic, const std::string& key,
                                        const std::string& value) {
    EXPECT_EQ(topic, "corrs");
    std::lock_guard<std::mutex> lock(captured.mutex);
    captured.messages.emplace_back(key, value);
    return algoutils::SendOutcome{std::nullopt, "0", std::to_string(captured.messages.size())};
  };
  int keys = 0;
  std::mutex key_mutex;
  // Every call gives a new key, so a message sent under another one's key would be noticed. The
  // counter has its own lock, as the tasks may ask for stamps at the same time.
  auto stamp = [&] {
    std::lock_guard<std::mutex> lock(key_mutex);
    return MessageStamp{"t", 1, "KJW-" + std::to_string(++keys)};
  };
  const SingleMessageContext context = Context(-999);
  // "bad" has too few pieces for a message. It is left out without counting as sent or failed, so
  // the three entries of the first two lists give 2 sent and 0 failed.
  LabelledLists lists = ListsToPublish(context, {"a:b:r=0.1", "bad"}, {"a:b:r=0.2"}, {}, {},
                                       {"ignored:x_y:r=1.000:k=y"});
  // The two empty lists are kept and the text list is left out, since the context is not in text
  // mode.
  ASSERT_EQ(lists.size(), 4u);
  PublishCount count = writecorrstotopic(lists, context, sender, stamp);
  EXPECT_EQ(count.sent, 2u);
  EXPECT_EQ(count.failed, 0u);
  ASSERT_EQ(captured.messages.size(), 2u);
  for (const auto& [key, value] : captured.messages) {
    auto m = algoutils::ParseJson(value);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->at("kafkakey"), key);  // the message key stands in the message
  }

  // Text mode publishes the text list alone.
  SingleMessageContext text = Context(-999, true);
  LabelledLists text_lists = ListsToPublish(text, {"a:b:r=0.1"}, {}, {}, {}, {"a:b_x:r=1.000:k=x"});
  ASSERT_EQ(text_lists.size(), 1u);
  EXPECT_EQ(text_lists[0].first, kNLP);

  // Failures are counted and logged, never taken for success.
  testsupport::LogCapture log;
  // An outcome that holds an error marks the send as failed, and its text ends up in the log line
  // checked below.
  algoutils::MessageSender refusing = [](const std::string&, const std::string&, const std::string&) {
    return algoutils::SendOutcome{algoutils::Error{std::make_error_code(std::errc::timed_out), "timed out"}};
  };
  // Again only the two valid entries count. A null sender is accepted and fails each message with
  // "no producer" instead of being called.
  EXPECT_EQ(writecorrstotopic(lists, context, refusing, stamp).failed, 2u);
  EXPECT_EQ(writecorrstotopic(lists, context, nullptr, stamp).failed, 2u);
  EXPECT_TRUE(log.Contains("writecorrstotopic Cannot write to Topic=corrs with Topicid=-999: timed out"));
  EXPECT_TRUE(log.Contains("writecorrstotopic Cannot write to Topic=corrs with Topicid=-999: no producer"));
}

}  // namespace
