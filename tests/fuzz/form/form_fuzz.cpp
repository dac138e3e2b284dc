// The query and form parser, the parameters' bounds and the parameter binder
// on any request text.
#include <algorithm>
#include <cstdint>

#include "algoutils/brokerlist.h"
#include "algoutils/utf8.h"
#include "fuzzinput.h"
#include "zento/binder.h"
#include "zento/parameterbounds.h"
#include "zento/http/request.h"
#include "zento/kafkaproduce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  zento::http::Request r;
  static const char* const kMethods[] = {"GET", "POST", "PUT", "PATCH"};
  r.method = kMethods[in.Choice(4)];
  r.headers.emplace("Content-Type", in.Next());
  r.raw_query = in.Next();
  r.body = in.Rest();

  (void)zento::http::ParseQueryText(r.body);
  auto form = r.ParseForm();
  if (!form.ok()) return 0;
  // A refusal names the limit in a short, valid text; what passes is within
  // its bound (a broker list of at most 64 addresses that each parse).
  const algoutils::Status bounded = zento::CheckParameters(*form);
  if (!bounded.ok()) {
    fuzz::Check(bounded.error().text.size() < 512 && algoutils::IsValidUtf8(bounded.error().text),
                "a refusal is short and valid UTF-8", bounded.error().text);
  } else {
    for (const std::string& hosts : form->All("brokerhost")) {
      const auto addresses = static_cast<size_t>(std::count(hosts.begin(), hosts.end(), ',')) + 1;
      fuzz::Check(hosts.empty() || (hosts.size() <= algoutils::kMaxBrokerListBytes &&
                                    addresses <= algoutils::kMaxBrokerAddresses),
                  "a broker list that passes is within its bound", hosts);
    }
  }
  // A handler's table: texts and whole numbers of both widths, with a name
  // read twice.
  zento::KafkaProduce d;
  int small = 0;
  zento::ParamBinder b(*form);
  b.Text("topic", d.topic)
      .Int("brokerport", d.brokerport)
      .Text("zentotoken", d.token)
      .Int("delay", d.delay)
      .Int("topicid", small)
      .Text("", d.identifier)
      .Int("topic", d.array);
  for (const std::string& v : form->All("topic")) (void)v.size();
  return 0;
}
