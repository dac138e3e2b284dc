// Start-up: the listen address rules, the configuration backup, the command
// line, and the whole process started as a user would start it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "algoutils/clock.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "zento/startup/cmdline.h"
#include "zento/startup/listenaddr.h"
#include "zento/startup/startup.h"
#include "zento/startup/startup_files.h"
#include "support/http.h"
#include "support/logcapture.h"
#include "support/process.h"
#include "servicefixture.h"
#include "support/services.h"
#include "support/workdir.h"

namespace {
using namespace zento;
using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Checks the start-up code at two levels. The first tests call its functions directly in a fresh
// working folder with both listen variables unset: choosing an address, probing ports, reading
// settings and arguments, backing up the configuration. The later ones run the built binary with a
// written "zento.env" and judge it by exit status, output, HTTP answers and the files it leaves.
// FreeRun picks the port for the process tests and TakenPort occupies one where a conflict is
// wanted. The real processes need the test broker, while the direct calls do without it.
class StartupTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    // The variables are cleared after the base set-up. checkenvipport asks the process environment
    // before the file, so a value inherited from the shell would hide what a test writes to
    // "zento.env".
    WorkdirTest::SetUp();
    ::unsetenv("ZENTO_IP");
    ::unsetenv("ZENTO_PORT");
  }
};

// A listener that keeps a port taken while it lives.
class TakenPort {
 public:
  // Nothing is thrown on failure: a failed socket, bind or listen only leaves ok_ false, so a test
  // has to check ok() before it relies on the port being taken.
  explicit TakenPort(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Bound to every interface, so a probe collides with it whether it tries loopback or the
    // wildcard address.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
  }
  // The port is given back here, so the object must stay in scope for as long as the conflict is
  // needed.
  ~TakenPort() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_;
};

// A run of ports nobody listens on, found by asking the system; taken below
// the kernel's range for outgoing connections (32768 and up by default),
// where a parallel test's connection can take or leave a port between two
// checks.
int FreeRun(int length) {
  for (int i = 0; i < 540; ++i) {
    // The process id sets the start, so tests running in parallel begin at different places. With
    // pid 1234 the offset is 234 * 20 = 4680, giving 16680 first and 16717 next. The largest step
    // is 539 * 37 = 19943, below 20000, so no base is tried twice, and the bases stay within 12000
    // to 31999.
    const int base = 12000 + ((::getpid() % 1000) * 20 + i * 37) % 20000;
    bool all = true;
    // A free single port comes back as its own number and a taken one as -1, so the comparison
    // covers both. The scan of a run stops at its first taken port. The ports are only probed, not
    // reserved.
    for (int p = base; p < base + length && all; ++p) all = isportfree(std::to_string(p)) == p;
    if (all) return base;
  }
  // No run was found; callers check for a result above 0 before using it.
  return -1;
}

// One row of the address table: the inputs and the choice expected from them. A want written with
// two values leaves `asked` empty, which means that no port was refused.
struct ListenCase {
  const char* name;
  ListenInputs in;
  ListenChoice want;
};

