#include "zento/startup/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "algoutils/clock.h"
#include "algoutils/envfile.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "gentoken/gentoken.h"
#include "zento/startup/cmdline.h"
#include "algoutils/numtext.h"
#include "zento/counterstore.h"
#include "zento/http/server.h"
#include "zento/startup/listenaddr.h"
#include "zento/processinfo.h"
#include "zento/startup/routes.h"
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

std::string UpperCompression(const std::string& name) {
  std::string up;
  for (char c : name) up.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (up == "SNAPPY" || up == "LZ4" || up == "GZIP") return up;
  return "NONE";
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

void getcreds() {
  auto& s = algoutils::MutableSettings();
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

int RunService(const std::string& program_path, const std::vector<std::string>& args) {
  auto& s = algoutils::MutableSettings();
  MutableProcessInfo() = ProcessInfo{program_path, args};

  // 1-4
  s.MAINPRODUCTVERSION = "5.6.19";
  copyzentoenv();
  testdocker();
  int polling_alerts = IntOr(EnvFileVariable("POLLING_ALERTS"), 0);

  // 5: the command line
  CommandLine cl = ReadCommandLine(args);
  if (cl.mode == CommandLine::Mode::kHelp) {
    dohelpfile();
    return 255;
  }
  if (cl.mode == CommandLine::Mode::kMakeTokens) {
    log::Plain("Generating Tokens..wait");
    for (const char* kind : {"admin", "user"}) {
      auto token = gentoken::GenerateRandomString(60, kind);
      if (!token.ok()) {
        log::Plain(token.error().text);
        return 2;
      }
    }
  }

  // 6
  if (::mkdir("zentologs", 0755) != 0) {
    log::Warn(std::string("main making directory mkdir zentologs: ") + std::strerror(errno));
  }

  // 7
  s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = EnvFileVariable("KAFKA_CONNECT_BOOTSTRAP_SERVERS");
  s.KAFKA_ROOT = EnvFileVariable("KAFKA_ROOT");
  if (s.KAFKA_CONNECT_BOOTSTRAP_SERVERS.empty()) {
    log::Plain("QUILD-VERSION " + s.MAINPRODUCTVERSION);
    log::Warn(
        "main Make sure ZENTO.ENV file exists and not missing KAFKA_CONNECT_BOOTSTRAP_SERVERS. "
        "Exiting in 15 seconds... Contact your ZENTO administrator if you need help with the "
        "settings.");
    algoutils::SleepFor(std::chrono::seconds(15));
    return 0;
  }

  // 8
  s.ONPREM = EnvFileVariable("ONPREM");
  s.MINFORECASTACCURACY = Or(EnvFileVariable("MINFORECASTACCURACY"), "0");
  s.COMPRESSIONTYPE = UpperCompression(EnvFileVariable("COMPRESSIONTYPE"));
  s.MAXOPENREQUESTS = EnvFileVariable("MAXOPENREQUESTS");
  s.SASLMECHANISM = Or(EnvFileVariable("SASLMECHANISM"), "PLAIN");
  s.BATCHTHREADS = Or(EnvFileVariable("BATCHTHREADS"), "1");
  s.LOGSENDTOEMAILS = EnvFileVariable("LOGSENDTOEMAILS");
  s.LOGSENDTOEMAILSSUBJECT = EnvFileVariable("LOGSENDTOEMAILSSUBJECT");
  s.LOGSENDTOEMAILFOOTER = EnvFileVariable("LOGSENDTOEMAILFOOTER");
  s.COMPANYNAME = EnvFileVariable("COMPANYNAME");

  // 9-10
  getcreds();
  startup::BuildKafkaConfigurations();

  // 11
  if (!s.SSL_CLIENT_CERT_FILE.empty()) log::InfoAlways("main Client Certificate found");
  if (!s.SSL_CLIENT_KEY_FILE.empty()) log::InfoAlways("main Client Key found");
  if (!s.SSL_SERVER_CERT_FILE.empty()) log::InfoAlways("main Server Certificate found");
  log::InfoAlways("main KAFKA_ROOT " + s.KAFKA_ROOT);
  log::InfoAlways("main KAFKA_CONNECT_BOOTSTRAP_SERVERS " + s.KAFKA_CONNECT_BOOTSTRAP_SERVERS);

  // 12
  startup::ReadQuildServers();

  // 13
  s.DATARETENTIONINMINUTES = EnvFileVariable("DATARETENTIONINMINUTES");
  std::string usehttp = EnvFileVariable("USEHTTP");
  s.LOGSTREAMTOPIC = EnvFileVariable("LOGSTREAMTOPIC");
  int log_partitions = IntOr(EnvFileVariable("LOGSTREAMTOPICPARTITIONS"), 1);
  int log_replication = IntOr(EnvFileVariable("LOGSTREAMTOPICREPLICATIONFACTOR"), 3);
  s.WRITELASTCOMMIT = EnvFileVariable("WRITELASTCOMMIT");
  s.NOWINDOWOVERLAP = EnvFileVariable("NOWINDOWOVERLAP");
  s.enabletls = s.ONPREM.empty() || s.ONPREM == "0";
  if (s.NOWINDOWOVERLAP == "1" && s.WRITELASTCOMMIT == "0") {
    log::Warn(
        "main You have chosen to SET NOWINDOWOVERLAP=1, for this to work you also need to SET  "
        "WRITELASTCOMMIT = 1");
  }

  // 14
  s.KUBERNETES = EnvFileVariable("KUBERNETES");
  ListenInputs in{cl.host, cl.port, cl.port_arg, cl.port_text, s.KUBERNETES, checkenvipport()};
  ListenChoice listen = ChooseListenAddress(in);

  // 15-17
  if (!s.LOGSTREAMTOPIC.empty()) {
    startup::CreateLogStreamTopic(s.LOGSTREAMTOPIC, s.enabletls, log_partitions, log_replication);
  }
  bool connected = startup::OpenStartupProducers(s.enabletls);
  if (!connected) {
    std::string line = log::Error("ZENTO Cannot connect to Kafka cluster administrator");
    if (!s.LOGSTREAMTOPIC.empty()) startup::MailLogRecord(algoutils::BuildLogRecord(line));
  }

  // 18
  if (::unlink(algoutils::log::kDebugLogFile) != 0) {
    log::Warn(
        "main Cannot delete file: ./zentologs/zentologs.txt.  Check if you have delete "
        "permissions.");
  }

  // 19-20
  std::string maxurl = EnvFileVariable("MAXURLQUERYSTRINGBYTES");
  s.MAXURLQUERYSTRINGBYTESNUM = maxurl.empty() ? 20000 : IntOr(maxurl, 0);
  s.WRITETOZENTODB = EnvFileVariable("WRITETOZENTODB");
  s.ZENTODEBUG = EnvFileVariable("ZENTODEBUG");
  log::SetDebugLevel(s.ZENTODEBUG);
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

  // 21-23
  s.MAINHOST = listen.host;
  s.MAINPORT = listen.port;
  CounterStore store;
  http::Server server;
  RegisterRoutes(server, store);
  std::string host = listen.host.size() < 4 ? "0.0.0.0" : listen.host;
  s.ZENTOHOST = host;
  s.ZENTOPORT = listen.port;

  // 24
  if (!s.LOGSTREAMTOPIC.empty()) {
    std::string status = (connected ? "ZENTO CONNECTED TO KAFKA: HOST=" : "ZENTO NOT CONNECTED TO KAFKA: HOST=") +
                         host + ",port=" + std::to_string(listen.port);
    std::string line = algoutils::log::FormatLine(
        connected ? log::Level::kInfo : log::Level::kError, status, algoutils::SystemClock().now());
    std::string record = algoutils::BuildLogRecord(line);
    std::string topic = s.LOGSTREAMTOPIC;
    algoutils::RunInBackground(
        [topic, record] { algoutils::Writezentocloudlogs(topic, record, algoutils::LogStreamSender()); });
    startup::MailLogRecord(record);
  }

  // 25-27
  startup::StartBackgroundLoops(polling_alerts, s.WRITETOZENTODB == "1" || s.WRITETOZENTODB.empty());
  s.MAINOS = "Linux";
  writeoutport(listen.host, listen.port);

  // 28
  http::ServerOptions opts;
  bool https = !s.SSL_CLIENT_CERT_FILE.empty() && !s.SSL_CLIENT_KEY_FILE.empty() &&
               (usehttp.empty() || usehttp == "0");
  if (https) {
    auto parsed = ParseHttpsOptions(
        args, HttpsOptions{":" + std::to_string(listen.port), s.SSL_CLIENT_CERT_FILE, s.SSL_CLIENT_KEY_FILE});
    if (!parsed.ok()) {
      std::fputs(parsed.error().text.c_str(), stderr);
      return 2;
    }
    log::InfoAlways(
        "HTTPS secure connection will be used because SSL_CLIENT_CERT_FILE and "
        "SSL_CLIENT_KEY_FILE are not empty in Zento.Env file.  Use HTTPS to connect to ZENTO.");
    opts.https = true;
    opts.cert_file = parsed->certfile;
    opts.key_file = parsed->keyfile;
    size_t colon = parsed->addr.rfind(':');
    opts.host = colon == std::string::npos ? parsed->addr : parsed->addr.substr(0, colon);
    opts.port = colon == std::string::npos ? -1 : IntOr(parsed->addr.substr(colon + 1), -1);
  } else {
    log::InfoAlways("HTTP non-secure connection is used. Use HTTP to connect to ZENTO");
    opts.host = host;
    opts.port = listen.port;
  }
  if (opts.host.size() > 2 && opts.host.front() == '[' && opts.host.back() == ']') {
    opts.host = opts.host.substr(1, opts.host.size() - 2);
  }
  // 29: the only way out of a running service.
  auto bound = server.Bind(opts);
  if (!bound.ok()) {
    PrintFatal(bound.error().text);
    return 1;
  }
  auto ran = server.Run();
  PrintFatal(ran.ok() ? "the HTTP server stopped" : ran.error().text);
  return 1;
}

}  // namespace zento
