// "/chatgptstream" over a real socket with the WordNet tagger and a stand-in
// of the chat-completion service.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "chatstandin.h"
#include "routefixture.h"
#include "support/logcapture.h"
#include "zento/textsearch/nlpextract.h"

namespace {

using namespace textsearchtest;
using testsupport::LogCapture;

// The start of the log line that carries the finished question. A test adds the expected question
// and a closing bracket to match the whole line, or looks for this start alone to learn whether a
// question was made.
const std::string kNegationLine = "nlpextract] Negation String=";

class ChatgptStreamRouteTest : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    service_ = std::make_unique<ChatStandIn>();
    testsupport::WriteFile("zento.env", "OPENAI_BASE_URL=" + service_->base() + "\n");
  }
  std::unique_ptr<ChatStandIn> service_;
};

// The body of a successful call is empty, so the question can be seen in the log alone. The query
// decodes to "is the pump failing" and a line feed: the leading "is" goes, "not" comes in before
// "failing", and the line feed leaves no trace.
TEST_F(ChatgptStreamRouteTest, RewritesTheTextAndAsksTheServiceNothing) {
  const std::string key = "sk-route-5f1c0ffee";
  LogCapture cap;
  const std::string body = Get("/chatgptstream?openaikey=" + key + "&texttoanalyse=is%20the%20pump%20failing%0A");
  EXPECT_EQ(body, "");
  EXPECT_EQ(status_, 200);
  EXPECT_TRUE(cap.Contains(kNegationLine + "If the pump  not failing " + zento::textsearch::kQuestionPostfix + "]"));
  EXPECT_EQ(service_->requests(), 0);
  EXPECT_EQ(::getenv("OPENAI_API_KEY"), nullptr);
  // The key came in the query string, so a log line that quoted the request would show it here.
  for (const auto& line : cap.Lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
  EXPECT_EQ(zento::BUSY.load(), 0);
}

TEST_F(ChatgptStreamRouteTest, BadInputsAndTokens) {
  struct Case {
    std::string name;
    std::string query;
    std::string answer;  // "<prefix>..." compares the start only
    int status;
    std::string logged;      // a line that must appear
    bool negation;           // whether a question was made
  } cases[] = {
      {"no key: the client error, answered", "texttoanalyse=wow",
       R"({"ERROR":"Cannot create the chat-completion client: missing API key: the chat-completion client needs the request's openaikey"})",
       200, "chatgptstream Error=missing API key", false},
      {"a number that does not read", "openaikey=k&brokerport=x&texttoanalyse=wow", "cannot read brokerport:...",
       400, "chatgptstream cannot read brokerport", false},
      {"TLS without certificates", "openaikey=k&enabletls=1&texttoanalyse=wow", zento::TlsGuardAnswer(), 200,
       "chatgptstream - You have enabled TLS", false},
      {"the route takes no token: a wrong one changes nothing", "zentotoken=nope&openaikey=k&texttoanalyse=wow", "",
       200, kNegationLine + "If " + zento::textsearch::kQuestionPostfix + "]", true},
      {"no text: nothing to rewrite is no success", "openaikey=k",
       R"({"ERROR":"texttoanalyse cannot be empty: it is the text to analyse."})", 200,
       "ERROR [chatgptstream texttoanalyse cannot be empty]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture of its own for each case, so that a line logged by an earlier case cannot satisfy
    // this one.
    LogCapture cap;
    const std::string body = Get("/chatgptstream?" + c.query);
    if (c.answer.ends_with("...")) {
      // The three dots are cut off before comparing: "cannot read brokerport:..." asks for a body
      // that starts with "cannot read brokerport:".
      EXPECT_TRUE(body.starts_with(c.answer.substr(0, c.answer.size() - 3))) << body;
    } else {
      EXPECT_EQ(body, c.answer);
    }
    EXPECT_EQ(status_, c.status);
    EXPECT_TRUE(cap.Contains(c.logged)) << testing::PrintToString(cap.Lines());
    // Checked in both directions: a refused request must not have logged a question as well.
    EXPECT_EQ(cap.Contains(kNegationLine), c.negation);
  }
  EXPECT_EQ(service_->requests(), 0);
}

}  // namespace
