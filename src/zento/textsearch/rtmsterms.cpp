/*
 * Turns the raw parameters of an RTMS call into checked values and a flat list of search units.
 * The search value passes through unquoting, base64 decoding and text clean-up before it is split
 * into distinct items. Those items, a number of stream reads and optionally the entities found in
 * an envelope are then multiplied out by PlanUnits, which refuses a product above the given limit.
 * The functions share no state. Bad input comes back as an Error value, except in FindEntities,
 * where an unreadable envelope simply gives an empty list.
 */
#include "zento/textsearch/rtmsterms.h"

#include <charconv>
#include <optional>

#include "algoutils/errors.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"
#include "algoutils/topicname.h"
#include "algoutils/utf8.h"
#include "zento/textsearch/rtmsfiles.h"
#include "zento/textsearch/rtmstext.h"

namespace zento::textsearch {

using algoutils::BadRequestErrc;
using algoutils::Error;
using algoutils::TrimBlanks;

namespace {

// `digits` characters of the text at i in the base, all of them.
std::optional<uint32_t> Digits(std::string_view body, size_t i, size_t digits, int base) {
  // Checked before from_chars runs, as that call trusts its end pointer and would read past the
  // body.
  if (i + digits > body.size()) return std::nullopt;
  uint32_t value = 0;
  const char* first = body.data() + i;
  const auto [end, ec] = std::from_chars(first, first + digits, value, base);
  // from_chars stops quietly at the first character that is no digit of the base, so "4g" in base
  // 16 succeeds with 4; comparing the end pointer refuses such short reads.
  if (ec != std::errc() || end != first + digits) return std::nullopt;
  return value;
}

// The body of a double-quoted literal with backslash escapes.
algoutils::Result<std::string> UnquoteBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    // A bare quote would end the literal and a line break cannot stand inside one, so either makes
    // the whole body invalid.
    if (c == '"' || c == '\n') return Error{BadRequestErrc::kInvalidParameter, "unescaped quote or line break"};
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return Error{BadRequestErrc::kInvalidParameter, "escape at the end"};
    const char e = body[i + 1];
    i += 2;
    // The one-letter escapes go straight on to the next round of the loop; whatever reaches the
    // default is tried as a numeric escape below.
    switch (e) {
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case '\\': out += '\\'; continue;
      case '"': out += '"'; continue;
      default: break;
    }
    if (e >= '0' && e <= '7') {
      // Here i is already past the first octal digit, hence i - 1 for the read and only 2 more to
      // skip. Three digits can reach 511, so "\101" gives byte 65, while "\400" (256) is refused
      // because it does not fit a byte.
      const auto value = Digits(body, i - 1, 3, 8);
      if (!value || *value > 255) return Error{BadRequestErrc::kInvalidParameter, "bad octal escape"};
      out += static_cast<char>(*value);
      i += 2;
      continue;
    }
    // An unknown escape letter gets 0 digits, which leaves the value unset and ends in the same
    // error as malformed hex digits.
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    const auto value = digits == 0 ? std::nullopt : Digits(body, i, digits, 16);
    if (!value) return Error{BadRequestErrc::kInvalidParameter, "bad escape"};
    i += digits;
    if (e == 'x') {
      out += static_cast<char>(*value);
    } else {
      if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
        return Error{BadRequestErrc::kInvalidParameter, "bad code point"};
      }
      algoutils::AppendUtf8(out, *value);
    }
  }
  return out;
}

}  // namespace

// For the seven characters b'YWJj' the cut takes 4 characters from position 2, "YWJj", which
// decodes to "abc". When unquoting fails, `encoded` stays empty and decodes to an empty text
// without an error; the result then holds one empty item, which PlanUnits passes over.
algoutils::Result<SearchTerms> decodesearchterms(std::string_view value) {
  std::string text(value);
  std::replace(text.begin(), text.end(), ' ', '+');
  std::string encoded;
  if (text.size() >= 3) {
    std::string body = text.substr(2, text.size() - 3);
    // Must come before unquoting, since UnquoteBody knows no "\/" escape and would reject the
    // body, although "/" is an ordinary base64 character.
    ReplaceAll(body, "\\/", "/");
    auto unquoted = UnquoteBody(body);
    if (unquoted.ok()) encoded = std::move(unquoted).value();
  }
  auto decoded = DecodeBase64(encoded);
  if (!decoded.ok()) return decoded.error();
  SearchTerms terms;
  // Trimming comes last so that line breaks and tabs at the ends, by then blanks, are removed too.
  terms.text = std::string(TrimBlanks(BlankControls(ValidUtf8(*decoded))));
  for (std::string_view item : SplitAt(terms.text, "~~~")) {
    // Items are compared exactly and keep the order of their first appearance; "a" and "a " stay
    // two items.
    if (std::find(terms.items.begin(), terms.items.end(), item) == terms.items.end()) {
      terms.items.emplace_back(item);
    }
  }
  return terms;
}

