// The query and form parser and the parameter binder on any request text.
#include <cstdint>

#include "fuzzinput.h"
#include "zento/binder.h"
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
