#include "zento/startup/startup.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "algoutils/clock.h"
#include "algoutils/envfile.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/mallocarenas.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/clientconfig.h"
#include "zento/startup/cmdline.h"
#include "algoutils/numtext.h"
#include "algoutils/result.h"
#include "zento/counterstore.h"
#include "zento/http/server.h"
#include "zento/startup/listenaddr.h"
#include "zento/processinfo.h"
#include "zento/startup/frontsettings.h"
#include "zento/startup/routes.h"
#include "zento/startup/shutdown.h"
#include "zento/startup/startup_files.h"
#include "zento/startup/startup_hooks.h"

namespace zento {
namespace log = algoutils::log;
using algoutils::EnvFileVariable;

namespace {

int IntOr(const std::string& text, int fallback) {
  auto n = algoutils::ParseWholeNumber(text);
  return n.ok() && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int>(*n) : fallback;
}

std::string Or(std::string value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// The standard error logger's prefix: "2006/01/02 15:04:05 ".
void PrintFatal(const std::string& text) {
  time_t now = std::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::fprintf(stderr, "%s%s\n", stamp, text.c_str());
}

}  // namespace

void getcreds(algoutils::Settings& s) {
  log::InfoAlways("getcreds Getting credentials");
  bool any_masked = false;
  auto secret = [&](const char* key) {
    std::string value = EnvFileVariable(key);
    if (value.empty()) return value;
    bool masked = false;
    std::string kept = startup::VaultCredential(key, value, &masked);
    any_masked = any_masked || masked;
    return kept;
  };
  s.SSL_CLIENT_CERT_FILE = secret("SSL_CLIENT_CERT_FILE");
  s.SSL_CLIENT_KEY_FILE = secret("SSL_CLIENT_KEY_FILE");
  s.SSL_SERVER_CERT_FILE = secret("SSL_SERVER_CERT_FILE");
  s.CLOUD_USERNAME = secret("CLOUD_USERNAME");
  s.CLOUD_PASSWORD = secret("CLOUD_PASSWORD");
  s.MYSQLHOSTNAME = EnvFileVariable("MYSQLHOSTNAME");
  s.MYSQLDRIVERNAME = EnvFileVariable("MYSQLDRIVERNAME");
  s.MYSQLDB = EnvFileVariable("MYSQLDB");
  s.MYSQLUSER = EnvFileVariable("MYSQLUSER");
  s.MYSQLPASS = secret("MYSQLPASS");
  s.MYSQLMAXLIFETIMEMINUTES = EnvFileVariable("MYSQLMAXLIFETIMEMINUTES");
  s.MYSQLMAXCONN = EnvFileVariable("MYSQLMAXCONN");
  s.MYSQLMAXIDLE = EnvFileVariable("MYSQLMAXIDLE");
  s.SMTP_USERNAME = secret("SMTP_USERNAME");
  s.SMTP_PASSWORD = secret("SMTP_PASSWORD");
  std::string service_username = secret("SERVICE_USERNAME");
  s.MAXPERCMESSAGES = EnvFileVariable("MAXPERCMESSAGES");
  std::string service_password = secret("SERVICE_PASSWORD");
  startup::SetDeliveryCredentials(s.SMTP_USERNAME, s.SMTP_PASSWORD, service_username,
                                  service_password);
  // No copy made by start-up may keep a credential in clear.
  if (any_masked) copyzentoenv();
}

void dohelpfile() {
  std::string text =
      "ZENTO - an HTTP service between client programs and Apache Kafka clusters\n\n"
      "Usage: zento [help | maketokens | <listen host> <listen port or first:last>]\n"
      "  help         print this screen\n"
      "  maketokens   write new admin.tok and user.tok, then start\n"
      "Settings are read from the environment and from zento.env in the working folder;\n"
      "KAFKA_CONNECT_BOOTSTRAP_SERVERS is required.\n\n"
      "Every route takes its parameters in the query string or a form body and the\n"
      "access token in zentotoken (admin.tok or user.tok). Routes:\n";
  for (const char* line : {
           "  /areyoubusy                      busy status, host, port and program",
           "  /listtopics /deletetopics /activatetopic /deactivatetopic /createtopics",
           "  /modifytopicdetails /modifyconsumerdetails /activategroup /deactivategroup",
           "  /subscribeconsumer /unsubscribeconsumer /batchconsumeractivate",
           "  /batchproduceractivate /zentostats    registry administration (admin)",
           "  /producetotopic /producetotopicbulk /producetotopicstream /createjointopicstreams",
           "  /consumefromtopic /consumefromtopicbatch /consumefromstreamtopic",
           "  /createconsumergroup /consumergroupconsumefromtopic /writestreamtobrokers",
           "  /preprocessproducetotopicstream /preprocessbatch /preprocesscustomjson",
           "  /streamquery /streamquerybatch /streamcorr /streamcluster",
           "  /createtrainingdata /zentovruxtraining /zentovruxtrainingbatch",
           "  /zentovruxpredict /zentovruxpredictbatch /zentovruxpredictprocess",
           "  /zentovruxoptimize /zentovruxoptimizebatch /zentoanomalytrain",
           "  /zentoanomalytrainbatch /zentoanomalypredict /zentoanomalypredictbatch",
           "  /zentoquildoptimize /getquildalgos",
           "  /nlpsearchanomaly /preprocessrtms /chatgptstream",
           "  /zentoalerts /consendemail /conautodisable /conservicenow /conegress",
           "  /prosendemail /proautodisable /proservicenow /proingress",
       }) {
    text += line;
    text += '\n';
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

namespace {

// What the steps of start-up hand on to later ones.
struct StartupPlan {
  FrontSettings front;
  int polling_alerts = 0;
  std::string usehttp;
  int log_partitions = 1;
  int log_replication = 3;
  ListenChoice listen;
  bool connected = false;
};

// Before step 1: the process itself. A client that goes away must not end it
// with SIGPIPE. Under an address-space limit every thread's own glibc malloc
// arena (64 MB of address space each) would use it up; a few shared arenas
// leave it to the work (jemalloc keeps one arena anyway).
void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  struct rlimit address_space {};
  if (!algoutils::UsesJemalloc() && ::getrlimit(RLIMIT_AS, &address_space) == 0 &&
      address_space.rlim_cur != RLIM_INFINITY) {
    ::mallopt(M_ARENA_MAX, 2);
  }
}

// Steps 1-4: the version, the backup of "zento.env" and the training folders.
void PrepareWorkingFolder(algoutils::Settings& s, StartupPlan& plan) {
  s.MAINPRODUCTVERSION = "5.6.19";
  copyzentoenv();
  testdocker();
  plan.polling_alerts = IntOr(EnvFileVariable("POLLING_ALERTS"), 0);
}

// Step 5 for "maketokens": new token files; false when one cannot be written.
bool MakeTokens() {
  log::Plain("Generating Tokens..wait");
  for (const char* kind : {"admin", "user"}) {
    auto token = gentoken::GenerateRandomString(60, kind);
    if (!token.ok()) {
      log::Plain(token.error().text);
      return false;
    }
  }
  return true;
}

// Step 6.
void MakeLogFolder() {
  if (::mkdir("zentologs", 0755) != 0) {
    log::Warn(std::string("main making directory mkdir zentologs: ") + std::strerror(errno));
  }
}

// Step 7: false (after the 15-second wait) when no cluster is configured:
// the start failed, and the process ends with status 1, so that scripts and
// service managers see it.
bool ReadClusterAddress(algoutils::Settings& s) {
  s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = EnvFileVariable("KAFKA_CONNECT_BOOTSTRAP_SERVERS");
  s.KAFKA_ROOT = EnvFileVariable("KAFKA_ROOT");
  if (!s.KAFKA_CONNECT_BOOTSTRAP_SERVERS.empty()) return true;
  log::Plain("QUILD-VERSION " + s.MAINPRODUCTVERSION);
  log::Warn(
      "main Make sure ZENTO.ENV file exists and not missing KAFKA_CONNECT_BOOTSTRAP_SERVERS. "
      "Exiting in 15 seconds... Contact your ZENTO administrator if you need help with the "
      "settings.");
  algoutils::SleepFor(std::chrono::seconds(15));
  return false;
}

// Step 8.
void ReadKafkaSettings(algoutils::Settings& s) {
  s.ONPREM = EnvFileVariable("ONPREM");
  s.MINFORECASTACCURACY = Or(EnvFileVariable("MINFORECASTACCURACY"), "0");
  s.COMPRESSIONTYPE = kafkaproducer::NormalisedCompression(EnvFileVariable("COMPRESSIONTYPE"));
  s.MAXOPENREQUESTS = EnvFileVariable("MAXOPENREQUESTS");
  s.SASLMECHANISM = Or(EnvFileVariable("SASLMECHANISM"), "PLAIN");
  s.BATCHTHREADS = Or(EnvFileVariable("BATCHTHREADS"), "1");
  s.LOGSENDTOEMAILS = EnvFileVariable("LOGSENDTOEMAILS");
  s.LOGSENDTOEMAILSSUBJECT = EnvFileVariable("LOGSENDTOEMAILSSUBJECT");
  s.LOGSENDTOEMAILFOOTER = EnvFileVariable("LOGSENDTOEMAILFOOTER");
  s.COMPANYNAME = EnvFileVariable("COMPANYNAME");
}

// With step 8: the front's caps, limits and time-outs, and the background
// executor's size (before its first task).
void ReadFrontLimits(StartupPlan& plan) {
  plan.front = ReadFrontSettings([](const char* key) { return EnvFileVariable(key); });
  algoutils::ConfigureBackground(plan.front.background_workers, plan.front.background_queue);
  // Kept clients are looked at at least as often as they may idle, so an
  // idle service closes them (and the trim loop hands their memory back)
  // about that long after its last request.
  kafkaproducer::ClientCache::Limits clients;
  clients.idle_time = plan.front.kafka_client_idle;
  clients.sweep_every = std::min(clients.sweep_every, clients.idle_time);
  kafkaproducer::SetSharedClientLimits(clients);
}

// With step 25: memory freed after a burst stays with the allocator until
// more is allocated; handing it back now and then returns an idle service to
// its idle size.
void StartMemoryTrim() {
  algoutils::StartLoop([] {
    for (;;) {
      algoutils::SleepFor(std::chrono::seconds(10));
      algoutils::TrimMemory();
    }
  });
}

// Step 11.
void ReportCertificatesAndCluster(const algoutils::Settings& s) {
  if (!s.SSL_CLIENT_CERT_FILE.empty()) log::InfoAlways("main Client Certificate found");
  if (!s.SSL_CLIENT_KEY_FILE.empty()) log::InfoAlways("main Client Key found");
  if (!s.SSL_SERVER_CERT_FILE.empty()) log::InfoAlways("main Server Certificate found");
  log::InfoAlways("main KAFKA_ROOT " + s.KAFKA_ROOT);
  log::InfoAlways("main KAFKA_CONNECT_BOOTSTRAP_SERVERS " + s.KAFKA_CONNECT_BOOTSTRAP_SERVERS);
}

// Step 13.
void ReadStreamSettings(algoutils::Settings& s, StartupPlan& plan) {
  s.DATARETENTIONINMINUTES = EnvFileVariable("DATARETENTIONINMINUTES");
  plan.usehttp = EnvFileVariable("USEHTTP");
  s.LOGSTREAMTOPIC = EnvFileVariable("LOGSTREAMTOPIC");
  plan.log_partitions = IntOr(EnvFileVariable("LOGSTREAMTOPICPARTITIONS"), 1);
  plan.log_replication = IntOr(EnvFileVariable("LOGSTREAMTOPICREPLICATIONFACTOR"), 3);
  s.WRITELASTCOMMIT = EnvFileVariable("WRITELASTCOMMIT");
  s.NOWINDOWOVERLAP = EnvFileVariable("NOWINDOWOVERLAP");
  s.enabletls = s.ONPREM.empty() || s.ONPREM == "0";
  if (s.NOWINDOWOVERLAP == "1" && s.WRITELASTCOMMIT == "0") {
    log::Warn(
        "main You have chosen to SET NOWINDOWOVERLAP=1, for this to work you also need to SET  "
        "WRITELASTCOMMIT = 1");
  }
}

// Step 14.
void ChooseListen(algoutils::Settings& s, const CommandLine& cl, StartupPlan& plan) {
  s.KUBERNETES = EnvFileVariable("KUBERNETES");
  ListenInputs in{cl.host, cl.port, cl.port_arg, cl.port_text, s.KUBERNETES, checkenvipport()};
  plan.listen = ChooseListenAddress(in);
}

// Steps 15-17: the log-stream topic and the shared producers.
void ConnectToKafka(const algoutils::Settings& s, StartupPlan& plan) {
  if (!s.LOGSTREAMTOPIC.empty()) {
    startup::CreateLogStreamTopic(s.LOGSTREAMTOPIC, s.enabletls, plan.log_partitions,
                                  plan.log_replication);
  }
  plan.connected = startup::OpenStartupProducers(s.enabletls);
  if (!plan.connected) {
    std::string line = log::Error("ZENTO Cannot connect to Kafka cluster administrator");
    if (!s.LOGSTREAMTOPIC.empty()) startup::MailLogRecord(algoutils::BuildLogRecord(line));
  }
}

// Step 18.
void ClearDebugLog() {
  if (::unlink(algoutils::log::kDebugLogFile) != 0) {
    log::Warn(
        "main Cannot delete file: ./zentologs/zentologs.txt.  Check if you have delete "
        "permissions.");
  }
}

// Steps 19-20: request limits, debug level, row caps and mail settings.
void ReadServiceSettings(algoutils::Settings& s) {
  std::string maxurl = EnvFileVariable("MAXURLQUERYSTRINGBYTES");
  s.MAXURLQUERYSTRINGBYTESNUM = maxurl.empty() ? 20000 : IntOr(maxurl, 0);
  s.WRITETOZENTODB = EnvFileVariable("WRITETOZENTODB");
  s.ZENTODEBUG = EnvFileVariable("ZENTODEBUG");
  log::SetDebugLevel(s.ZENTODEBUG);
  // What each client, and all clients together, may print a minute.
  log::ClientLogLimits log_limits;
  if (const int per_client = IntOr(EnvFileVariable("LOGCLIENTBYTESPERMINUTE"), 0); per_client > 0) {
    log_limits.per_client = static_cast<uint64_t>(per_client);
  }
  if (const int total = IntOr(EnvFileVariable("LOGBYTESPERMINUTE"), 0); total > 0) {
    log_limits.total = static_cast<uint64_t>(total);
    log_limits.kept_for_verified = log_limits.total / 4;
  }
  log::SetClientLogLimits(log_limits);
  s.MAXTRAININGROWS = EnvFileVariable("MAXTRAININGROWS");
  s.MAXPREDICTIONROWS = EnvFileVariable("MAXPREDICTIONROWS");
  s.NUMWINDOWSFORDUPLICATECHECK = EnvFileVariable("NUMWINDOWSFORDUPLICATECHECK");
  s.MAXPREPROCESSMESSAGES = EnvFileVariable("MAXPREPROCESSMESSAGES");
  s.MAXCONSUMEMESSAGES = EnvFileVariable("MAXCONSUMEMESSAGES");
  s.MAILSERVER = EnvFileVariable("MAILSERVER");
  s.MAILPORT = EnvFileVariable("MAILPORT");
  s.FROMADDR = EnvFileVariable("FROMADDR");
  s.SMTP_SSLTLS = EnvFileVariable("SMTP_SSLTLS");
  if (s.ZENTODEBUG == "1") {
    log::InfoAlways(
        "main YOUR DEBUG LEVEL IS ZENTODEBUG=1, LOGS WILL BE WRITTEN TO SCREEN. TO TURN OFF SET "
        "ZENTODEBUG=0");
  } else if (s.ZENTODEBUG == "2") {
    log::InfoAlways(
        "main YOUR DEBUG LEVEL IS ZENTODEBUG=2: LOGS WILL BE WRITTEN TO SCREEN AND DISK IN "
        "./zentologs/zentologs.txt.  TO TURN OFF SET ZENTODEBUG=0");
  }
  if (s.ONPREM == "1") {
    log::InfoAlways(
        "main YOU ARE RUNNING ZENTO IN ON-PREMISE MODE: ONPREM=1. TO TURN OFF SET ONPREM=0");
  }
}

// Step 24: the connection status as a log-stream record, also mailed.
void AnnounceConnection(const algoutils::Settings& s, const StartupPlan& plan) {
  if (s.LOGSTREAMTOPIC.empty()) return;
  std::string status = (plan.connected ? "ZENTO CONNECTED TO KAFKA: HOST="
                                       : "ZENTO NOT CONNECTED TO KAFKA: HOST=") +
                       s.ZENTOHOST + ",port=" + std::to_string(plan.listen.port);
  std::string line = algoutils::log::FormatLine(
      plan.connected ? log::Level::kInfo : log::Level::kError, status, algoutils::SystemClock().now());
  std::string record = algoutils::BuildLogRecord(line);
  std::string topic = s.LOGSTREAMTOPIC;
  algoutils::RunInBackground(
      [topic, record] { algoutils::Writezentocloudlogs(topic, record, algoutils::LogStreamSender()); });
  startup::MailLogRecord(record);
}

// Step 28: HTTPS with the client certificate and key (unless USEHTTP says
// otherwise), else HTTP, and the line that tells which once the service is
// up; the error when an HTTPS option is wrong.
struct ServeOptions {
  http::ServerOptions server;
  std::string up_line;
};

algoutils::Result<ServeOptions> ServerOptionsFor(const algoutils::Settings& s,
                                                 const std::vector<std::string>& args,
                                                 const StartupPlan& plan) {
  ServeOptions serve;
  http::ServerOptions& opts = serve.server;
  bool https = !s.SSL_CLIENT_CERT_FILE.empty() && !s.SSL_CLIENT_KEY_FILE.empty() &&
               (plan.usehttp.empty() || plan.usehttp == "0");
  if (https) {
    auto parsed = ParseHttpsOptions(
        args, HttpsOptions{":" + std::to_string(plan.listen.port), s.SSL_CLIENT_CERT_FILE,
                           s.SSL_CLIENT_KEY_FILE});
    if (!parsed.ok()) return parsed.error();
    serve.up_line =
        "HTTPS secure connection will be used because SSL_CLIENT_CERT_FILE and "
        "SSL_CLIENT_KEY_FILE are not empty in Zento.Env file.  Use HTTPS to connect to ZENTO.";
    opts.https = true;
    opts.cert_file = parsed->certfile;
    opts.key_file = parsed->keyfile;
    size_t colon = parsed->addr.rfind(':');
    opts.host = colon == std::string::npos ? parsed->addr : parsed->addr.substr(0, colon);
    opts.port = colon == std::string::npos ? -1 : IntOr(parsed->addr.substr(colon + 1), -1);
  } else {
    serve.up_line = "HTTP non-secure connection is used. Use HTTP to connect to ZENTO";
    opts.host = s.ZENTOHOST;
    opts.port = plan.listen.port;
  }
  if (opts.host.size() > 2 && opts.host.front() == '[' && opts.host.back() == ']') {
    opts.host = opts.host.substr(1, opts.host.size() - 2);
  }
  return serve;
}

// Step 28, before the service touches Kafka: the listener on the chosen
// address. False (after the fatal line) when it cannot listen: the address
// file, and every cluster, stay as they were.
bool Listen(http::Server& server, ServeOptions& opts, const StartupPlan& plan) {
  opts.server.limits = plan.front.limits;
  if (opts.server.port == -1 && !plan.listen.asked.empty()) {
    PrintFatal(ListenRefusal(opts.server.host.empty() ? "0.0.0.0" : opts.server.host, plan.listen.asked));
    return false;
  }
  auto bound = server.Bind(opts.server);
  if (!bound.ok()) PrintFatal(bound.error().text);
  return bound.ok();
}

// Step 29: the address file of the bound listener (there before the first
// answer), then serving, and once it serves the line that says the service
// is up; a running service ends on SIGTERM or SIGINT with status 0.
int Serve(http::Server& server, const ServeOptions& opts, const algoutils::Settings& s, int port,
          std::chrono::seconds grace) {
  auto watching = WatchStopSignals();
  if (!watching.ok()) log::Error("main " + watching.error().text);
  // The host served on: after the "0.0.0.0" fallback, as ZENTOHOST.
  writeoutport(s.ZENTOHOST, port);
  auto started = server.Start();
  if (!started.ok()) {
    PrintFatal(started.error().text);
    return 1;
  }
  log::InfoAlways(opts.up_line);
  int signal = WaitForStopSignal();
  return StopService(server, signal, grace);
}

}  // namespace

// Start-up in the fixed order of its steps. The settings are built here and
// published (a whole new value each time) before the steps that read them;
// the last publication comes before the server starts, and nothing changes
// them afterwards.
int RunService(const std::string& program_path, const std::vector<std::string>& args) {
  algoutils::Settings s = algoutils::settings();
  StartupPlan plan;
  MutableProcessInfo() = ProcessInfo{program_path, args};
  PrepareProcess();

  PrepareWorkingFolder(s, plan);
  CommandLine cl = ReadCommandLine(args);
  if (cl.mode == CommandLine::Mode::kHelp) {
    dohelpfile();
    return 255;
  }
  if (cl.mode == CommandLine::Mode::kMakeTokens && !MakeTokens()) return 2;
  MakeLogFolder();
  if (!ReadClusterAddress(s)) return 1;
  ReadKafkaSettings(s);
  ReadFrontLimits(plan);

  // 9-10: the Kafka configurations are built from the credentials.
  getcreds(s);
  algoutils::PublishSettings(s);
  startup::BuildKafkaConfigurations();

  ReportCertificatesAndCluster(s);
  startup::ReadQuildServers();
  ReadStreamSettings(s, plan);
  ChooseListen(s, cl, plan);
  s.ZENTOHOST = plan.listen.host.size() < 4 ? "0.0.0.0" : plan.listen.host;
  s.ZENTOPORT = plan.listen.port;
  algoutils::PublishSettings(s);

  // 21-23 and the listener of 28 come before Kafka: a start that cannot
  // listen has touched no cluster. Both outlive this function: handlers
  // still running when the process ends use them.
  auto* store = new CounterStore();
  auto* server = new http::Server();
  RegisterRoutes(*server, *store, plan.front.bodies);
  auto opts = ServerOptionsFor(s, args, plan);
  if (!opts.ok()) {
    std::fputs(opts.error().text.c_str(), stderr);
    return 2;
  }
  if (!Listen(*server, *opts, plan)) return 1;

  ConnectToKafka(s, plan);
  ClearDebugLog();
  ReadServiceSettings(s);
  s.MAINHOST = plan.listen.host;
  s.MAINPORT = plan.listen.port;
  algoutils::PublishSettings(s);

  AnnounceConnection(s, plan);
  // 25-27
  startup::StartBackgroundLoops(plan.polling_alerts,
                                s.WRITETOZENTODB == "1" || s.WRITETOZENTODB.empty());
  StartMemoryTrim();
  s.MAINOS = "Linux";
  algoutils::PublishSettings(s);
  return Serve(*server, *opts, s, plan.listen.port, plan.front.shutdown_grace);
}

}  // namespace zento
