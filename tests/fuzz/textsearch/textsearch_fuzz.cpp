// The RTMS search terms, search items and stream envelopes, and the text
// search criteria string with the document it groups.
#include <cstdint>

#include "algoutils/jsoncriteria.h"
#include "fuzzinput.h"
#include "zento/textsearch/rtmssearch.h"
#include "zento/textsearch/rtmsterms.h"
#include "zento/textsearch/searchcriteria.h"

namespace ts = zento::textsearch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  const size_t mode = in.Choice(3);
  const std::string first = in.Next();
  const std::string rest = in.Rest();
  const ts::FindContext ctx{"04 Mar 2025 14:05:09 UTC", first};
  switch (mode) {
    case 0: {  // "searchterms" as sent, searched in a message
      auto terms = ts::decodesearchterms(first);
      if (!terms.ok()) return 0;
      for (const std::string& item : terms->items) {
        const ts::SearchPlan plan = ts::PlanSearch(item);
        (void)ts::startsearch(rest, plan, rest, ctx);
        (void)ts::SearchTermsDash(item);
      }
      break;
    }
    case 1: {  // a search item over a stream envelope
      const ts::Window window = ts::ReadWindow(rest);
      (void)ts::gatherrtms(window, ts::PlanSearch(first), ctx);
      (void)ts::FindEntities(rest);
      (void)ts::SplitNames(first);
      break;
    }
    default: {  // criteria and the document they group
      (void)ts::parsejsoncriteriasearch(algoutils::JsonCriteriaItems(first));
      (void)ts::parsesearchanomaly(rest, first);
      break;
    }
  }
  return 0;
}
