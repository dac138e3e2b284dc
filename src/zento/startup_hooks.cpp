/*
 * Connects start-up to mail delivery, topic registration, the QUILD server list and the background
 * loops. Credentials pass through unchanged, and no Kafka configuration or producer is set up
 * here, so OpenStartupProducers answers false. Mail and polling work is handed to background
 * tasks.
 */
#include "zento/startup_hooks.h"

#include "algoutils/logline.h"
#include "algoutils/tasks.h"
#include "kafkaproducer/admin.h"
#include "mainemail/logmail.h"
#include "mainemail/mailsettings.h"
#include "quild/servers.h"
#include "usage/rollup.h"
#include "zentodb/rights.h"

namespace zento::startup {

std::string VaultCredential(const std::string&, const std::string& value, bool* masked) {
  // Callers may pass null; otherwise the flag is cleared, so it reads false after each call.
  if (masked) *masked = false;
  return value;
}

void SetDeliveryCredentials(const std::string& smtp_username, const std::string& smtp_password,
                            const std::string& service_username,
                            const std::string& service_password) {
  mainemail::SetSmtpCredentials(smtp_username, smtp_password);
  mainemail::SetServiceCredentials(service_username, service_password);
}

void BuildKafkaConfigurations() {}

// Only installs the callback; the topic arguments are ignored.
void CreateLogStreamTopic(const std::string&, bool, int, int) {
  // Createtopiclocal registers a topic it newly created with default details.
  kafkaproducer::SetTopicRegistrar([](const std::string& topic, const std::string& servers,
                                      int enabletls) {
    auto registered = zentodb::setuptopic(topic, servers, enabletls);
    // A failed registration is logged as a warning and goes no further, since the callback returns
    // nothing.
    if (!registered.ok()) algoutils::log::Warn("Createtopiclocal - " + registered.error());
  });
}

bool OpenStartupProducers(bool) { return false; }

void MailLogRecord(const std::string& record) {
  // The record is captured by value because the task can run after the caller's string is gone.
  algoutils::RunInBackground([record] { (void)mainemail::sendlogemail(record); });
}

void ReadQuildServers() { quild::getquildservers(); }

// `registry_writes` gates the roll-up alone; the mailer loop starts in both cases.
void StartBackgroundLoops(int polling_alerts_minutes, bool registry_writes) {
  (void)polling_alerts_minutes;
  // The hourly roll-up of the usage files into the registry.
  if (registry_writes) algoutils::StartLoop([] { usage::startpollingdb(3600); });
  // The data-flow mailer runs whatever the registry setting.
  algoutils::StartLoop([] { mainemail::checkglobalerror(720); });
}

}  // namespace zento::startup
