#include "zentodb/records.h"

#include <cstdio>
#include <ctime>

#include "algoutils/clock.h"
#include "algoutils/json.h"

namespace zentodb {
namespace {

using algoutils::OJson;

std::string Dump(const OJson& j) { return algoutils::DumpJsonIndented(j, 1); }

}  // namespace

std::string ConsumerRegistration::ToJson() const {
  OJson j;
  j["Brokerhost"] = Brokerhost;
  j["Brokerport"] = Brokerport;
  j["Created"] = Created;
  j["Companyname"] = Companyname;
  j["Contactname"] = Contactname;
  j["Contactemail"] = Contactemail;
  j["Location"] = Location;
  j["Description"] = Description;
  j["Algotopic"] = Algotopic;
  j["Groupid"] = Groupid;
  j["Grouptopic"] = Grouptopic;
  j["Producerid"] = Producerid;
  return Dump(j);
}

std::string TopicRegistration::ToJson() const {
  OJson j;
  j["Companyname"] = Companyname;
  j["Brokerhost"] = Brokerhost;
  j["Brokerport"] = Brokerport;
  j["Created"] = Created;
  j["Algotopic"] = Algotopic;
  j["Replicationfactor"] = Replicationfactor;
  j["Partitions"] = Partitions;
  j["Contactname"] = Contactname;
  j["Contactemail"] = Contactemail;
  j["Location"] = Location;
  j["Description"] = Description;
  j["Quildalgoserver"] = Quildalgoserver;
  j["Quildmicroservice"] = Quildmicroservice;
  j["Dependentvariable"] = Dependentvariable;
  j["Independentvariables"] = Independentvariables;
  j["Quildport"] = Quildport;
  j["Quildalgokey"] = Quildalgokey;
  j["Quildtoken"] = Quildtoken;
  return Dump(j);
}

std::string JoinTopicRegistration::ToJson() const {
  OJson j;
  j["Companyname"] = Companyname;
  j["Brokerhost"] = Brokerhost;
  j["Brokerport"] = Brokerport;
  j["Created"] = Created;
  j["Algotopic"] = Algotopic;
  j["Algotopicstojoin"] = Algotopicstojoin;
  j["Replicationfactor"] = Replicationfactor;
  j["Partitions"] = Partitions;
  j["Contactname"] = Contactname;
  j["Contactemail"] = Contactemail;
  j["Location"] = Location;
  j["Description"] = Description;
  return Dump(j);
}

std::string ProducerCheck::ToJson() const {
  OJson j;
  j["Producerid"] = Producerid;
  return Dump(j);
}

std::string ConsumerCheck::ToJson() const {
  OJson j;
  j["Consumerid"] = Consumerid;
  j["Topic"] = Topic;
  return Dump(j);
}

std::string ConsumerReinstate::ToJson() const {
  OJson j;
  j["Consumerid"] = Consumerid;
  j["Reinstate"] = Reinstate;
  j["Brokerhost"] = Brokerhost;
  j["Brokerport"] = Brokerport;
  j["Created"] = Created;
  return Dump(j);
}

std::string RecordDetails::ToJson() const {
  OJson j;
  j["Companyname"] = Companyname;
  j["Created"] = Created;
  j["Location"] = Location;
  j["Contactname"] = Contactname;
  j["Contactemail"] = Contactemail;
  j["Description"] = Description;
  j["Partition"] = Partition;
  j["Brokerhost"] = Brokerhost;
  j["Brokerport"] = Brokerport ? OJson(*Brokerport) : OJson(nullptr);
  j["Groupid"] = Groupid;
  j["Consumerid"] = Consumerid;
  return Dump(j);
}

std::string GroupRegistration::ToJson() const {
  OJson j;
  j["Companyname"] = Companyname;
  j["Created"] = Created;
  j["Location"] = Location;
  j["Contactname"] = Contactname;
  j["Contactemail"] = Contactemail;
  j["Description"] = Description;
  j["Brokerhost"] = Brokerhost;
  j["Brokerport"] = Brokerport;
  j["Algotopic"] = Algotopic;
  j["Groupid"] = Groupid;
  j["Groupname"] = Groupname;
  return Dump(j);
}

std::string ModelFields::ToJson() const {
  OJson j;
  j["Topic"] = Topic;
  j["Depvar"] = Depvar;
  j["Indepvar"] = Indepvar;
  j["Algokey"] = Algokey;
  j["Algo"] = Algo;
  j["Deployed"] = Deployed;
  return Dump(j);
}

std::string ReadUsage::ToJson() const {
  OJson j;
  j["Consumerid"] = Consumerid;
  j["Created"] = Created;
  j["Offset"] = Offset;
  j["Bytesread"] = Bytesread;
  j["Activereaddays"] = Activereaddays;
  return Dump(j);
}

std::string WriteUsage::ToJson() const {
  OJson j;
  j["Quildserver"] = Quildserver;
  j["Quildport"] = Quildport;
  j["Quildmicroservice"] = Quildmicroservice;
  j["Byteswritten"] = Byteswritten;
  j["Activewritedays"] = Activewritedays;
  j["Created"] = Created;
  return Dump(j);
}

std::string VaultRequest::ToJson() const {
  OJson j;
  j["Key"] = Key;
  j["Value"] = Value;
  return Dump(j);
}

std::string Rfc3339(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t tt = secs.count();
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char zone[32];
    long a = off < 0 ? -off : off;
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    out += zone;
  }
  return out;
}

std::string Rfc3339Now() { return Rfc3339(algoutils::SystemClock().now()); }

std::pair<std::string, int64_t> BootstrapHostPort(const std::string& servers) {
  size_t first = servers.find(':');
  if (first == std::string::npos) return {servers, 0};
  std::string host = servers.substr(0, first);
  size_t second = servers.find(':', first + 1);
  std::string port = servers.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                          : second - first - 1);
  if (port.empty() || port.size() > 18) return {host, 0};
  for (char c : port) {
    if (c < '0' || c > '9') return {host, 0};
  }
  return {host, std::stoll(port)};
}

}  // namespace zentodb
