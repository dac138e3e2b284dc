// The registry record decoder on damaged bytes: an error, never a crash, and
// what it accepts encodes and decodes to itself.
#include <cstdint>
#include <string_view>

#include "fuzzinput.h"
#include "zentodb/bucket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = zentodb::DecodeBucket(bytes);
  auto view = zentodb::BucketView::Over(bytes);
  fuzz::Check(decoded.ok() == view.ok(), "the decoder and the view agree on what is valid");
  if (!decoded.ok()) return 0;
  fuzz::Check(view->ToBucket() == *decoded, "the view reads what the decoder reads");
  for (const auto& [key, value] : *decoded) {
    auto found = view->Find(key);
    fuzz::Check(found.has_value() && *found == value, "every key is found in place");
  }
  (void)zentodb::IsActive(*view);
  (void)view->Find("Isactive");
  auto again = zentodb::DecodeBucket(zentodb::EncodeBucket(*decoded));
  fuzz::Check(again.ok() && *again == *decoded, "a decoded record encodes back to itself");
  return 0;
}
