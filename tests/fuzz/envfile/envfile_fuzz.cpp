// The environment file reader on any file text.
#include <cstdint>
#include <string_view>

#include "algoutils/envfile.h"
#include "fuzzinput.h"

// Refused text is a fine outcome. For accepted text only the keys are checked: not empty, and free
// of blanks, line breaks and "=". Values may be anything.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = algoutils::ParseEnvText(text);
  if (!parsed.ok()) return 0;
  for (const auto& [key, value] : *parsed) {
    fuzz::Check(!key.empty(), "no empty key", text);
    fuzz::Check(key.find_first_of(" \t\r\n=") == std::string::npos, "a key is one word", text);
  }
  return 0;
}
