#include "zento/transport/produce.h"

#include "algoutils/excerpt.h"
#include "zentodb/rights.h"

namespace zento::transport {

std::string RefusalText(const std::string& topic, const std::string& producerid) {
  return zentodb::ProducerRefusalText(topic, producerid);
}

std::string SendFailureText(const std::string& topic, const algoutils::SendOutcome& sent) {
  const std::string cause =
      sent.error ? sent.error->text : "the broker did not confirm the partition and offset";
  return std::string(kSendTimeoutText) + " Cause (topic " + algoutils::Excerpt(topic) + "): " + cause;
}

std::string ListedForLog(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? " " : "") + items[i];
  return algoutils::Excerpt(out + "]") + " " + std::to_string(items.size());
}

}  // namespace zento::transport
