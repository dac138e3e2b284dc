#include "kafkaproducer/clientconfig.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "kafkaproducer/kafkaerror.h"

namespace kafkaproducer {

namespace log = algoutils::log;

// ---- ClientConfig --------------------------------------------------------

void ClientConfig::Set(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  properties_[name] = value;
}

void ClientConfig::Erase(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  properties_.erase(name);
}

std::string ClientConfig::Get(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = properties_.find(name);
  return it == properties_.end() ? std::string() : it->second;
}

std::map<std::string, std::string> ClientConfig::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return properties_;
}

void ClientConfig::SetOnce(const std::string& guard,
                           const std::map<std::string, std::string>& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(once_guards_.begin(), once_guards_.end(), guard) != once_guards_.end()) return;
  once_guards_.push_back(guard);
  for (const auto& [k, v] : values) properties_[k] = v;
}

void ClientConfig::SetMaxMessageBytes(long bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_message_bytes_ = bytes;
  properties_["message.max.bytes"] = std::to_string(bytes);
}

long ClientConfig::MaxMessageBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_message_bytes_;
}

void ClientConfig::SetOffsetRetention(std::chrono::seconds retention) {
  std::lock_guard<std::mutex> lock(mutex_);
  retention_ = retention;
}

std::chrono::seconds ClientConfig::OffsetRetention() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retention_;
}

bool ClientConfig::SaslEnabled() const {
  std::string p = Get("security.protocol");
  return p == "sasl_plaintext" || p == "sasl_ssl";
}

bool ClientConfig::TlsEnabled() const {
  std::string p = Get("security.protocol");
  return p == "ssl" || p == "sasl_ssl";
}

// ---- TLS settings ----------------------------------------------------------

namespace {

std::string OpenError(const std::string& file) {
  return "open " + file + ": " + std::strerror(errno);
}

std::string OpenSslError(const std::string& fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return fallback + ": " + buf;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Checks that the certificate file holds a certificate and the key file the
// matching private key.
std::string CheckKeyPair(const std::string& certFile, const std::string& keyFile) {
  FilePtr cf(std::fopen(certFile.c_str(), "r"));
  if (!cf) return OpenError(certFile);
  std::unique_ptr<X509, X509Free> cert(PEM_read_X509(cf.get(), nullptr, nullptr, nullptr));
  if (!cert) return OpenSslError("tls: failed to find any PEM data in certificate input");
  FilePtr kf(std::fopen(keyFile.c_str(), "r"));
  if (!kf) return OpenError(keyFile);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_PrivateKey(kf.get(), nullptr, nullptr, nullptr));
  if (!key) return OpenSslError("tls: failed to find any PEM data in key input");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return "tls: private key does not match public key";
  }
  return "";
}

// Counts the PEM certificates of the CA file; an unreadable file is an error.
std::string CheckCaFile(const std::string& caFile, int& count) {
  count = 0;
  FilePtr f(std::fopen(caFile.c_str(), "r"));
  if (!f) return OpenError(caFile);
  while (true) {
    std::unique_ptr<X509, X509Free> cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    ++count;
  }
  ERR_clear_error();
  return "";
}

}  // namespace

TlsResult NewTLSConfig(const std::string& clientCertFile, const std::string& clientKeyFile,
                       const std::string& caCertFile) {
  log::InfoAlways("NewTLSConfig Generating TLS configurations");
  TlsResult result;
  std::string err = CheckKeyPair(clientCertFile, clientKeyFile);
  if (!err.empty()) {
    log::Error("NewTLSConfig Cannot config TLS - " + err);
    result.error = algoutils::Error{KafkaErrc::kBadConfiguration, err};
    return result;
  }
  result.settings.client_cert_file = clientCertFile;
  result.settings.client_key_file = clientKeyFile;
  int count = 0;
  err = CheckCaFile(caCertFile, count);
  if (!err.empty()) {
    log::Error("NewTLSConfig Cannot read cert file- " + err);
    result.error = algoutils::Error{KafkaErrc::kBadConfiguration, err};
    return result;
  }
  // A file without any certificate gives an empty pool: nothing verifies.
  result.settings.ca_file = caCertFile;
  return result;
}

// ---- Building configurations ----------------------------------------------

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Decimal integer; a text that is not a number counts as 0.
long ParseCount(const std::string& text, long when_empty) {
  if (text.empty()) return when_empty;
  return static_cast<long>(algoutils::ReadInt(text).value_or(0));
}

void ApplyTls(ClientConfig& c, const TlsSettings& tls) {
  c.Set("enable.ssl.certificate.verification", "true");
  c.Set("ssl.endpoint.identification.algorithm", "https");
  if (!tls.client_cert_file.empty()) {
    c.Set("ssl.certificate.location", tls.client_cert_file);
    c.Set("ssl.key.location", tls.client_key_file);
  }
  if (!tls.ca_file.empty()) c.Set("ssl.ca.location", tls.ca_file);
}

