#pragma once
// The driver's services on the real QZT id table (MySQL) and the shared
// Kafka producers.
#include <string>

#include "zento/customjson/driver.h"

namespace zento::customjson {

inline constexpr const char* kDuplicateMarker = "parsepreprocesscustomcondition2";

// The duplicate history of the preprocess topic on the cluster.
DuplicateHistory MysqlHistory(const std::string& cluster, const std::string& topic);

// Table lookups, the history of `maintopic`, the producer of `enabletls`,
// and the process-wide cluster, history bound and window size.
DriverServices ServicesFor(const std::string& maintopic, int64_t enabletls);

}  // namespace zento::customjson
