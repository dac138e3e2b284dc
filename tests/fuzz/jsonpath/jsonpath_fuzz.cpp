// The JSON path reader (document and path both from the input) and the
// "~"-separated criteria strings.
#include <cstdint>

#include "algoutils/jsoncriteria.h"
#include "algoutils/jsonpath.h"
#include "fuzzinput.h"

namespace jp = algoutils::jsonpath;

namespace {

// Reads everything a caller may read of a result; JSON text it gives back
// must parse again.
void Walk(const jp::Value& v, int depth) {
  (void)v.Text();
  (void)v.FindsNothing();
  (void)v.Number();
  if (v.IsList() || v.IsObject()) {
    fuzz::Check(jp::Valid(v.Raw()), "Raw() of a list or object is valid JSON", v.Raw());
  }
  if (depth > 3) return;
  v.ForEach([&](const jp::Value& e) { Walk(e, depth + 1); });
  v.ForEachMember([&](std::string_view, const jp::Value& e) { Walk(e, depth + 1); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  const std::string path = in.Next();
  const std::string text = in.Rest();

  auto items = algoutils::JsonCriteriaItems(path);
  (void)algoutils::JoinPaths(items);
  (void)jp::MatchPattern(text.substr(0, 256), path);

  auto doc = jp::Document::Parse(text);
  // The parser takes exactly the valid texts, short of its nesting limit.
  fuzz::Check(doc.ok() == jp::Valid(text) || (!doc.ok() && doc.error().text == "JSON nested too deeply"),
              "the parser takes the valid texts", text);
  if (!doc.ok()) return 0;
  jp::Value found = doc->Get(path);
  Walk(found, 0);
  for (const std::string& item : items) Walk(doc->Get(item), 2);
  if (found.Size() > 0) Walk(found.At(found.Size() - 1).Get(path), 2);
  return 0;
}
