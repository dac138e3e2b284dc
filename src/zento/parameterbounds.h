#pragma once
// The bound of every text parameter a route takes, in one table, checked for
// every value of a request as its form is read (Endpoint::Start), before a
// handler copies a value or hands it to the Kafka library, a thread or the
// registry. Whole numbers need no row: one that does not convert is refused
// when it is bound. docs/routes.md states the same table.
#include <cstddef>
#include <span>
#include <string_view>

#include "algoutils/result.h"
#include "zento/http/request.h"

namespace zento {

enum class BoundKind {
  kBrokerList,  // broker addresses separated by ",": count, bytes, each one's form
  kList,        // items separated by ",": count and bytes
  kText,        // bytes
};

// What a group of parameters holds and how much of it a request may give.
struct BoundGroup {
  std::string_view what;  // as the refusal and docs/routes.md name it
  BoundKind kind;
  size_t max_bytes;
  size_t max_items;  // lists only
};

struct ParameterBound {
  std::string_view name;
  const BoundGroup* group;
};

// Every row, in the order docs/routes.md lists the groups.
std::span<const ParameterBound> ParameterBounds();
// The row of a parameter; nullptr for one without a row (whole numbers, and
// names no route reads).
const ParameterBound* FindParameterBound(std::string_view name);

// Ok, or the refusal naming the parameter and its limit: kOverLimit for a
// value that is too long or has too many items, kInvalidValue for a broker
// address that does not parse. The length is checked first, so a value of
// megabytes is never scanned.
algoutils::Status CheckParameter(std::string_view name, std::string_view value);
// CheckParameter for every value of the form (a name given twice, twice).
algoutils::Status CheckParameters(const http::FormValues& form);

}  // namespace zento
