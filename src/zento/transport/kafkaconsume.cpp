#include "zento/transport/kafkaconsume.h"

namespace zento::transport {

std::string ConsumeAnswer(const std::string& envelope, int numpartitions, bool several_topics) {
  const std::string total = "\"TotalPartitions\":" + std::to_string(numpartitions) + "}";
  if (envelope.size() < 2) return "{" + total;
  std::string body = envelope.substr(0, envelope.size() - 1) + "," + total;
  return several_topics ? "[" + body + "]" : body;
}

}  // namespace zento::transport