TEST_F(StartupTest, ListenAddressTable) {
  auto free_port = [] { return std::pair<std::string, int>{"192.168.1.9", 41000}; };
  // isportfree stand-in: "9000:9010" -> 9001, "9100" -> 9100, "x"/"busy" -> -1.
  auto port_free = [](std::string_view p) {
    if (p == "9000:9010") return 9001;
    if (p == "9100") return 9100;
    return -1;
  };
  using Env = std::array<std::string, 3>;
  const ListenCase cases[] = {
      {"no arguments", {"", 8000, false, "", "", std::nullopt}, {"192.168.1.9", 41000}},
      {"kubernetes, no host", {"", 8000, false, "", "1", std::nullopt}, {"192.168.1.9", 41000}},
      {"explicit host keeps 8000", {"10.0.0.1", 8000, false, "", "", std::nullopt}, {"10.0.0.1", 8000}},
      {"host and port", {"10.0.0.1", 9100, true, "9100", "", std::nullopt}, {"10.0.0.1", 9100}},
      {"help x", {"help", 0, true, "x", "", std::nullopt}, {"help", -1, "x"}},
      {"localhost on the command line", {"localhost", 9100, true, "9100", "", std::nullopt}, {"192.168.1.9", 41000}},
      {"star with a free port", {"*", 9100, true, "9100", "", std::nullopt}, {"192.168.1.9", 9100}},
      {"star with a taken port", {"*", 0, true, "busy", "", std::nullopt}, {"192.168.1.9", 41000}},
      {"ZENTO_IP and a range", {"", 8000, false, "", "", Env{"prog", "10.0.0.5", "9000:9010"}}, {"10.0.0.5", 9001}},
      {"ZENTO_IP and a full range", {"", 8000, false, "", "", Env{"prog", "10.0.0.5", "busy"}}, {"10.0.0.5", -1, "busy"}},
      {"ZENTO_IP alone", {"", 8000, false, "", "", Env{"prog", "10.0.0.5", "*"}}, {"10.0.0.5", 41000}},
      {"ZENTO_PORT alone, free", {"", 8000, false, "", "", Env{"prog", "*", "9100"}}, {"192.168.1.9", 9100}},
      {"ZENTO_PORT alone, taken", {"", 8000, false, "", "", Env{"prog", "*", "busy"}}, {"192.168.1.9", 41000}},
      {"ZENTO_IP localhost", {"10.0.0.1", 9100, true, "9100", "", Env{"prog", "localhost", "9100"}}, {"192.168.1.9", 41000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListenChoice got = ChooseListenAddress(c.in, free_port, port_free);
    EXPECT_EQ(got.host, c.want.host);
    EXPECT_EQ(got.port, c.want.port);
    // `asked` is compared in every row, so a row that succeeds also proves that no refusal text is
    // left behind.
    EXPECT_EQ(got.asked, c.want.asked);
  }
}

TEST_F(StartupTest, ListenRefusalNamesTheCause) {
  // The cause follows the form of the requested text: a valid single port or range is reported as
  // taken, anything else as malformed. 70000 belongs to the second group because it is above
  // 65535, and "1:2:3" because a range has exactly two ends.
  const std::pair<const char*, const char*> cases[] = {
      {"8000", "listen tcp h:8000: the port is taken (another program listens on it); choose another port"},
      {"9000:9010", "listen tcp h:9000:9010: every port of the range is taken; choose another range"},
      {"x", "listen tcp h:x: not a port (a whole number up to 65535) or a port range (first:last)"},
      {"70000", "listen tcp h:70000: not a port (a whole number up to 65535) or a port range (first:last)"},
      {"1:2:3", "listen tcp h:1:2:3: not a port (a whole number up to 65535) or a port range (first:last)"},
  };
  for (const auto& [asked, text] : cases) EXPECT_EQ(ListenRefusal("h", asked), text);
}

TEST_F(StartupTest, PortFinderOverRealSockets) {
  int base = FreeRun(3);
  ASSERT_GT(base, 0);
  // Both ends belong to the range, so three ports are asked for: base, base + 1 and base + 2.
  const std::string range = std::to_string(base) + ":" + std::to_string(base + 2);
  EXPECT_EQ(isportfree(range), base);
  EXPECT_EQ(isportfree(std::to_string(base)), base);
  {
    TakenPort t0(base);
    ASSERT_TRUE(t0.ok());
    // With the first port held, the range moves on to the next one, while the single port has no
    // alternative and gives -1.
    EXPECT_EQ(isportfree(range), base + 1);
    EXPECT_EQ(isportfree(std::to_string(base)), -1);
    // t0 is still alive here, so these two complete the range and nothing is left to find.
    TakenPort t1(base + 1), t2(base + 2);
    ASSERT_TRUE(t1.ok() && t2.ok());
    EXPECT_EQ(isportfree(range), -1);
  }
  // Malformed text gives the same -1 as a taken port; telling the two apart is left to
  // ListenRefusal.
  EXPECT_EQ(isportfree("x"), -1);
  EXPECT_EQ(isportfree("1:2:3"), -1);
  EXPECT_EQ(isportfree("70000"), -1);
  auto [host, port] = GetFreePort();
  EXPECT_GT(port, 0);
}

TEST_F(StartupTest, EnvironmentListenSettings) {
  // Neither the environment nor a file supplies a value yet, so there is no triple at all rather
  // than one filled with "*".
  EXPECT_FALSE(checkenvipport().has_value());
  WriteFile("zento.env", "ZENTO_IP=10.0.0.5\nZENTO_PORT=9000:9010\n");
  auto both = checkenvipport();
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)[1], "10.0.0.5");
  EXPECT_EQ((*both)[2], "9000:9010");
  // The process environment is asked first; the file is not read then.
  ::setenv("ZENTO_PORT", "9100", 1);
  auto port_only = checkenvipport();
  ASSERT_TRUE(port_only);
  EXPECT_EQ((*port_only)[1], "*");
  EXPECT_EQ((*port_only)[2], "9100");
  ::unsetenv("ZENTO_PORT");
}

