#pragma once
// Start-up's calls into the Kafka layer, the registry's credential vault, the
// mail delivery, the QUILD client and the background pollers.
#include <chrono>
#include <cstddef>
#include <string>

namespace zento::startup {

// The value to use for a credential key: the vault keeps a clear value and
// answers the kept one when the file shows the mask. Sets *masked when the
// key's line in "zento.env" was replaced by asterisks.
std::string VaultCredential(const std::string& key, const std::string& value, bool* masked);

// The mail delivery's own login settings (SMTP and ServiceNow).
void SetDeliveryCredentials(const std::string& smtp_username, const std::string& smtp_password,
                            const std::string& service_username,
                            const std::string& service_password);

// The plain and TLS Kafka client configurations and dialers.
void BuildKafkaConfigurations();

// Creates (and registers) the log-stream topic on the bootstrap servers.
void CreateLogStreamTopic(const std::string& topic, bool enabletls, int partitions,
                          int replication_factor);

// Opens the shared synchronous and asynchronous producers; false when none
// could be opened. Also points the log-stream writer at Mainproducersync.
bool OpenStartupProducers(bool enabletls);

// Waits until the start-up producers have every message answered, at most
// `timeout`; returns the messages still unanswered.
size_t FlushProducers(std::chrono::milliseconds timeout);

// Sends the record by e-mail to LOGSENDTOEMAILS in a background task (dropped
// when the background queue is full).
void MailLogRecord(const std::string& record);

// Reads the QUILD algorithm servers from the configuration.
void ReadQuildServers();

// Starts the alert poller and usage roll-up (when enabled) and the data-flow
// mailer; each runs its first cycle at once.
void StartBackgroundLoops(int polling_alerts_minutes, bool registry_writes);

}  // namespace zento::startup
