#include "zento/startup_hooks.h"

namespace zento::startup {

std::string VaultCredential(const std::string&, const std::string& value, bool* masked) {
  if (masked) *masked = false;
  return value;
}

void SetDeliveryCredentials(const std::string&, const std::string&, const std::string&,
                            const std::string&) {}

void BuildKafkaConfigurations() {}

void CreateLogStreamTopic(const std::string&, bool, int, int) {}

bool OpenStartupProducers(bool) { return false; }

void MailLogRecord(const std::string&) {}

void ReadQuildServers() {}

void StartBackgroundLoops(int, bool) {}

}  // namespace zento::startup