TEST_F(StartupTest, EnvBackupAndRestore) {
  copyzentoenv();  // no file: nothing happens
  EXPECT_FALSE(std::filesystem::exists("zento.env.bak"));
  WriteFile("zento.env", "KAFKA_CONNECT_BOOTSTRAP_SERVERS=k:9092\n");
  // The direction of the copy depends on the content: a file with text is saved to the backup, an
  // empty one is filled from it, as the next call shows.
  copyzentoenv();
  EXPECT_EQ(ReadFile("zento.env.bak"), "KAFKA_CONNECT_BOOTSTRAP_SERVERS=k:9092\n");
  // The configuration can hold secrets, so the backup must be readable by its owner only.
  EXPECT_EQ(FileMode("zento.env.bak"), 0600u);
  WriteFile("zento.env", "");
  copyzentoenv();
  EXPECT_EQ(ReadFile("zento.env"), "KAFKA_CONNECT_BOOTSTRAP_SERVERS=k:9092\n");
  // An empty file and no backup: stays empty, nothing is lost.
  std::filesystem::remove("zento.env.bak");
  WriteFile("zento.env", "");
  copyzentoenv();
  EXPECT_EQ(ReadFile("zento.env"), "");
}

TEST_F(StartupTest, AddressFile) {
  writeoutport("10.0.0.5", 9001);
  EXPECT_EQ(ReadFile("zento.txt"), "10.0.0.5,9001");
  EXPECT_EQ(FileMode("zento.txt"), 0644u);
  // A reader of the old file keeps it whole: the file is replaced by rename.
  std::ifstream reader("zento.txt");
  writeoutport("0.0.0.0", 8000);
  // The stream was opened before the second write but is read only now. Had the file been
  // rewritten in place, the new address would show up here; the rename leaves the open stream on
  // the old content.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "10.0.0.5,9001");
  EXPECT_EQ(ReadFile("zento.txt"), "0.0.0.0,8000");
}

