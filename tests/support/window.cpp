/*
 * Wraps each record list as the TopicReads of a stream element, joins the serialized elements with
 * commas and lets PreprocessDocument build the document; the parsed form starts from that same
 * text.
 */
#include "support/window.h"

#include "algoutils/topicids.h"

namespace testsupport {

std::string WindowDocument(const std::vector<algoutils::OJson>& streams) {
  std::string envelope;
  for (const auto& reads : streams) {
    algoutils::OJson element;
    element["StreamTopicDetails"]["TopicReads"] = reads;
    envelope += (envelope.empty() ? "" : ",") + algoutils::DumpJson(element);
  }
  return algoutils::PreprocessDocument(envelope);
}

algoutils::jsonpath::Document ParsedWindow(const std::vector<algoutils::OJson>& streams) {
  // The writer's own output always parses.
  return *algoutils::jsonpath::Document::Parse(WindowDocument(streams));
}

}  // namespace testsupport
