#include "kafkaproducer/clientconfig.h"

#include <gtest/gtest.h>

#include <cctype>

#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/send.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace kafkaproducer {
namespace {

using kafkatest::Env;

class ClientConfigTest : public testsupport::WorkdirTest {};

TEST_F(ClientConfigTest, CompressionCodecOfTheSetting) {
  struct Case {
    std::string setting;
    std::string onprem;
    int enabletls;
    std::string codec;
  };
  const Case cases[] = {
      {"Snappy", "1", 1, "snappy"},  // certificate case
      {"lz4", "0", 1, "lz4"},        // login case without login
      {"GZIP", "1", 0, "gzip"},      // plain case
      {"zstd", "1", 0, "none"},      // unknown: none
      {"zstd", "1", 1, "none"},
      {"", "1", 1, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting + "/" + c.onprem + "/" + std::to_string(c.enabletls));
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.COMPRESSIONTYPE = c.setting;
      s.ONPREM = c.onprem;
    });
    ClientConfigPtr config = getkafkasaslconfig(c.enabletls);
    EXPECT_EQ(config->Get("compression.codec"), c.codec);
    // Building reads the settings only.
    EXPECT_EQ(algoutils::settings().COMPRESSIONTYPE, c.setting);
  }
}

TEST(CompressionName, StartupWritesTheUpperCaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Snappy", "SNAPPY"}, {"lz4", "LZ4"}, {"GZIP", "GZIP"},
      {"none", "NONE"},     {"zstd", "NONE"}, {"", "NONE"},
  };
  for (const auto& [name, normalised] : cases) {
    EXPECT_EQ(NormalisedCompression(name), normalised) << name;
  }
}

TEST_F(ClientConfigTest, OverridesApplyToOneBuildOnly) {
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.COMPRESSIONTYPE = "NONE";
    s.CLOUD_USERNAME = "service";
    s.CLOUD_PASSWORD = "secret";
  });
  // Lower case in the file: PLAIN.
  algoutils::UpdateSettings([](algoutils::Settings& s) { s.SASLMECHANISM = "scram512"; });
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.ONPREM = "0";
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "127.0.0.1:9092";
  });

  ClientConfigPtr own = getkafkasaslconfig(0);
  EXPECT_EQ(own->Get("sasl.mechanisms"), "PLAIN");
  EXPECT_EQ(own->Get("sasl.username"), "service");
  EXPECT_TRUE(own->ServiceCredentials());

  // Replication's override is upper-cased first and selects SCRAM-SHA-512.
  ClientConfigPtr other = getkafkasaslconfig(0, "peer", "peerpass", "scram512", "0", "gzip");
  EXPECT_EQ(other->Get("sasl.mechanisms"), "SCRAM-SHA-512");
  EXPECT_EQ(other->Get("sasl.username"), "peer");
  EXPECT_EQ(other->Get("compression.codec"), "gzip");
  EXPECT_FALSE(other->ServiceCredentials());
  EXPECT_EQ(algoutils::settings().COMPRESSIONTYPE, "NONE");
  EXPECT_EQ(algoutils::settings().CLOUD_USERNAME, "service");
}

TEST_F(ClientConfigTest, OpenRequestsAndRetention) {
  struct Case {
    std::string open, retention;
    std::string in_flight;
    long retention_seconds;
  };
  const Case cases[] = {
      {"", "", "5", 0},
      {"12", "1440", "12", 86400},
      {"many", "x", "1", 0},  // not a number: 0 (the library needs at least 1)
  };
  for (const Case& c : cases) {
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.MAXOPENREQUESTS = c.open;
      s.DATARETENTIONINMINUTES = c.retention;
    });
    ClientConfigPtr config = getkafkasaslconfig(0);
    EXPECT_EQ(config->Get("max.in.flight.requests.per.connection"), c.in_flight) << c.open;
    EXPECT_EQ(config->OffsetRetention().count(), c.retention_seconds) << c.retention;
    EXPECT_EQ(config->Get("socket.timeout.ms"), "30000");
  }
}

TEST_F(ClientConfigTest, CloudWithoutLoginLogsTlsDisabledInBothStartupBuilds) {
  testsupport::LogCapture capture;
  algoutils::UpdateSettings([&](algoutils::Settings& s) { s.ONPREM = "0"; });
  BuildStartupConfigurations();
  EXPECT_EQ(capture.Count("getkafkasaslconfig TLS DISABLED"), 2u);
  EXPECT_EQ(startupconfigs()->kafkaconfig1->Get("security.protocol"), "plaintext");
  EXPECT_EQ(startupconfigs()->kafkaconfig0->Get("security.protocol"), "plaintext");
}