TEST_F(StartupTest, CommandLineForms) {
  EXPECT_EQ(ReadCommandLine({"help"}).mode, CommandLine::Mode::kHelp);
  EXPECT_EQ(ReadCommandLine({"maketokens"}).mode, CommandLine::Mode::kMakeTokens);
  // A single word that is not a known command is not taken as a host: the host stays empty and the
  // port at its default of 8000.
  auto one = ReadCommandLine({"other"});
  EXPECT_EQ(one.mode, CommandLine::Mode::kRun);
  EXPECT_EQ(one.host, "");
  EXPECT_EQ(one.port, 8000);
  // With two or more words the first is the host, even if it reads "help". "x" is no number, so
  // the port becomes 0, and port_arg records that one was given, which is what the "help x" row of
  // the address table starts from.
  auto two = ReadCommandLine({"help", "x", "ignored"});
  EXPECT_EQ(two.mode, CommandLine::Mode::kRun);
  EXPECT_EQ(two.host, "help");
  EXPECT_EQ(two.port, 0);
  EXPECT_TRUE(two.port_arg);
  auto https = ParseHttpsOptions({"-addr", ":9443", "-certfile=c.pem", "0.0.0.0", "-keyfile", "k"},
                                 HttpsOptions{":1", "dc", "dk"});
  ASSERT_TRUE(https.ok());
  EXPECT_EQ(https->addr, ":9443");
  EXPECT_EQ(https->certfile, "c.pem");
  EXPECT_EQ(https->keyfile, "dk");  // parsing stopped at the first non-option
  // An unknown option and an option without its value are both errors; neither falls back to the
  // defaults.
  EXPECT_FALSE(ParseHttpsOptions({"-bogus"}, {}).ok());
  EXPECT_FALSE(ParseHttpsOptions({"-addr"}, {}).ok());
}

TEST_F(StartupTest, HelpEndsWith255) {
  EXPECT_EQ(RunService("zento", {"help"}), 255);
}

// A start that cannot serve (no zento.env, or no cluster in it) waits its 15
// seconds and fails: a status 0 would tell scripts and service managers that
// it ended as asked.
TEST_F(StartupTest, NoBootstrapServersWaitsAndFails) {
  const struct {
    const char* name;
    const char* env_file;  // nullptr: none
  } cases[] = {{"no zento.env", nullptr}, {"zento.env without a cluster", "KAFKA_ROOT=/tmp\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rounds share one working folder, so the file is removed first to make each case start
    // from its own state.
    std::filesystem::remove("zento.env");
    if (c.env_file) WriteFile("zento.env", c.env_file);
    std::vector<std::chrono::milliseconds> slept;
    auto& clock = algoutils::SystemClock();
    auto saved = clock.sleep;
    // The sleep is recorded instead of carried out, so the test sees the 15 seconds without
    // waiting for them.
    clock.sleep = [&](std::chrono::milliseconds d) { slept.push_back(d); };
    testsupport::LogCapture cap;
    EXPECT_EQ(RunService("zento", {}), 1);
    // Restored before the first ASSERT, which would leave the function on failure: the clock
    // outlives this test, and the replacement refers to the local `slept`.
    clock.sleep = saved;
    ASSERT_EQ(slept.size(), 1u);
    EXPECT_EQ(slept[0], std::chrono::seconds(15));
    EXPECT_TRUE(cap.Contains("QUILD-VERSION 5.6.19"));
    EXPECT_TRUE(cap.Contains("WARN [main Make sure ZENTO.ENV file exists and not missing KAFKA_CONNECT_BOOTSTRAP_SERVERS. Exiting in 15 seconds..."));
    EXPECT_TRUE(std::filesystem::is_directory("zentologs"));
  }
}

// The service as a process: started the way the run script starts it, on the
// test broker.
class ProcessTest : public StartupTest {};
using servicetest::HighWatermark;
using testsupport::ServiceProcess;

// The first answer of a service that is still starting (up to 30 s).
std::optional<testsupport::HttpAnswer> WaitForAnswer(testsupport::HttpClient& client,
                                                     const std::string& path) {
  auto res = client.Get(path);
  // An empty result counts as not listening yet and is tried again; any answer ends the loop,
  // whatever its status. The pauses add up to 600 * 50 ms = 30 s, and the time spent in the
  // requests comes on top.
  for (int i = 0; i < 600 && !res; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res = client.Get(path);
  }
  return res;
}

TEST_F(ProcessTest, HelpAndBadListenPortEndTheProcess) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ServiceProcess help(ZENTO_BINARY);
  help.Start({"help"});
  EXPECT_EQ(help.Wait(), 255);
  // "help x": a listen host and a port that is not free (-1): exit status 1.
  WriteFile("zento.env", "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + broker + "\nONPREM=1\n");
  ServiceProcess bad(ZENTO_BINARY);
  bad.Start({"help", "x"});
  EXPECT_EQ(bad.Wait(), 1);
  EXPECT_NE(bad.Output().find("listen tcp help:x: not a port"), std::string::npos) << bad.Output();
  // A port another program holds: the process says so, before it touches
  // the cluster (its log-stream topic is not made), without the line that
  // says it is up, and writes no address file (Start removed the old one).
  int port = FreeRun(1);
  ASSERT_GT(port, 0);
  // Held until the end of the test, so the port is still taken when the child process tries to
  // listen on it.
  TakenPort taken(port);
  ASSERT_TRUE(taken.ok());
  // The process id and port keep the name apart from those of other runs; a topic left by one of
  // them would make the check below fail.
  const std::string logtopic = "zento-logs-busy-" + std::to_string(::getpid()) + "-" + std::to_string(port);
  WriteFile("zento.env", "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + broker + "\nONPREM=1\nLOGSTREAMTOPIC=" + logtopic +
                             "\nLOGSTREAMTOPICREPLICATIONFACTOR=1\n");
  ServiceProcess busy(ZENTO_BINARY);
  busy.Start({"127.0.0.1", std::to_string(port)});
  EXPECT_EQ(busy.Wait(), 1);
  EXPECT_NE(busy.Output().find("listen tcp 127.0.0.1:" + std::to_string(port) + ": the port is taken"),
            std::string::npos)
      << busy.Output();
  EXPECT_EQ(busy.Output().find("connection is used"), std::string::npos) << busy.Output();
  EXPECT_FALSE(std::filesystem::exists("zento.txt"));
  // The broker itself is asked, since the output alone could not prove that the topic was not
  // made.
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *testsupport::PlainConfig());
  ASSERT_TRUE(admin.ok()) << admin.error().text;
  auto described = (*admin)->DescribeTopics({logtopic});
  ASSERT_TRUE(described.ok()) << described.error().text;
  // A missing topic may be described with an error or with no partitions; either counts as not
  // made.
  for (const auto& d : *described) EXPECT_TRUE(d.error || d.partitions == 0) << d.name << " was made";
}

