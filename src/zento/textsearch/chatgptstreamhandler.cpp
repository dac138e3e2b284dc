// "/chatgptstream": rewrites the caller's text into a negated priority
// question and logs it; the chat-completion client made from the caller's
// key asks the service nothing.
#include <utility>

#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"
#include "zento/routetable.h"
#include "zento/textsearch/nlpchatclient.h"
#include "zento/textsearch/tagger.h"

namespace zento {

namespace {

// Looked up at run time (the compile-time lookup does not build with the
// sanitizers); the route takes no token.
const RouteInfo& ChatgptStreamRoute() {
  static const RouteInfo fallback{"/chatgptstream", "chatgptstream", TokenKind::kNone, false, "", {}, {}};
  const RouteInfo* route = FindRoute("/chatgptstream");
  return route != nullptr ? *route : fallback;
}

}  // namespace

void CounterStore::chatgptstream(ResponseWriter& w, const Request& r) {
  Endpoint ep(ChatgptStreamRoute(), r, w);
  if (!ep.Start()) return;
  KafkaProduce q;
  q.delay = 100;
  q.partition = -1;
  q.maxrows = 100;
  q.topicid = -999;
  if (!ep.Bound(ep.Binder()
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport)
                    .Int("temperature", q.temperature)
                    .Int("maxrows", q.maxrows)
                    .Text("openaikey", q.openaiapikey)
                    .Text("produceto", q.produceto)
                    .Text("topic", q.mainstreamtopic)
                    .Text("model", q.model)
                    .Text("query", q.query)
                    .Text("texttoanalyse", q.texttoanalyse)
                    .Text("jsonpath", q.jsoncriteria)
                    .Int("enabletls", q.enabletls))) {
    return;
  }
  if (!ep.TlsGuard(q.enabletls)) return;
  // Without a text there is nothing to rewrite: no success either.
  if (q.texttoanalyse.empty()) {
    return ep.Fail("texttoanalyse cannot be empty", "texttoanalyse cannot be empty: it is the text to analyse.");
  }
  // The run logs its failures; the one of the client is the caller's too.
  const textsearch::ChatStreamOutcome out =
      textsearch::RunChatgptStream(std::move(q.texttoanalyse), q.openaiapikey, textsearch::WordNetTagger());
  if (!out.client_error.empty()) {
    ep.AnswerError("Cannot create the chat-completion client: " + out.client_error);
  }
}

}  // namespace zento