TEST_F(ClientConfigTest, MissingCertificateFilesAreLoggedAndLeaveNoClientCertificate) {
  testsupport::LogCapture capture;
  TlsResult tls = NewTLSConfig("nope.pem", "nope.key", "ca.pem");
  ASSERT_TRUE(tls.error);
  EXPECT_EQ(tls.error->code, KafkaErrc::kBadConfiguration);
  EXPECT_TRUE(capture.Contains("Cannot config TLS - open nope.pem"));
  EXPECT_EQ(tls.settings.client_cert_file, "");

  testsupport::WriteFile("garbage.pem", "not a certificate");
  tls = NewTLSConfig("garbage.pem", "garbage.pem", "ca.pem");
  EXPECT_TRUE(tls.error);
}

TEST_F(ClientConfigTest, UnreadableCaFileKeepsTheClientCertificate) {
  ZENTO_REQUIRE_SERVICE(cert, "ZENTO_TEST_KAFKA_CLIENT_CERT");
  testsupport::LogCapture capture;
  TlsResult tls = NewTLSConfig(cert, Env("ZENTO_TEST_KAFKA_CLIENT_KEY"), "missing-ca.pem");
  EXPECT_TRUE(capture.Contains("Cannot read cert file- open missing-ca.pem"));
  EXPECT_EQ(tls.settings.client_cert_file, cert);
  EXPECT_EQ(tls.settings.ca_file, "");

  // A key that belongs to another certificate is refused.
  tls = NewTLSConfig(Env("ZENTO_TEST_KAFKA_CA"), Env("ZENTO_TEST_KAFKA_CLIENT_KEY"),
                     Env("ZENTO_TEST_KAFKA_CA"));
  EXPECT_TRUE(tls.error);
}

TEST_F(ClientConfigTest, Dialers) {
  ZENTO_REQUIRE_SERVICE(cert, "ZENTO_TEST_KAFKA_CLIENT_CERT");
  testsupport::LogCapture capture;
  // Without the three files: no dialer, no error.
  DialerResult none = getDialer(1);
  EXPECT_FALSE(none.dialer.has_value());
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(capture.Contains("Missing security certificates"));

  algoutils::UpdateSettings(kafkatest::UseTestCertificates);
  DialerResult tls1 = getDialer(1);
  ASSERT_TRUE(tls1.dialer.has_value());
  EXPECT_FALSE(tls1.dialer->sasl_plain);
  EXPECT_EQ(tls1.dialer->tls.client_cert_file, cert);
  EXPECT_FALSE(getDialer(0).dialer.has_value());

  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.CLOUD_USERNAME = "u";
    s.CLOUD_PASSWORD = "p";
  });
  DialerResult login1 = getDialer(1);
  ASSERT_TRUE(login1.dialer.has_value());
  EXPECT_TRUE(login1.dialer->sasl_plain);
  EXPECT_TRUE(capture.Contains("Logging in to CLOUD"));
  DialerResult login0 = getDialer(0);
  ASSERT_TRUE(login0.dialer.has_value());
  EXPECT_TRUE(login0.dialer->sasl_plain);
  EXPECT_EQ(login0.dialer->tls.ca_file, "");  // the system's trust store

  algoutils::UpdateSettings([&](algoutils::Settings& s) { s.SSL_CLIENT_KEY_FILE = "missing.key"; });
  DialerResult broken = getDialer(1);
  EXPECT_FALSE(broken.dialer.has_value());
  EXPECT_TRUE(broken.error);
  EXPECT_TRUE(capture.Contains("TLS generating dialer - "));
}

// Every combination of the start-up table, built from the settings and used
// against the listener the resulting configuration needs.
struct Row {
  std::string onprem;
  bool login;
  std::string mechanism;  // SASLMECHANISM as written in the settings
  int enabletls;
  std::string protocol;       // security.protocol of the configuration
  std::string library_mech;   // sasl.mechanisms, "" without SASL
};

// Test listings show the row, not its bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "ONPREM=\"" << r.onprem << "\" " << (r.login ? "login " : "no login ") << r.mechanism
      << " enabletls=" << r.enabletls;
}

class ConfigurationTable : public testsupport::WorkdirTest,
                           public ::testing::WithParamInterface<Row> {};

std::string ListenerFor(const std::string& protocol) {
  if (protocol == "sasl_plaintext") return Env("ZENTO_TEST_KAFKA_SASL");
  if (protocol == "ssl") return Env("ZENTO_TEST_KAFKA_SSL");
  if (protocol == "sasl_ssl") return Env("ZENTO_TEST_KAFKA_SASL_SSL");
  return Env("ZENTO_TEST_KAFKA");
}

