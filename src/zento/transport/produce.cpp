#include "zento/transport/produce.h"

namespace zento::transport {

std::string RefusalText(const std::string& topic, const std::string& producerid) {
  return "Topic=" + topic + " not active or deleted or you are using the wrong producerid=" +
         producerid + " Contact your QUILD-ZENTO administrator for details.";
}

std::string SendFailureText(const std::string& topic, const algoutils::SendOutcome& sent) {
  const std::string cause =
      sent.error ? sent.error->text : "the broker did not confirm the partition and offset";
  return std::string(kSendTimeoutText) + " Cause (topic " + topic + "): " + cause;
}

}  // namespace zento::transport
