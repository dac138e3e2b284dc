#pragma once
// The RTMS search: one stream read, one search item and (optionally) one
// entity give one search result. Found texts already reported in the last
// window of the same search (its last-state file) are not reported again.
#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zento/textsearch/rtmsrecords.h"

namespace zento::textsearch {

// Most matches looked at per term and message.
inline constexpr size_t kMaxFindsPerMessage = 26;

// One record of a stream read, read once for every search of the call.
struct WindowRecord {
  std::string message;  // "RTMSMessage", control characters as blanks
  std::string lower;    // the same lower-cased, byte for byte as long
  std::string paroff;   // "partition:offset;"
};

struct Window {
  std::vector<WindowRecord> records;
};

// Reads a stream envelope (objects joined by commas); an envelope that does
// not parse gives no records, after an ERROR line and a log-stream record.
Window ReadWindow(std::string_view envelope);

// One term of a search item.
struct Term {
  std::string text;                  // lower-cased, as matched and named
  std::string expression;            // "rgx:" terms: the expression, lower-cased
  std::shared_ptr<const RE2> regex;  // the expression as written, case-insensitive
  std::shared_ptr<const RE2> plain;  // the term read as an expression, for excerpts
};

// A search item made ready for matching: its terms and whether all of them
// must match (AND mode).
struct SearchPlan {
  std::vector<Term> terms;
  bool and_mode = false;
};

// `termtext` is the item after the entity placeholder was replaced; "@" and
// "|" are removed here. Commas separate terms unless one of the "rgx:" pieces
// does not compile on its own, in which case the item is one term.
SearchPlan PlanSearch(std::string_view termtext);

// What finding in one message (or window) gave.
struct Finds {
  bool found = false;
  std::string texts;   // found texts, each ended by "]]"
  int64_t count = 0;   // new finds
};

struct FindContext {
  std::string_view datestamp;
  std::string_view previous;  // found texts of the search's last window
};

// A "rgx:" term over a lower-cased message.
Finds checkregex(std::string_view lower, const Term& term, const FindContext& ctx);
// Excerpts around a plain term.
Finds getfoundstrings(std::string_view lower, const Term& term, std::string_view message,
                      const FindContext& ctx);
// All terms of a plan over one message.
Finds startsearch(std::string_view lower, const SearchPlan& plan, std::string_view message,
                  const FindContext& ctx);

struct WindowFinds {
  double occurs = 0;
  std::string texts;   // distinct found texts, "]]"-ended
  std::string paroff;  // of every matching record
};
WindowFinds gatherrtms(const Window& window, const SearchPlan& plan, const FindContext& ctx);

// One search unit.
struct SearchUnit {
  const StreamRead* read = nullptr;
  const Window* window = nullptr;  // the read's records
  std::string item;
  int64_t topicid = -1;
  std::string mainuid = "-1";
};
SearchResult rtmstopicreads(const SearchUnit& unit, std::string_view datestamp,
                            std::string_view folder);

// The item with every "," as ":".
std::string SearchTermsDash(std::string_view item);

}  // namespace zento::textsearch