TEST_P(ConfigurationTable, BuildsAndSendsOverTheRealListener) {
  ZENTO_REQUIRE_SERVICE(plain, "ZENTO_TEST_KAFKA");
  const Row& row = GetParam();
  algoutils::Settings s = algoutils::settings();
  kafkatest::UseTestCertificates(s);
  s.ONPREM = row.onprem;
  s.SASLMECHANISM = row.mechanism;
  if (row.login) {
    s.CLOUD_USERNAME = Env("ZENTO_TEST_KAFKA_USER");
    s.CLOUD_PASSWORD = Env("ZENTO_TEST_KAFKA_PASSWORD");
  }
  algoutils::PublishSettings(s);
  ClientConfigPtr config = getkafkasaslconfig(row.enabletls);
  EXPECT_EQ(config->Get("security.protocol"), row.protocol);
  EXPECT_EQ(config->SaslEnabled() ? config->Get("sasl.mechanisms") : "", row.library_mech);

  const std::string topic = kafkatest::UniqueTopic("cfg");
  kafkatest::CreateTopic(plain, topic, 1);
  const std::string listener = ListenerFor(row.protocol);
  s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = listener;
  algoutils::PublishSettings(s);
  auto producer = InitKafkaEventClient({listener}, config, 0);
  ASSERT_TRUE(producer.ok()) << producer.error().text;
  algoutils::SendOutcome out = Startproducerfast(producer.value(), topic, "{\"a\":1}", "k");
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.partition, "0");
  EXPECT_EQ(out.offset, "0");
}

