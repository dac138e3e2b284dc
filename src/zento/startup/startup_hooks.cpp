#include "zento/startup/startup_hooks.h"

#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/tasks.h"
#include "alertsproducer/produceralerts.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/send.h"
#include "mainemail/logmail.h"
#include "mainemail/mailsettings.h"
#include "quild/servers.h"
#include "usage/rollup.h"
#include "zentodb/rights.h"
#include "zentodb/vault.h"

namespace zento::startup {

std::string VaultCredential(const std::string& key, const std::string& value, bool* masked) {
  if (masked) *masked = false;
  auto kept = zentodb::checkdbsecret(key, value);
  if (!kept.ok()) {
    // Without the vault a clear value is still used, and stays in the file so
    // nothing is lost; a mask without a vault entry leaves the setting empty.
    algoutils::log::Error("getcreds " + key + " - " + kept.error().text);
    return zentodb::IsMasked(value) ? std::string() : value;
  }
  if (!zentodb::IsMasked(value)) {
    auto hidden = zentodb::dohideescape(key, value);
    if (!hidden.ok()) {
      algoutils::log::Error("getcreds " + key + " - " + hidden.error().text);
    } else if (masked) {
      *masked = true;
    }
  }
  return std::move(kept).value();
}

void SetDeliveryCredentials(const std::string& smtp_username, const std::string& smtp_password,
                            const std::string& service_username,
                            const std::string& service_password) {
  mainemail::SetSmtpCredentials(smtp_username, smtp_password);
  mainemail::SetServiceCredentials(service_username, service_password);
}

void BuildKafkaConfigurations() {
  kafkaproducer::BuildStartupConfigurations();
  // Createtopiclocal registers a topic it newly created with default details.
  kafkaproducer::SetTopicRegistrar([](const std::string& topic, const std::string& servers,
                                      int enabletls) {
    auto registered = zentodb::setuptopic(topic, servers, enabletls);
    if (!registered.ok()) algoutils::log::Warn("Createtopiclocal - " + registered.error().text);
  });
}

void CreateLogStreamTopic(const std::string& topic, bool enabletls, int partitions,
                          int replication_factor) {
  kafkaproducer::Createtopiclocal(topic, enabletls ? 1 : 0, partitions, replication_factor);
}

bool OpenStartupProducers(bool enabletls) {
  bool opened = kafkaproducer::OpenStartupProducers(enabletls);
  algoutils::SetLogStreamSender(kafkaproducer::MainLogStreamSender());
  return opened;
}

size_t FlushProducers(std::chrono::milliseconds timeout) {
  return kafkaproducer::FlushStartupProducers(timeout);
}

void MailLogRecord(const std::string& record) {
  if (!algoutils::TryRunInBackground([record] { (void)mainemail::sendlogemail(record); })) {
    algoutils::log::Warn("sendlogemail Log e-mail dropped: the background queue is full");
  }
}

void ReadQuildServers() { quild::getquildservers(); }

void StartBackgroundLoops(int polling_alerts_minutes, bool registry_writes) {
  if (registry_writes) {
    // The alert checks on their timer, and the hourly roll-up of the usage
    // files into the registry.
    algoutils::StartLoop([polling_alerts_minutes] { alertsproducer::startpolling(polling_alerts_minutes); });
    algoutils::StartLoop([] { usage::startpollingdb(3600); });
  }
  // The data-flow mailer runs whatever the registry setting.
  algoutils::StartLoop([] { mainemail::checkglobalerror(720); });
}

}  // namespace zento::startup
