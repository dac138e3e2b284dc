// The entry points that read outside JSON: the library's tree and events
// behind the nesting bound, and the path reader. They agree on what they
// take, and what they give back reads again to the same value.
#include <cstdint>
#include <string>

#include "algoutils/json.h"
#include "algoutils/jsonpath.h"
#include "fuzzinput.h"

namespace {

// Counts the events; takes every one.
struct Events {
  size_t count = 0;
  bool null() { return Add(); }
  bool boolean(bool) { return Add(); }
  bool number_integer(int64_t) { return Add(); }
  bool number_unsigned(uint64_t) { return Add(); }
  bool number_float(double, const std::string&) { return Add(); }
  bool string(std::string&) { return Add(); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(size_t) { return Add(); }
  bool end_object() { return Add(); }
  bool start_array(size_t) { return Add(); }
  bool end_array() { return Add(); }
  bool key(std::string&) { return Add(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  bool Add() { return ++count > 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const algoutils::Status bounds = algoutils::CheckJsonBounds(text);
  const bool bounded = bounds.ok();
  auto tree = algoutils::ParseJson(text);
  Events events;
  const bool evented = algoutils::ParseJsonEvents(text, events).ok();
  auto document = algoutils::jsonpath::Document::Parse(text);

  fuzz::Check(tree.ok() == (bounded && algoutils::IsValidJson(text)), "the tree takes the bounded valid texts",
              text.substr(0, 200));
  fuzz::Check(evented == tree.ok(), "events and tree take the same texts", text.substr(0, 200));
  fuzz::Check(document.ok() == tree.ok(), "the path reader takes what the library takes", text.substr(0, 200));
  if (!tree.ok()) {
    fuzz::Check(tree.error().text == (bounded ? std::string("invalid JSON") : bounds.error().text),
                "the error names the reason", text.substr(0, 200));
    return 0;
  }
  // Written again, each reads back to the same value.
  auto again = algoutils::ParseJson(algoutils::DumpJson(*tree));
  fuzz::Check(again.ok() && *again == *tree, "the dumped tree reads back to itself", text.substr(0, 200));
  const std::string raw = document->Root().Raw();
  auto raw_tree = algoutils::ParseJson<nlohmann::json>(raw);
  auto plain_tree = algoutils::ParseJson<nlohmann::json>(text);
  fuzz::Check(raw_tree.ok() && plain_tree.ok() && *raw_tree == *plain_tree,
              "the path reader writes back what the library read", raw.substr(0, 200));
  return 0;
}