// Keeps what lies between the first comma and the next dot of the formatted time, which drops the
// fraction of a second. Without a comma the cut starts at the beginning, without a dot it runs to
// the end.
std::string RtmsDateStamp(std::chrono::system_clock::time_point now) {
  const std::string time = algoutils::log::FormatTime(now);
  const size_t comma = time.find(',');
  const size_t from = comma == std::string::npos ? 0 : comma + 1;
  const size_t dot = time.find('.', from);
  return std::string(TrimBlanks(std::string_view(time).substr(
             from, dot == std::string::npos ? std::string::npos : dot - from))) +
         " UTC";
}

// Blanks around inner commas and empty pieces are kept: "a, b,,c" gives "a", " b", "" and "c".
std::vector<std::string> SplitNames(std::string_view text) {
  std::vector<std::string> names;
  text = TrimBlanks(text);
  if (text.empty()) return names;
  for (std::string_view name : SplitAt(text, ",")) names.emplace_back(name);
  return names;
}

// Reports the first name that fails, streams before the folder; an empty stream list passes.
algoutils::Status CheckRtmsNames(const std::vector<std::string>& streams,
                                 std::string_view foldername) {
  for (const std::string& stream : streams) {
    if (algoutils::Status named = algoutils::CheckTopicName("rtmsstream", stream); !named.ok()) {
      return named;
    }
  }
  if (!algoutils::IsTopicName(foldername)) {
    return Error{BadRequestErrc::kInvalidValue, "RTMS folder name \"" + std::string(foldername) +
                 "\" must consist of letters, digits, \".\", \"_\", \"-\""};
  }
  return algoutils::Status::Ok();
}

// An empty result can mean an unreadable envelope or one without marked ids. Passed to PlanUnits
// by pointer, it gives no units, unlike a null pointer.
std::vector<Entity> FindEntities(std::string_view envelope) {
  std::vector<Entity> entities;
  auto document = algoutils::ReadPreprocessDocument(algoutils::PreprocessDocument(envelope),
                                                    "parsetopicids");
  if (!document.ok()) return entities;
  static constexpr std::string_view kMark = "~mainuid=";
  for (int64_t id : algoutils::TopicIdsOf(*document)) {
    const std::string records = algoutils::RecordsOfTopicId(*document, id);
    const size_t at = records.find(kMark);
    if (records.size() <= 1 || at == std::string::npos) continue;
    // Only the first mark in an id's records counts. The value runs up to the next double quote,
    // or to the end of the records if there is none.
    const size_t from = at + kMark.size();
    const size_t quote = records.find('"', from);
    entities.push_back(Entity{id, records.substr(from, quote == std::string::npos
                                                            ? std::string::npos
                                                            : quote - from)});
  }
  return entities;
}

algoutils::Result<std::vector<UnitPlan>> PlanUnits(size_t reads,
                                                   const std::vector<std::string>& items,
                                                   const std::vector<Entity>* entities,
                                                   int64_t maxunits) {
  // Holds positions in `items`, not the texts, so that UnitPlan::item still indexes the caller's
  // full list after blank items are left out.
  std::vector<size_t> searchable;
  for (size_t k = 0; k < items.size(); ++k) {
    if (!TrimBlanks(items[k]).empty()) searchable.push_back(k);
  }
  // Without entities a single nameless owner keeps the loops below running once; an empty entity
  // list makes the product 0.
  const size_t owners = entities != nullptr ? entities->size() : 1;
  // Multiplied as floating point because a size_t product could wrap round and slip under the
  // limit. The check also comes before the reserve, so an oversized request allocates no plan.
  const long double count = static_cast<long double>(reads) * searchable.size() * owners;
  if (count > static_cast<long double>(maxunits)) {
    return Error{BadRequestErrc::kInvalidValue, "too many search units: " + std::to_string(reads) + " streams x " +
                 std::to_string(searchable.size()) + " items x " + std::to_string(owners) +
                 (entities != nullptr ? " entities" : " (no entities)") +
                 " is more than RTMSMAXUNITS=" + std::to_string(maxunits)};
  }
  std::vector<UnitPlan> plan;
  plan.reserve(static_cast<size_t>(count));
  // Units are ordered by entity, then read, then item. With 2 reads and 3 searchable items, the
  // third item of read 0 for the second entity is at index 1 * 6 + 0 * 3 + 2 = 8.
  for (size_t owner = 0; owner < owners; ++owner) {
    for (size_t read = 0; read < reads; ++read) {
      for (size_t item : searchable) {
        UnitPlan unit{read, item, -1, "-1"};
        if (entities != nullptr) {
          unit.topicid = (*entities)[owner].topicid;
          unit.mainuid = (*entities)[owner].mainuid;
        }
        plan.push_back(std::move(unit));
      }
    }
  }
  return plan;
}

}  // namespace zento::textsearch