// How a new client reaches the cluster. The library first asks a bootstrap
// address for the brokers, then drops that connection for the broker it
// learned, which a new connection reaches only after the library's spacing
// of connection attempts (half the reconnect back-off): some 50 ms with the
// defaults, before every first answer of every new client. Connecting to the
// learned brokers at once, with a first back-off of 1 ms (it still doubles
// on each failure up to the maximum), brings the first answer down to the
// round trips themselves.
//
// A client also drops every broker that a metadata answer leaves out, and a
// single broker in controlled shutdown (or fenced just after a freeze)
// answers with a list that leaves out itself. The library drops the
// bootstrap address once it has learned the brokers, so such a client has no
// broker left to ask: it starts again from the bootstrap addresses only
// after it has had no metadata for this long (five minutes by default), and
// until then every send times out though the broker is back. Five seconds
// without metadata are enough to go back to the bootstrap addresses.
void ApplyConnectSettings(ClientConfig& c) {
  c.Set("enable.sparse.connections", "false");
  c.Set("reconnect.backoff.ms", "1");
  c.Set("metadata.recovery.strategy", "rebootstrap");
  c.Set("metadata.recovery.rebootstrap.trigger.ms", "5000");
}

void ApplyCommon(ClientConfig& c, long open_requests, long retention_minutes,
                 const std::string& codec) {
  ApplyConnectSettings(c);
  // 30-second connect, read and write time-outs; no keep-alive probes.
  c.Set("socket.connection.setup.timeout.ms", "30000");
  c.Set("socket.timeout.ms", "30000");
  c.Set("socket.keepalive.enable", "false");
  // Protocol version 1.0.0 for brokers that cannot tell theirs.
  c.Set("broker.version.fallback", "1.0.0");
  c.Set("max.in.flight.requests.per.connection", std::to_string(std::max(open_requests, 1L)));
  c.Set("compression.codec", codec);
  c.SetOffsetRetention(std::chrono::seconds(std::max(retention_minutes, 0L) * 60));
}

}  // namespace

ClientConfigPtr getkafkasaslconfig(int enabletls, const std::string& clouduser,
                                   const std::string& cloudpass, const std::string& sasl,
                                   const std::string& onprem, const std::string& comptype) {
  const algoutils::Settings& s = algoutils::settings();
  const std::string user = clouduser.empty() ? s.CLOUD_USERNAME : clouduser;
  const std::string pass = cloudpass.empty() ? s.CLOUD_PASSWORD : cloudpass;
  const std::string mech = sasl.empty() ? s.SASLMECHANISM : Upper(sasl);
  const std::string prem = onprem.empty() ? s.ONPREM : onprem;
  const std::string comp = comptype.empty() ? s.COMPRESSIONTYPE : Upper(comptype);

  const long open_requests = ParseCount(s.MAXOPENREQUESTS, 5);
  const long retention = ParseCount(s.DATARETENTIONINMINUTES, 0);

  const bool have_login = !user.empty() && !pass.empty();
  const bool sasl_on = prem == "0" && have_login;
  if (prem == "0" && user.empty() && pass.empty()) {
    log::InfoAlways("getkafkasaslconfig TLS DISABLED");
  }

  const std::string lc = Lower(comp);
  const std::string codec = lc == "snappy" || lc == "lz4" || lc == "gzip" ? lc : "none";

  auto config = std::make_shared<ClientConfig>();
  ClientConfig& c = *config;
  const bool login_case = have_login || prem == "0";
  ApplyCommon(c, open_requests, retention, codec);
  bool tls_on = false;
  if (login_case) {
    if (enabletls == 1) {
      TlsSettings tls = NewTLSConfig(s.SSL_CLIENT_CERT_FILE, s.SSL_CLIENT_KEY_FILE,
                                     s.SSL_SERVER_CERT_FILE)
                            .settings;
      tls_on = sasl_on;
      if (tls_on) ApplyTls(c, tls);
    }
    if (sasl_on) {
      // Mechanism compared exactly; anything else is PLAIN.
      std::string name = "PLAIN";
      if (mech == "SCRAM512") name = "SCRAM-SHA-512";
      if (mech == "SCRAM256") name = "SCRAM-SHA-256";
      c.Set("sasl.mechanisms", name);
      c.Set("sasl.username", user);
      c.Set("sasl.password", pass);
      c.SetServiceCredentials(clouduser.empty() && cloudpass.empty());
      // A PLAIN password never travels without TLS: the plain configuration
      // of a cloud cluster logs in over TLS, trusting the CA file when one is
      // configured and the system store otherwise.
      if (!tls_on && name == "PLAIN") {
        TlsSettings roots;
        if (!s.SSL_SERVER_CERT_FILE.empty()) {
          int count = 0;
          if (CheckCaFile(s.SSL_SERVER_CERT_FILE, count).empty()) {
            roots.ca_file = s.SSL_SERVER_CERT_FILE;
          }
        }
        ApplyTls(c, roots);
        tls_on = true;
      }
    }
  } else {
    if (enabletls == 1) {
      TlsSettings tls = NewTLSConfig(s.SSL_CLIENT_CERT_FILE, s.SSL_CLIENT_KEY_FILE,
                                     s.SSL_SERVER_CERT_FILE)
                            .settings;
      ApplyTls(c, tls);
      tls_on = true;
    }
  }
  c.Set("security.protocol", sasl_on ? (tls_on ? "sasl_ssl" : "sasl_plaintext")
                                     : (tls_on ? "ssl" : "plaintext"));
  return config;
}

