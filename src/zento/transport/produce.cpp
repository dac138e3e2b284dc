#include "zento/transport/produce.h"

namespace zento::transport {

std::string RefusalText(const std::string& topic, const std::string& producerid) {
  return "Topic=" + topic + " not active or deleted or you are using the wrong producerid=" +
         producerid + " Contact your QUILD-ZENTO administrator for details.";
}

}  // namespace zento::transport
