#pragma once
// Process-wide settings. Start-up builds them and publishes them, each time
// as a whole new value, before the server starts; afterwards they never
// change, and nothing writes them in place. Each keeps the name of its
// configuration key.
#include <functional>
#include <string>

namespace algoutils {

struct Settings {
  std::string MAINPRODUCTVERSION = "5.6.19";
  std::string KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  std::string KAFKA_ROOT;
  std::string ONPREM;
  std::string MINFORECASTACCURACY = "0";
  std::string COMPRESSIONTYPE = "NONE";
  std::string MAXOPENREQUESTS;
  std::string SASLMECHANISM = "PLAIN";
  std::string BATCHTHREADS = "1";
  std::string LOGSENDTOEMAILS;
  std::string LOGSENDTOEMAILSSUBJECT;
  std::string LOGSENDTOEMAILFOOTER;
  std::string COMPANYNAME;

  // Credentials, TLS files and MySQL (getcreds).
  std::string SSL_CLIENT_CERT_FILE;
  std::string SSL_CLIENT_KEY_FILE;
  std::string SSL_SERVER_CERT_FILE;
  std::string CLOUD_USERNAME;
  std::string CLOUD_PASSWORD;
  std::string MYSQLHOSTNAME;
  std::string MYSQLDRIVERNAME;
  std::string MYSQLDB;
  std::string MYSQLUSER;
  std::string MYSQLPASS;
  std::string MYSQLMAXLIFETIMEMINUTES;
  std::string MYSQLMAXCONN;
  std::string MYSQLMAXIDLE;
  std::string SMTP_USERNAME;
  std::string SMTP_PASSWORD;
  std::string MAXPERCMESSAGES;

  std::string DATARETENTIONINMINUTES;
  std::string LOGSTREAMTOPIC;
  std::string WRITELASTCOMMIT;
  std::string NOWINDOWOVERLAP;
  std::string KUBERNETES;

  int MAXURLQUERYSTRINGBYTESNUM = 20000;
  std::string WRITETOZENTODB;
  std::string ZENTODEBUG;
  std::string MAXTRAININGROWS;
  std::string MAXPREDICTIONROWS;
  std::string NUMWINDOWSFORDUPLICATECHECK;
  std::string MAXPREPROCESSMESSAGES;
  std::string MAXCONSUMEMESSAGES;
  std::string MAILSERVER;
  std::string MAILPORT;
  std::string FROMADDR;
  std::string SMTP_SSLTLS;

  std::string MAINHOST;
  int MAINPORT = 0;
  std::string ZENTOHOST;
  int ZENTOPORT = 0;
  std::string MAINOS;

  // The TLS choice of start-up: true when ONPREM is empty or exactly "0".
  bool enabletls = true;
};

// The settings last published (the defaults before the first). A reference
// stays valid for the life of the process, also after a later publication.
const Settings& settings();
// Publishes a new value: start-up, and tests before the code under test runs.
void PublishSettings(Settings value);
// Publishes the current value changed by `edit`.
void UpdateSettings(const std::function<void(Settings&)>& edit);

// GLOBALERROR: the data-flow warning record, set and cleared by the custom-JSON
// preprocessing and mailed by the data-flow mailer; read and written whole.
class GlobalError {
 public:
  static std::string Get();
  static void Set(std::string record);
};

}  // namespace algoutils