TEST_F(ProcessTest, MakeTokensConnectsAndServes) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  int port = FreeRun(1);
  ASSERT_GT(port, 0);
  const std::string logtopic = "zento-logs-" + std::to_string(::getpid()) + "-" + std::to_string(port);
  WriteFile("zento.env", "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + broker +
                             "\nONPREM=1\nZENTO_IP=127.0.0.1\nZENTO_PORT=" + std::to_string(port) +
                             "\nLOGSTREAMTOPIC=" + logtopic +
                             "\nLOGSTREAMTOPICREPLICATIONFACTOR=1\n");
  ServiceProcess child(ZENTO_BINARY);
  child.Start({"maketokens"});
  testsupport::HttpClient client("127.0.0.1", port);
  auto res = WaitForAnswer(client, "/areyoubusy");
  ASSERT_TRUE(res);
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows
  // "Linux," is left open.
  EXPECT_EQ(res->body.rfind("zento,no,127.0.0.1," + std::to_string(port) + ",Linux,", 0), 0u) << res->body;
  EXPECT_EQ(ReadFile("zento.txt"), "127.0.0.1," + std::to_string(port));
  std::string admin = ReadFile("admin.tok");
  EXPECT_EQ(admin.size(), 60u);
  EXPECT_EQ(ReadFile("user.tok").size(), 60u);
  EXPECT_EQ(FileMode("admin.tok"), 0600u);
  // Uses the token just read from the file, which proves that the running service accepts the
  // tokens it wrote.
  auto stats = client.Get("/zentostats?zentotoken=" + admin);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->body.find("wrong token"), std::string::npos);
  // Start-up created the log-stream topic and sent its status record there.
  int64_t records = 0;
  // HighWatermark gives -1 when the offset cannot be had and 0 for an empty topic, so "below 1"
  // covers both and polling goes on until the first record.
  for (int i = 0; i < 100 && records < 1; ++i) {
    records = HighWatermark(broker, logtopic);
    if (records < 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // At least one, not exactly one, because the service goes on running and may log more.
  EXPECT_GE(records, 1);
}

// A listen host shorter than four characters falls back to every interface,
// and the address file names the host actually served on.
TEST_F(ProcessTest, ShortHostServesEveryInterfaceAndTheAddressFileSaysSo) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  int port = FreeRun(1);
  ASSERT_GT(port, 0);
  WriteFile("zento.env", "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + broker + "\nONPREM=1\n");
  ServiceProcess child(ZENTO_BINARY);
  child.Start({"::", std::to_string(port)});
  testsupport::HttpClient client("127.0.0.1", port);
  auto res = WaitForAnswer(client, "/areyoubusy");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.rfind("zento,no,::," + std::to_string(port) + ",", 0), 0u) << res->body;
  EXPECT_EQ(ReadFile("zento.txt"), "0.0.0.0," + std::to_string(port));
}

