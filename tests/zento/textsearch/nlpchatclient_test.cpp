// The chat-completion client of "/chatgptstream" and the service's error
// classes, against a stand-in of the service that records what it is asked.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "support/logcapture.h"
#include "support/workdir.h"
#include "chatstandin.h"
#include "textsearch_fixture.h"
#include "zento/textsearch/nlpchatclient.h"
#include "zento/textsearch/nlpextract.h"

namespace {

using namespace zento::textsearch;
using testsupport::LogCapture;
using textsearchtest::ChatStandIn;

// A result of 0 means the status was recognised and logged, 1 that it was passed over in silence.
// The match is on the exact status, not on its class: 500 is logged, 503 is not.
TEST(OpenAiErrorCheck, ServiceStatusesAreLoggedOthersPassed) {
  struct Case {
    long status;
    int result;
    std::string line;
  } cases[] = {
      {401, 0, "ERROR [[openaierrorcheck] Invalid Auth or Key]"},
      {429, 0, "ERROR [[openaierrorcheck] Rate Limited .. ]"},
      {500, 0, "ERROR [[openaierrorcheck] OPENAI Server Error]"},
      {0, 1, ""},
      {404, 1, ""},
      {503, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LogCapture cap;
    EXPECT_EQ(openaierrorcheck({c.status, "text"}), c.result);
    if (c.line.empty()) {
      // An empty expected line asks for an empty log, not merely for the absence of the three
      // known messages.
      EXPECT_TRUE(cap.Lines().empty());
    } else {
      EXPECT_TRUE(cap.Contains(c.line)) << (cap.Lines().empty() ? "" : cap.Lines().back());
    }
  }
}

// An empty error column means that a client is expected. An empty address or model falls back to
// its default, and an address that ends in a slash still gives a single slash before
// "chat/completions".
TEST(ChatCompletionClient, CreationChecksKeyAndAddress) {
  struct Case {
    std::string name, key, base, model, error, endpoint, used_model;
  } cases[] = {
      {"defaults", "sk-1", "", "", "", std::string(kDefaultOpenAiBaseUrl) + "/chat/completions",
       kDefaultOpenAiModel},
      {"own address and model", "sk-1", "http://127.0.0.1:9/v1/", "small", "",
       "http://127.0.0.1:9/v1/chat/completions", "small"},
      {"no key", "", "", "", "missing API key", "", ""},
      {"a key that would add a header", "sk-1\r\nX-Evil: 1", "", "", "invalid API key", "", ""},
      {"not a URL", "sk-1", "not a url", "", "invalid OPENAI_BASE_URL", "", ""},
      {"another scheme", "sk-1", "file:///etc/passwd", "", "http or https only", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = NewChatCompletionClient(c.key, c.base, c.model);
    if (!c.error.empty()) {
      ASSERT_FALSE(client.ok());
      EXPECT_NE(client.error().text.find(c.error), std::string::npos) << client.error().text;
      // The error text may end up in an answer or a log, so it must not quote the key. This also
      // covers the key with a line break, which starts with the same "sk-1".
      EXPECT_EQ(client.error().text.find("sk-1"), std::string::npos);
      // A failed result holds no client, so the checks below, which dereference it, are left out.
      continue;
    }
    ASSERT_TRUE(client.ok()) << client.error().text;
    EXPECT_EQ((*client)->endpoint(), c.endpoint);
    EXPECT_EQ((*client)->model(), c.used_model);
  }
}

class ChatgptStreamTest : public textsearchtest::TextsearchTest {};

// The whole path without a socket. The tagger is scripted for "the pump failing" because the
// leading "is" and the line feed are gone before it is asked.
TEST_F(ChatgptStreamTest, RewritesLocallyAndAsksTheServiceNothing) {
  ChatStandIn service;
  testsupport::WriteFile("zento.env", "OPENAI_BASE_URL=" + service.base() + "\nOPENAI_MODEL=small\n");
  const std::string key = "sk-test-5f1c0ffee";
  textsearchtest::ScriptedTagger tagger;
  tagger.Script("the pump failing", textsearchtest::Scripted({"the/DT", "pump/NN", "failing/VBG"}));
  LogCapture cap;
  auto out = RunChatgptStream("is the pump failing\n", key, tagger);
  EXPECT_EQ(out.client_error, "");
  EXPECT_EQ(out.negation, std::string("If the pump  not failing ") + kQuestionPostfix);
  EXPECT_EQ(service.requests(), 0);
  // The key went into the client only.
  EXPECT_EQ(::getenv("OPENAI_API_KEY"), nullptr);
  // The capture was opened before the call, so it holds what was logged while the client was made
  // as well as during the rewriting.
  for (const auto& line : cap.Lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

// A missing key ends the call before the text is looked at: the tagger is not asked and the
// question stays empty. The address in zento.env is a good one, which leaves the key as the only
// cause of the error.
TEST_F(ChatgptStreamTest, WithoutAKeyOnlyTheClientErrorIsLogged) {
  ChatStandIn service;
  testsupport::WriteFile("zento.env", "OPENAI_BASE_URL=" + service.base() + "\n");
  textsearchtest::ScriptedTagger tagger;
  LogCapture cap;
  auto out = RunChatgptStream("is the pump failing", "", tagger);
  EXPECT_NE(out.client_error.find("missing API key"), std::string::npos);
  EXPECT_EQ(out.negation, "");
  // Exactly one line, so the error is not logged a second time further up.
  EXPECT_EQ(cap.Count("ERROR [chatgptstream Error=missing API key"), 1u);
  EXPECT_TRUE(tagger.Asked().empty());
  EXPECT_EQ(service.requests(), 0);
}

}  // namespace
