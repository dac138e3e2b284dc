/*
 * Refuses request values that are too large, by looking each name up in one constant table.
 * CheckParameters walks the form and passes each pair to CheckParameter, which finds the row and
 * lets the kind of its group choose the test: the broker list checker, bytes and items, or bytes
 * alone. A name without a row passes unchecked, so a new text parameter is bounded only once it
 * has a row here. The table is never changed after start, so the functions share no mutable state.
 */
#include "zento/parameterbounds.h"

#include <algorithm>
#include <limits>
#include <string>

#include "algoutils/brokerlist.h"
#include "algoutils/errors.h"

namespace zento {

namespace {

// CheckParameter hands this kind to CheckBrokerList with only the name and the value, so the two
// limits here are what ParameterBounds reports. Changing them in this row alone would not change
// what is refused.
constexpr BoundGroup kBrokers{"broker address list", BoundKind::kBrokerList, algoutils::kMaxBrokerListBytes,
                              algoutils::kMaxBrokerAddresses};
// Both limits hold at once: 1000 items of 261 bytes with their 999 commas make 261999 bytes and
// fit, while items of 262 bytes make 262999 and do not.
constexpr BoundGroup kLists{"list", BoundKind::kList, 262144, 1000};
// The byte limit is the tighter one for long items: 1000 items fit at 15 bytes each (15999 with
// the commas) but not at 16 (16999).
constexpr BoundGroup kRegistryLists{"list kept in the registry", BoundKind::kList, 16384, 1000};
// The 0 for items is not a limit: CheckParameter counts items only for kList.
constexpr BoundGroup kRegistryValues{"value kept in the registry", BoundKind::kText, 1024, 0};
constexpr BoundGroup kNames{"name, id, key, address or path", BoundKind::kText, 4096, 0};
constexpr BoundGroup kFreeText{"condition, rule or free text", BoundKind::kText, 65536, 0};
// Message values and documents are the requests' content: the body limit of
// their route is their bound.
constexpr BoundGroup kDocuments{"message or document", BoundKind::kText, std::numeric_limits<size_t>::max(), 0};

// Rows are keyed by the query name, which can differ from the record field: "openaikey" fills
// openaiapikey. Keep each name in one row only, since the lookup stops at the first match and a
// second row would have no effect.
constexpr ParameterBound kBounds[] = {
    {"brokerhost", &kBrokers},
    {"brokerlistfrom", &kBrokers},
    {"brokerlistto", &kBrokers},

    {"brokercloudusernamepassfrom", &kLists},
    {"brokercloudusernamepassto", &kLists},
    {"cids", &kLists},
    {"coefsubtopicnames", &kLists},
    {"compressionfrom", &kLists},
    {"compressionto", &kLists},
    {"correlationtype", &kLists},
    {"enabletlsfrom", &kLists},
    {"enabletlsto", &kLists},
    {"entitysearch", &kLists},
    {"identifierextractpos", &kLists},
    {"mainstreamtopic", &kLists},
    {"partitions", &kLists},
    {"preprocesslogic", &kLists},
    {"preprocesstopic", &kLists},
    {"producerid", &kLists},
    {"replicationfactorfrom", &kLists},
    {"replicationfactorto", &kLists},
    {"rtmsstream", &kLists},
    {"saslfrom", &kLists},
    {"saslto", &kLists},
    {"searchterms", &kLists},
    {"sendalertemailsto", &kLists},
    {"sendanomalyalertemail", &kLists},
    {"streamstoanalyse", &kLists},
    {"streamstojoin", &kLists},
    {"subtopics", &kLists},
    {"tagsearch", &kLists},
    {"topic", &kLists},
    {"topicid", &kLists},
    {"topicidbatch", &kLists},
    {"topiclist", &kLists},
    {"topicname", &kLists},
    {"topicstojoin", &kLists},
    {"wherecondition", &kLists},

    {"independentvariables", &kRegistryLists},

    {"companyname", &kRegistryValues},
    {"contactemail", &kRegistryValues},
    {"contactname", &kRegistryValues},
    {"dependentvariable", &kRegistryValues},
    {"description", &kRegistryValues},
    {"groupname", &kRegistryValues},
    {"location", &kRegistryValues},
    {"quildalgokey", &kRegistryValues},
    {"quildalgoserver", &kRegistryValues},
    {"quildmicroservice", &kRegistryValues},

    {"algokey", &kNames},
    {"attackscorethreshold", &kNames},
    {"attackscorethresholdtopic", &kNames},
    {"coeftoprocess", &kNames},
    {"consumefrom", &kNames},
    {"consumeinputstream", &kNames},
    {"consumerid", &kNames},
    {"consumeridinputstream", &kNames},
    {"consumeridproduceto", &kNames},
    {"datetimekey", &kNames},
    {"filterkey", &kNames},
    {"flags", &kNames},
    {"fullpathtopeergroupdata", &kNames},
    {"fullpathtotrainingdata", &kNames},
    {"groupid", &kNames},
    {"groupkey", &kNames},
    {"identifier", &kNames},
    {"influence", &kNames},
    {"maintopic", &kNames},
    {"microservice", &kNames},
    {"model", &kNames},
    {"msgid", &kNames},
    {"openaikey", &kNames},
    {"pathtoalgos", &kNames},
    {"patternscorethreshold", &kNames},
    {"patternscorethresholdtopic", &kNames},
    {"pdfformat", &kNames},
    {"perc", &kNames},
    {"preprocesstype", &kNames},
    {"processtype", &kNames},
    {"produceinputstreamtest", &kNames},
    {"producepeergroupto", &kNames},
    {"produceridinputstreamtest", &kNames},
    {"produceridpeergroup", &kNames},
    {"produceto", &kNames},
    {"protocol", &kNames},
    {"quildtoken", &kNames},
    {"qztfilepath", &kNames},
    {"rtmsmaxwindows", &kNames},
    {"rtmsscorethreshold", &kNames},
    {"rtmsscorethresholdtopic", &kNames},
    {"sendcoefto", &kNames},
    {"servicenamefrom", &kNames},
    {"servicenameto", &kNames},
    {"testtopic", &kNames},
    {"transformtype", &kNames},
    {"valueidentifier", &kNames},
    {"valuekey", &kNames},
    {"vruxhost", &kNames},
    {"wheresearchkey", &kNames},
    {"writecorrstotopic", &kNames},
    {"zentoconfigfile", &kNames},
    {"zentotoken", &kNames},
    {"zthresh", &kNames},

    {"a1cons", &kFreeText},
    {"a2cons", &kFreeText},
    {"a3cons", &kFreeText},
    {"algo1", &kFreeText},
    {"algo2", &kFreeText},
    {"algo3", &kFreeText},
    {"analysisdescription", &kFreeText},
    {"blimits", &kFreeText},
    {"constraints", &kFreeText},
    {"filter", &kFreeText},
    {"jsoncriteria", &kFreeText},
    {"jsonpath", &kFreeText},
    {"objeq", &kFreeText},
    {"pathtoqztattrs", &kFreeText},
    {"preprocessconditions", &kFreeText},
    {"processlogic", &kFreeText},
    {"valuecondition", &kFreeText},

    {"alertsjson", &kDocuments},
    {"externalprediction", &kDocuments},
    {"inputdata", &kDocuments},
    {"query", &kDocuments},
    {"texttoanalyse", &kDocuments},
};

// Gives the length and the item refusals the same error code, so only the text tells them apart.
algoutils::Error OverLimit(std::string text) {
  return algoutils::Error{algoutils::BadRequestErrc::kOverLimit, std::move(text)};
}

}  // namespace

// The span views the static table, so it stays valid for the whole run and callers need not copy
// it.
std::span<const ParameterBound> ParameterBounds() { return kBounds; }

// Compares the whole name, case included, in a linear scan. The pointer returned leads into the
// static table, so the caller does not own it.
const ParameterBound* FindParameterBound(std::string_view name) {
  const auto* it = std::find_if(std::begin(kBounds), std::end(kBounds),
                                [&](const ParameterBound& row) { return row.name == name; });
  return it == std::end(kBounds) ? nullptr : it;
}

algoutils::Status CheckParameter(std::string_view name, std::string_view value) {
  const ParameterBound* row = FindParameterBound(name);
  // An empty value keeps the parameter's default.
  if (row == nullptr || value.empty()) return algoutils::Status::Ok();
  const BoundGroup& group = *row->group;
  // Returns before the general tests, so the length, the count and the form of broker addresses
  // are all left to CheckBrokerList.
  if (group.kind == BoundKind::kBrokerList) return algoutils::CheckBrokerList(name, value);
  // A value exactly at the limit passes: for a name, 4096 bytes are accepted and 4097 refused.
  if (value.size() > group.max_bytes) {
    return OverLimit(std::string(name) + " is " + std::to_string(value.size()) + " bytes; a " +
                     std::string(group.what) + " takes at most " + std::to_string(group.max_bytes) +
                     " bytes");
  }
  if (group.kind == BoundKind::kList) {
    // Counts separators, not filled items, so empty ones count too: "a,,b" and "a,b," are both 3
    // items.
    const size_t items = static_cast<size_t>(std::count(value.begin(), value.end(), ',')) + 1;
    if (items > group.max_items) {
      return OverLimit(std::string(name) + " has " + std::to_string(items) + " items; a " +
                       std::string(group.what) + " takes at most " + std::to_string(group.max_items) +
                       " items");
    }
  }
  return algoutils::Status::Ok();
}

algoutils::Status CheckParameters(const http::FormValues& form) {
  algoutils::Status checked;
  form.ForEach([&](const std::string& name, const std::string& value) {
    // The callback cannot end the walk by returning, so the test of checked keeps the first
    // refusal and skips the check of the values after it.
    if (checked.ok()) checked = CheckParameter(name, value);
  });
  return checked;
}

}  // namespace zento
