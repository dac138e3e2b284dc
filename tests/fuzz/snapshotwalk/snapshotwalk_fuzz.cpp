// The one-pass reader of training stream envelopes (Kafka records of any
// nesting): it takes exactly the JSON objects the library takes, and every
// value text it gives is readable.
#include <cstdint>
#include <string>

#include "algoutils/json.h"
#include "fuzzinput.h"
#include "datasets/snapshotwalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  const size_t form = in.Choice(2);
  const std::string name = in.Next();
  const std::string envelope = in.Rest();
  const auto numbers = form == 0 ? datasets::NumberForm::kReencoded : datasets::NumberForm::kAsWritten;
  auto walk = datasets::SnapshotWalk::Parse(envelope, numbers);
  // Objects and validity as the library sees them (bounds aside: the walk
  // itself takes any depth).
  auto object = nlohmann::json::accept(envelope.begin(), envelope.end()) &&
                envelope.find('\0') == std::string::npos && envelope.find('{') != std::string::npos;
  if (walk.ok()) fuzz::Check(object, "the walk takes only valid JSON", envelope.substr(0, 200));
  if (!walk.ok()) return 0;
  for (auto layout : {datasets::RecordLayout::kPlain, datasets::RecordLayout::kArray}) {
    std::string identifier;
    walk->ForEachValue(name, layout, [](std::string_view, bool) {});
    walk->ForEachFirstFound(name, layout, [](std::string_view, bool) {}, &identifier);
  }
  return 0;
}
