// cleanData and the messages the produce routes build from client values:
// what they publish is valid UTF-8 and, for messages, valid JSON.
#include <cstdint>
#include <vector>

#include "algoutils/cleandata.h"
#include "algoutils/json.h"
#include "algoutils/utf8.h"
#include "envelopes/arrayenvelope.h"
#include "fuzzinput.h"
#include "zento/transport/predictionmessage.h"

namespace {

// Steps through the text one sequence at a time: DecodeUtf8 gives the length of the sequence at i,
// and 0 means a malformed one. Empty text counts as valid.
bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t n = algoutils::DecodeUtf8(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The index runs one past the last character so that the end of the text closes the final piece
  // like a comma. "a,b" gives two pieces, "a," gives "a" and an empty one, and empty text gives
  // one empty piece, so the list is never empty.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  // The choice byte has no newline of its own: "1plant\nid\n5" gives form 1, topic "plant",
  // identifier "id" and value "5". Changing the order of these reads changes the meaning of
  // existing seeds.
  const size_t form = in.Choice(3);
  const std::string topic = in.Next();
  const std::string identifier = in.Next();
  const std::string value = in.Rest();

  const std::string clean = algoutils::cleanData(value);
  fuzz::Check(ValidUtf8(clean), "cleanData gives valid UTF-8", value);
  fuzz::Check(clean.find('\\') == std::string::npos, "cleanData leaves no backslash", value);

  const std::string cleaned_json = algoutils::CleanJsonText(value);
  fuzz::Check(ValidUtf8(cleaned_json), "CleanJsonText gives valid UTF-8", value + "  =>  " + cleaned_json);
  // Valid UTF-8 is demanded for any input, but valid JSON only when the input was JSON to begin
  // with.
  if (algoutils::IsValidJson(value)) {
    fuzz::Check(algoutils::IsValidJson(cleaned_json), "CleanJsonText keeps JSON valid", value);
  }

  static const zento::transport::PredictionForm kForms[] = {
      zento::transport::PredictionForm::kFull, zento::transport::PredictionForm::kSubTopic,
      zento::transport::PredictionForm::kShort};
  // The members are filled by position, with the topic and the identifier each used twice, so a
  // reordering of PredictionFields would silently mix them up.
  zento::transport::PredictionFields f{value, topic, topic, identifier, "2025-03-04 14:05:09",
                                       1741097109123456789, "key", identifier};
  const std::string message = zento::transport::PredictionMessage(kForms[form], f);
  fuzz::Check(algoutils::IsValidJson(message), "the prediction message is valid JSON", value);
  fuzz::Check(algoutils::IsValidJson(algoutils::CleanJsonText(message)),
              "the cleaned prediction message is valid JSON", value);

  // The two lists are split from unrelated fields and may differ in length: identifier "a,b" with
  // value "1" passes two entries against one, and the envelope must still be valid JSON.
  const std::string envelope = envelopes::formatjsonforproducer(
      form == 0 ? -999 : 7, "key", identifier, topic, SplitComma(identifier), SplitComma(value));
  fuzz::Check(algoutils::IsValidJson(envelope), "the array envelope is valid JSON", value);
  fuzz::Check(algoutils::IsValidJson(algoutils::CleanJsonText(envelope)),
              "the cleaned array envelope is valid JSON", value);
  return 0;
}