// A TLS handshake limited to the given highest version; true when it succeeds.
bool HandshakeWithAtMost(int port, int max_version) {
  // A refused connection gives false just like a refused handshake, so a false result says
  // something about the TLS version only if another handshake on the same port has succeeded.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Only the upper limit is set. The client context does not verify the peer by default, so the
  // server's certificate does not affect the result.
  SSL_CTX_set_max_proto_version(ctx, max_version);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  bool ok = SSL_connect(ssl) == 1;
  // SSL_set_fd does not pass ownership of the socket, so freeing the SSL object leaves it open and
  // it is closed separately.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return ok;
}

TEST_F(ProcessTest, CertificatesSwitchToHttpsAndMoveIntoTheVault) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ZENTO_REQUIRE_SERVICE(cert, "ZENTO_TEST_KAFKA_CLIENT_CERT");
  ZENTO_REQUIRE_SERVICE(key, "ZENTO_TEST_KAFKA_CLIENT_KEY");
  ZENTO_REQUIRE_SERVICE(ca, "ZENTO_TEST_KAFKA_CA");
  int port = FreeRun(1);
  ASSERT_GT(port, 0);
  WriteFile("zento.env", "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + broker +
                             "\nONPREM=1\nZENTO_IP=127.0.0.1\nZENTO_PORT=" + std::to_string(port) +
                             "\nSSL_CLIENT_CERT_FILE=" + cert + "\nSSL_CLIENT_KEY_FILE=" + key +
                             "\nSSL_SERVER_CERT_FILE=" + ca + "\n");
  // The second round starts on the files the first one left. Its settings are already masked, so
  // HTTPS can come up again only if the service gets the real paths back from its own store.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first start: clear values" : "second start: masked values");
    ServiceProcess child(ZENTO_BINARY);
    child.Start({});
    testsupport::HttpClient client("127.0.0.1", port, true);
    auto res = WaitForAnswer(client, "/areyoubusy");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.rfind("zento,no,127.0.0.1,", 0), 0u) << res->body;
    // Must succeed before the next check means anything: it shows that the port speaks TLS, so the
    // failure with 1.2 as the highest version is a refusal of that version.
    EXPECT_TRUE(HandshakeWithAtMost(port, TLS1_3_VERSION));
    EXPECT_FALSE(HandshakeWithAtMost(port, TLS1_2_VERSION));
    // The file and its backup show masks; the store keeps no clear path.
    for (const char* file : {"zento.env", "zento.env.bak"}) {
      std::string text = ReadFile(file);
      EXPECT_NE(text.find("SSL_CLIENT_KEY_FILE=********************"), std::string::npos) << file;
      // `key` is the path of the key file, not its content; the path itself must be gone from both
      // files.
      EXPECT_EQ(text.find(key), std::string::npos) << file;
    }
    EXPECT_EQ(ReadFile("zento.db").find(key), std::string::npos);
    EXPECT_EQ(FileMode("zento.key"), 0600u);
  }
}

}  // namespace
