#pragma once
// Preprocess data documents for kernel tests: one stream element per list of
// records, as the stream reader would hand them over.
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/jsonpath.h"

namespace testsupport {

std::string WindowDocument(const std::vector<algoutils::OJson>& streams);
// The same, parsed.
algoutils::jsonpath::Document ParsedWindow(const std::vector<algoutils::OJson>& streams);

}  // namespace testsupport
