// The alert rules document of "/zentoalerts", read before its token is
// checked: any body is answered with an error or a stored form that is valid
// JSON without the token, whatever its nesting.
#include <cstdint>
#include <string>

#include "alerts/rulesdocument.h"
#include "algoutils/json.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto post = alerts::ReadRulesPost(body);
  if (!post.ok()) return 0;
  auto stored = algoutils::ParseJson<nlohmann::json>(post->stored);
  fuzz::Check(stored.ok() && stored->is_object(), "the stored form is a JSON object", post->stored.substr(0, 200));
  fuzz::Check(!stored->contains("Token"), "the token is not stored", post->stored.substr(0, 200));
  fuzz::Check(post->stored.find_first_of("<>&") == std::string::npos, "markup characters are escaped",
              post->stored.substr(0, 200));
  return 0;
}