std::string NormalisedCompression(const std::string& name) {
  const std::string up = Upper(name);
  return up == "SNAPPY" || up == "LZ4" || up == "GZIP" ? up : "NONE";
}

DialerResult getDialer(int enabletls) {
  const algoutils::Settings& s = algoutils::settings();
  log::InfoAlways("getDialer TLS generating dialer");
  DialerResult result;
  if (s.SSL_CLIENT_CERT_FILE.empty() || s.SSL_CLIENT_KEY_FILE.empty() ||
      s.SSL_SERVER_CERT_FILE.empty()) {
    log::Warn("getDialer Missing security certificates");
    return result;
  }
  TlsResult tls = NewTLSConfig(s.SSL_CLIENT_CERT_FILE, s.SSL_CLIENT_KEY_FILE,
                               s.SSL_SERVER_CERT_FILE);
  if (tls.error) {
    log::Error("getDialer TLS generating dialer - " + tls.error->text);
    result.error = tls.error;
    return result;
  }
  const bool have_login = !s.CLOUD_USERNAME.empty() && !s.CLOUD_PASSWORD.empty();
  Dialer d;
  if (enabletls == 1) {
    d.tls = tls.settings;
    if (have_login) {
      log::InfoAlways("getDialer Logging in to CLOUD");
      d.sasl_plain = true;
      d.user = s.CLOUD_USERNAME;
      d.password = s.CLOUD_PASSWORD;
    }
    result.dialer = d;
    return result;
  }
  if (!have_login) return result;
  // TLS of its own, trusting the system store.
  d.tls = TlsSettings{};
  d.sasl_plain = true;
  d.user = s.CLOUD_USERNAME;
  d.password = s.CLOUD_PASSWORD;
  result.dialer = d;
  return result;
}

ClientConfigPtr ConfigFromDialer(const Dialer& dialer) {
  auto config = std::make_shared<ClientConfig>();
  ApplyConnectSettings(*config);
  config->Set("socket.connection.setup.timeout.ms",
              std::to_string(std::chrono::milliseconds(dialer.timeout).count()));
  config->Set("broker.address.family", dialer.dual_stack ? "any" : "v4");
  ApplyTls(*config, dialer.tls);
  if (dialer.sasl_plain) {
    config->Set("sasl.mechanisms", "PLAIN");
    config->Set("sasl.username", dialer.user);
    config->Set("sasl.password", dialer.password);
    config->SetServiceCredentials(true);
    config->Set("security.protocol", "sasl_ssl");
  } else {
    config->Set("security.protocol", "ssl");
  }
  return config;
}

// ---- Process-wide records ---------------------------------------------------

namespace {
std::mutex g_startup_mutex;
std::shared_ptr<const StartupConfigurations>& StartupRecords() {
  static std::shared_ptr<const StartupConfigurations> records =
      std::make_shared<const StartupConfigurations>(StartupConfigurations{
          std::make_shared<ClientConfig>(), std::make_shared<ClientConfig>(), {}, {}});
  return records;
}
}  // namespace

void BuildStartupConfigurations() {
  StartupConfigurations c;
  c.dialer1 = getDialer(1).dialer;
  c.dialer0 = getDialer(0).dialer;
  c.kafkaconfig1 = getkafkasaslconfig(1);
  c.kafkaconfig0 = getkafkasaslconfig(0);
  SetStartupConfigurations(std::move(c));
}

std::shared_ptr<const StartupConfigurations> startupconfigs() {
  std::lock_guard<std::mutex> lock(g_startup_mutex);
  return StartupRecords();
}

void SetStartupConfigurations(StartupConfigurations configs) {
  if (!configs.kafkaconfig1) configs.kafkaconfig1 = std::make_shared<ClientConfig>();
  if (!configs.kafkaconfig0) configs.kafkaconfig0 = std::make_shared<ClientConfig>();
  auto published = std::make_shared<const StartupConfigurations>(std::move(configs));
  std::lock_guard<std::mutex> lock(g_startup_mutex);
  StartupRecords() = std::move(published);
}

ClientConfigPtr ConfigFor(int64_t enabletls) {
  std::shared_ptr<const StartupConfigurations> r = startupconfigs();
  return enabletls == 1 ? r->kafkaconfig1 : r->kafkaconfig0;
}

std::vector<std::string> SplitBrokers(const std::string& kafkahostport) {
  std::vector<std::string> out;
  for (std::string_view part : algoutils::SplitText(kafkahostport, ',')) {
    part = algoutils::TrimBlanks(part);
    if (!part.empty()) out.emplace_back(part);
  }
  return out;
}

}  // namespace kafkaproducer
