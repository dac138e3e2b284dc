#pragma once
// The chat-completion client of "/chatgptstream" and the classification of
// the chat-completion service's errors. The caller's key lives only in the
// client of its own request: never in the process environment, never in a log.
#include <memory>
#include <string>

#include "algoutils/result.h"
#include "zento/textsearch/tagger.h"

namespace zento::textsearch {

// Settings: the service's base address and the default model.
inline constexpr const char* kOpenAiBaseUrlKey = "OPENAI_BASE_URL";
inline constexpr const char* kOpenAiModelKey = "OPENAI_MODEL";
inline constexpr const char* kDefaultOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr const char* kDefaultOpenAiModel = "gpt-4o-mini";

// An error of the service or of the client; `status` is the HTTP status of
// the service's answer, 0 when the error is not a service answer.
struct ChatServiceError {
  long status = 0;
  std::string text;
};

// 0 when the error is a service answer with status 401, 429 or 500 (logged
// here as ERROR with a log-stream record), else 1.
int openaierrorcheck(const ChatServiceError& error);

// A client ready to ask the chat-completion endpoint "<base>/chat/completions"
// with the key of one request. Creating it asks the service nothing.
class ChatCompletionClient {
 public:
  ~ChatCompletionClient();
  ChatCompletionClient(const ChatCompletionClient&) = delete;
  ChatCompletionClient& operator=(const ChatCompletionClient&) = delete;

  const std::string& endpoint() const { return endpoint_; }
  const std::string& model() const { return model_; }

 private:
  friend algoutils::Result<std::unique_ptr<ChatCompletionClient>> NewChatCompletionClient(
      const std::string&, const std::string&, const std::string&);
  ChatCompletionClient() = default;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string endpoint_;
  std::string model_;
};

// Fails without a key, with a key that is not one header-safe line, or with
// a base address that is not an http(s) URL. Empty base address and model
// take the defaults.
algoutils::Result<std::unique_ptr<ChatCompletionClient>> NewChatCompletionClient(
    const std::string& apikey, const std::string& base_url, const std::string& model);

struct ChatStreamOutcome {
  std::string client_error;  // why the client could not be created
  std::string negation;      // the negated priority question
};

// What "/chatgptstream" does after binding and the TLS guard: creates the
// client with the request's key and the settings (read at each call), and
// on success rewrites the text, line feeds removed, into the negation string.
ChatStreamOutcome RunChatgptStream(std::string texttoanalyse, const std::string& openaiapikey,
                                   const Tagger& tagger);

}  // namespace zento::textsearch
