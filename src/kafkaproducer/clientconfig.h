#pragma once
// Kafka client configurations. A ClientConfig is one settings record shared by
// every client, producer, consumer and administrator made from it: settings
// written into it later (producer and consumer settings) hold for everything
// made from it afterwards, and the send helpers read the message size limit
// from it at send time, so producers opened earlier follow it too. The Kafka
// library copies its settings when a handle is created; each handle is built
// from a snapshot of this record taken under its lock.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace kafkaproducer {

// Client certificate, key and CA files that passed loading. An empty field
// means the part is absent: no client certificate, or the system trust store.
struct TlsSettings {
  std::string client_cert_file;
  std::string client_key_file;
  std::string ca_file;
};

class ClientConfig {
 public:
  // Library property (name as in the Kafka library's configuration table).
  void Set(const std::string& name, const std::string& value);
  void Erase(const std::string& name);
  // "" when unset.
  std::string Get(const std::string& name) const;
  std::map<std::string, std::string> Snapshot() const;

  // Writes the values only when this record has not had them written by the
  // same key before (the consumer settings of the first read, for example).
  void SetOnce(const std::string& guard, const std::map<std::string, std::string>& values);

  // Largest message the producers made from this record accept (bytes).
  void SetMaxMessageBytes(long bytes);
  long MaxMessageBytes() const;

  // Retention of committed consumer offsets; 0 leaves it to the broker.
  void SetOffsetRetention(std::chrono::seconds retention);
  std::chrono::seconds OffsetRetention() const;

  // True when the record carries the service's own SASL login (from the
  // process-wide settings rather than from a request's own credentials).
  void SetServiceCredentials(bool service) { service_credentials_ = service; }
  bool ServiceCredentials() const { return service_credentials_; }

  // Convenience readings of the record.
  bool SaslEnabled() const;
  bool TlsEnabled() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> properties_;
  std::vector<std::string> once_guards_;
  long max_message_bytes_ = 1000000;
  std::chrono::seconds retention_{0};
  bool service_credentials_ = false;
};

using ClientConfigPtr = std::shared_ptr<ClientConfig>;

// Connection settings of consumer-group creation: TLS, and optionally a SASL
// PLAIN login.
struct Dialer {
  std::chrono::seconds timeout{30};
  bool dual_stack = true;
  TlsSettings tls;
  bool sasl_plain = false;
  std::string user;
  std::string password;
};

// Loads and checks the client certificate with its key and the CA file. On
// failure the settings returned are what could be loaded (see the log lines).
struct TlsResult {
  TlsSettings settings;
  std::optional<algoutils::Error> error;  // KafkaErrc::kBadConfiguration
};
TlsResult NewTLSConfig(const std::string& clientCertFile, const std::string& clientKeyFile,
                       const std::string& caCertFile);

// A new configuration from the process-wide settings; every non-empty override
// replaces its setting for this build only. The settings are only read:
// start-up normalises the compression name before it builds.
ClientConfigPtr getkafkasaslconfig(int enabletls, const std::string& clouduser = "",
                                   const std::string& cloudpass = "",
                                   const std::string& sasl = "",
                                   const std::string& onprem = "",
                                   const std::string& comptype = "");

// The compression setting as start-up writes it: "SNAPPY", "LZ4" or "GZIP"
// in any case, anything else "NONE".
std::string NormalisedCompression(const std::string& name);

// A dialer, or none; the error is set only when the TLS files cannot be used.
struct DialerResult {
  std::optional<Dialer> dialer;
  std::optional<algoutils::Error> error;
};
DialerResult getDialer(int enabletls);

// A client configuration equivalent to a dialer (consumer-group creation).
ClientConfigPtr ConfigFromDialer(const Dialer& dialer);

// Process-wide records, built once at start-up by BuildStartupConfigurations
// in the order dialer1, dialer0, kafkaconfig1, kafkaconfig0, and published
// whole. The two configurations are always there (empty before start-up).
struct StartupConfigurations {
  ClientConfigPtr kafkaconfig1;
  ClientConfigPtr kafkaconfig0;
  std::optional<Dialer> dialer1;
  std::optional<Dialer> dialer0;
};
void BuildStartupConfigurations();
std::shared_ptr<const StartupConfigurations> startupconfigs();
// For tests and start-up: publishes new process-wide records.
void SetStartupConfigurations(StartupConfigurations configs);
// kafkaconfig1 for enabletls = 1, kafkaconfig0 otherwise (never null).
ClientConfigPtr ConfigFor(int64_t enabletls);

// Splits a cluster address ("host:port,host:port") into broker addresses.
std::vector<std::string> SplitBrokers(const std::string& kafkahostport);

}  // namespace kafkaproducer