INSTANTIATE_TEST_SUITE_P(
    StartupTable, ConfigurationTable,
    ::testing::Values(
        // Cloud cluster with a login: SASL, and TLS in the TLS configuration.
        Row{"0", true, "PLAIN", 1, "sasl_ssl", "PLAIN"},
        Row{"0", true, "SCRAM256", 1, "sasl_ssl", "SCRAM-SHA-256"},
        Row{"0", true, "SCRAM512", 1, "sasl_ssl", "SCRAM-SHA-512"},
        // The plain configuration: SCRAM without TLS; PLAIN only over TLS.
        Row{"0", true, "PLAIN", 0, "sasl_ssl", "PLAIN"},
        Row{"0", true, "SCRAM256", 0, "sasl_plaintext", "SCRAM-SHA-256"},
        Row{"0", true, "SCRAM512", 0, "sasl_plaintext", "SCRAM-SHA-512"},
        Row{"0", true, "scram512", 0, "sasl_ssl", "PLAIN"},  // not an exact name
        // Cloud without a login: neither SASL nor TLS.
        Row{"0", false, "PLAIN", 1, "plaintext", ""},
        Row{"0", false, "PLAIN", 0, "plaintext", ""},
        // Not a cloud cluster with a login: carried without effect.
        Row{"", true, "PLAIN", 1, "plaintext", ""},
        Row{"1", true, "SCRAM512", 0, "plaintext", ""},
        // Not a cloud cluster, no login: client certificate, or plain.
        Row{"", false, "PLAIN", 1, "ssl", ""},
        Row{"1", false, "PLAIN", 1, "ssl", ""},
        Row{"1", false, "PLAIN", 0, "plaintext", ""}),
    [](const ::testing::TestParamInfo<Row>& row) {
      const Row& r = row.param;
      std::string name = "Onprem" + (r.onprem.empty() ? std::string("Empty") : r.onprem) +
                         (r.login ? "Login" : "NoLogin") + r.mechanism + "Tls" +
                         std::to_string(r.enabletls);
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

class ConfigurationRefusals : public testsupport::WorkdirTest {
 protected:
  // Opening fails fast; no 30-second wait for a refused login.
  void ExpectOpenFails(const ClientConfigPtr& config, const std::string& listener) {
    auto start = std::chrono::steady_clock::now();
    auto producer = InitKafkaEventClient({listener}, config, 0);
    EXPECT_FALSE(producer.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  }
};

TEST_F(ConfigurationRefusals, WrongPassword) {
  ZENTO_REQUIRE_SERVICE(sasl_ssl, "ZENTO_TEST_KAFKA_SASL_SSL");
  algoutils::Settings s = algoutils::settings();
  kafkatest::UseTestCertificates(s);
  s.ONPREM = "0";
  s.CLOUD_USERNAME = Env("ZENTO_TEST_KAFKA_USER");
  s.CLOUD_PASSWORD = "wrong";
  s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = sasl_ssl;
  for (const std::string mech : {"PLAIN", "SCRAM256", "SCRAM512"}) {
    s.SASLMECHANISM = mech;
    algoutils::PublishSettings(s);
    ExpectOpenFails(getkafkasaslconfig(1), sasl_ssl);
  }
}

TEST_F(ConfigurationRefusals, ServiceLoginIsNotSentToAnotherCluster) {
  ZENTO_REQUIRE_SERVICE(sasl_ssl, "ZENTO_TEST_KAFKA_SASL_SSL");
  algoutils::Settings s = algoutils::settings();
  kafkatest::UseTestCertificates(s);
  s.ONPREM = "0";
  s.SASLMECHANISM = "PLAIN";
  s.CLOUD_USERNAME = Env("ZENTO_TEST_KAFKA_USER");
  s.CLOUD_PASSWORD = Env("ZENTO_TEST_KAFKA_PASSWORD");
  s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "127.0.0.1:1";
  algoutils::PublishSettings(s);
  // The listener is not the configured cluster: the login is left out and
  // the listener refuses the client.
  ExpectOpenFails(getkafkasaslconfig(1), sasl_ssl);
  // A request's own login still goes there.
  auto own = getkafkasaslconfig(1, Env("ZENTO_TEST_KAFKA_USER"), Env("ZENTO_TEST_KAFKA_PASSWORD"),
                                "PLAIN", "0", "none");
  auto producer = InitKafkaEventClient({sasl_ssl}, own, 0);
  EXPECT_TRUE(producer.ok()) << producer.error().text;
  // And the configured cluster gets the service's own.
  s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = sasl_ssl;
  algoutils::PublishSettings(s);
  producer = InitKafkaEventClient({sasl_ssl}, getkafkasaslconfig(1), 0);
  EXPECT_TRUE(producer.ok()) << producer.error().text;
}

TEST_F(ConfigurationRefusals, MissingClientCertificateIsRefusedByTheTlsListener) {
  ZENTO_REQUIRE_SERVICE(ssl, "ZENTO_TEST_KAFKA_SSL");
  algoutils::UpdateSettings([](algoutils::Settings& s) {
    s.ONPREM = "1";
    s.SSL_CLIENT_CERT_FILE = "missing.pem";
    s.SSL_CLIENT_KEY_FILE = "missing.key";
    s.SSL_SERVER_CERT_FILE = Env("ZENTO_TEST_KAFKA_CA");
  });
  ExpectOpenFails(getkafkasaslconfig(1), ssl);
}

TEST_F(ConfigurationRefusals, UnknownCaDoesNotVerifyTheBroker) {
  ZENTO_REQUIRE_SERVICE(ssl, "ZENTO_TEST_KAFKA_SSL");
  algoutils::UpdateSettings([](algoutils::Settings& s) {
    s.ONPREM = "1";
    kafkatest::UseTestCertificates(s);
    // The client certificate is no CA of the broker's certificate.
    s.SSL_SERVER_CERT_FILE = Env("ZENTO_TEST_KAFKA_CLIENT_CERT");
  });
  ExpectOpenFails(getkafkasaslconfig(1), ssl);
}

// The local cluster of the run script lists its plain and its TLS listener
// in one bootstrap list, and a client may try either first. The listener
// that refuses its protocol is one address failing, not the cluster: every
// fresh client opens through the other one. (Whether the wrong one is tried
// before the right one answers is a matter of timing: on a loaded machine
// most runs of this test failed before clients told the two apart.)
TEST_F(ConfigurationRefusals, ClientOpensWhenTheListAlsoNamesTheOtherListener) {
  ZENTO_REQUIRE_SERVICE(plain, "ZENTO_TEST_KAFKA");
  ZENTO_REQUIRE_SERVICE(ssl, "ZENTO_TEST_KAFKA_SSL");
  const std::string topic = kafkatest::UniqueTopic("mixed");
  kafkatest::CreateTopic(plain, topic, 1);
  for (int enabletls : {1, 0}) {
    for (const std::vector<std::string>& list :
         {std::vector<std::string>{plain, ssl}, std::vector<std::string>{ssl, plain}}) {
      algoutils::UpdateSettings([&](algoutils::Settings& s) {
        s.ONPREM = "1";
        kafkatest::UseTestCertificates(s);
        s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = list[0] + "," + list[1];
      });
      const std::string where = "enabletls=" + std::to_string(enabletls) + " " + list[0] + "," + list[1];
      for (int i = 0; i < 4; ++i) {
        ClientCache own({});
        auto admin = ClusterAdmin::Open(list, *getkafkasaslconfig(enabletls), std::chrono::seconds(30), own);
        ASSERT_TRUE(admin.ok()) << where << " administrator " << i << ": " << admin.error().text;
        EXPECT_TRUE(admin.value()->DescribeTopics({topic}).ok()) << where;
        auto producer = InitKafkaEventClient(list, getkafkasaslconfig(enabletls), 0);
        ASSERT_TRUE(producer.ok()) << where << " producer " << i << ": " << producer.error().text;
        EXPECT_FALSE(Startproducerfast(producer.value(), topic, "{\"a\":1}", "k").error) << where;
      }
    }
  }
}

}  // namespace
}  // namespace kafkaproducer
