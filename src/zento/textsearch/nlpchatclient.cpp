/*
 * Builds a chat-completion client from one request's key and the configured base address and
 * model, then rewrites the request's text into a negated question. Client creation validates its
 * input before allocating the curl handle, and sends nothing. RunChatgptStream needs that creation
 * to succeed before it tags the text; a failure comes back in the outcome's error text.
 */
#include "zento/textsearch/nlpchatclient.h"

#include <curl/curl.h>

#include <algorithm>

#include "algoutils/envfile.h"
#include "algoutils/errors.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "mainemail/curlhandle.h"
#include "zento/textsearch/nlpextract.h"

namespace zento::textsearch {

namespace {
using algoutils::Error;
constexpr long kTimeoutSeconds = 60;
}  // namespace

// Defined here so that the header needs no curl types. The header list sits beside the easy handle
// because libcurl keeps only a pointer to it, so it must live as long as the handle may be used
// for a transfer.
struct ChatCompletionClient::Handle {
  mainemail::CurlEasy easy;
  mainemail::CurlSlist headers;
};

// Defaulted here, where Handle is complete; the unique_ptr could not delete an incomplete type.
ChatCompletionClient::~ChatCompletionClient() = default;

// Status 429, for example, is reported and gives 0; status 503, or 0 for an error that is no
// service answer, gives 1 and logs nothing.
int openaierrorcheck(const ChatServiceError& error) {
  const char* line = error.status == 401   ? "[openaierrorcheck] Invalid Auth or Key"
                     : error.status == 429 ? "[openaierrorcheck] Rate Limited .. "
                     : error.status == 500 ? "[openaierrorcheck] OPENAI Server Error"
                                           : nullptr;
  if (line == nullptr) return 1;
  algoutils::ReportError(line);
  return 0;
}

algoutils::Result<std::unique_ptr<ChatCompletionClient>> NewChatCompletionClient(
    const std::string& apikey, const std::string& base_url, const std::string& model) {
  if (apikey.empty()) {
    return Error{algoutils::BadRequestErrc::kMissingParameter,
                 "missing API key: the chat-completion client needs the request's openaikey"};
  }
  // The key is pasted into a header line, where a CR or LF would end it early. Below 0x21 covers
  // the space and the control characters, and 0x7F is DEL; the unsigned cast keeps bytes from 0x80
  // up from counting as negative and being refused.
  if (std::any_of(apikey.begin(), apikey.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x21 || c == 0x7F; })) {
    return Error{algoutils::BadRequestErrc::kInvalidValue, "invalid API key: it holds blanks or control characters"};
  }
  // Trailing slashes go so that the path joins with one: a base ending in "/v1//" gives
  // "/v1/chat/completions".
  std::string base = base_url.empty() ? kDefaultOpenAiBaseUrl : base_url;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  mainemail::CurlUrl url(curl_url());
  char* scheme = nullptr;
  // No scheme is guessed with flags 0, so an address without one is refused here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return Error{algoutils::PeerErrc::kNotConfigured, "invalid " + std::string(kOpenAiBaseUrlKey) + ": " + base};
  }
  // Copied first, because the string belongs to libcurl and is freed next.
  const std::string scheme_text = scheme;
  curl_free(scheme);
  if (scheme_text != "https" && scheme_text != "http") {
    return Error{algoutils::PeerErrc::kNotConfigured,
                 "invalid " + std::string(kOpenAiBaseUrlKey) + ": " + base + " (http or https only)"};
  }

  // The constructor is private and make_unique is no friend, hence the plain new.
  std::unique_ptr<ChatCompletionClient> client(new ChatCompletionClient());
  client->endpoint_ = base + "/chat/completions";
  client->model_ = model.empty() ? kDefaultOpenAiModel : model;
  client->handle_ = std::make_unique<ChatCompletionClient::Handle>();
  auto& h = *client->handle_;
  if (!h.easy.valid() ||
      !mainemail::AppendAll(h.headers, {"Authorization: Bearer " + apikey, "Content-Type: application/json"})) {
    return Error{std::make_error_code(std::errc::not_enough_memory),
                 "cannot create the chat-completion client: out of memory"};
  }
  CURL* e = h.easy.get();
  curl_easy_setopt(e, CURLOPT_URL, client->endpoint_.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers.get());
  // The total limit of 60 seconds includes the connection phase, itself capped at 10.
  curl_easy_setopt(e, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  return client;
}

ChatStreamOutcome RunChatgptStream(std::string text, const std::string& openaiapikey, const Tagger& tagger) {
  ChatStreamOutcome out;
  auto client = NewChatCompletionClient(openaiapikey, algoutils::EnvFileVariableQuiet(kOpenAiBaseUrlKey),
                                        algoutils::EnvFileVariableQuiet(kOpenAiModelKey));
  // Line feeds are deleted, not turned into blanks: "pump\nfailing" becomes "pumpfailing".
  std::erase(text, '\n');  // the caller's text, moved in: no copy of it is made
  if (!client.ok()) {
    out.client_error = client.error().text;
    const std::string line = "chatgptstream Error=" + client.error().text;
    algoutils::log::Error(line);
    if (openaierrorcheck({0, client.error().text}) == 0) algoutils::ReportError(line);
    return out;
  }
  // Reached only with a valid client, so `negation` stays empty whenever `client_error` is set.
  out.negation = nlpextract(text, kQuestionPrefix, kQuestionPostfix, tagger);
  return out;
}

}  // namespace zento::textsearch
