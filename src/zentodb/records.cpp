/*
 * Turns request records into the JSON text Opendb takes, and supplies two values such records
 * need: a local time stamp and the broker's host and port. One macro gives each record type both
 * its JSON conversion and its ToJson(), so the field list on each macro line decides which keys
 * are written. The time and address functions work on their arguments alone, apart from the clock
 * and the local time zone.
 */
#include "zentodb/records.h"

#include <cstdio>
#include <ctime>

#include "algoutils/clock.h"
#include "algoutils/json.h"
#include "algoutils/numtext.h"

namespace zentodb {
namespace {

using algoutils::OJson;

// The request object: the record's fields by name, indented by one blank.
std::string Dump(const OJson& j) { return algoutils::DumpJsonIndented(j, 1); }

}  // namespace

// Each record's to_json and ToJson().
#define ZENTODB_REQUEST_RECORD(Type, ...)        \
  ALGOUTILS_RECORD_JSON(Type, __VA_ARGS__)       \
  std::string Type::ToJson() const { return Dump(OJson(*this)); }

// A field added to a struct in records.h reaches the request only once it is listed here too.
ZENTODB_REQUEST_RECORD(ConsumerRegistration, Brokerhost, Brokerport, Created, Companyname,
                       Contactname, Contactemail, Location, Description, Algotopic, Groupid,
                       Grouptopic, Producerid)
ZENTODB_REQUEST_RECORD(TopicRegistration, Companyname, Brokerhost, Brokerport, Created, Algotopic,
                       Replicationfactor, Partitions, Contactname, Contactemail, Location,
                       Description, Quildalgoserver, Quildmicroservice, Dependentvariable,
                       Independentvariables, Quildport, Quildalgokey, Quildtoken)
ZENTODB_REQUEST_RECORD(JoinTopicRegistration, Companyname, Brokerhost, Brokerport, Created,
                       Algotopic, Algotopicstojoin, Replicationfactor, Partitions, Contactname,
                       Contactemail, Location, Description)
ZENTODB_REQUEST_RECORD(ProducerCheck, Producerid)
ZENTODB_REQUEST_RECORD(ConsumerCheck, Consumerid, Topic)
ZENTODB_REQUEST_RECORD(ConsumerReinstate, Consumerid, Reinstate, Brokerhost, Brokerport, Created)
ZENTODB_REQUEST_RECORD(RecordDetails, Companyname, Created, Location, Contactname, Contactemail,
                       Description, Partition, Brokerhost, Brokerport, Groupid, Consumerid)
ZENTODB_REQUEST_RECORD(GroupRegistration, Companyname, Created, Location, Contactname,
                       Contactemail, Description, Brokerhost, Brokerport, Algotopic, Groupid,
                       Groupname)
ZENTODB_REQUEST_RECORD(ModelFields, Topic, Depvar, Indepvar, Algokey, Algo, Deployed)
ZENTODB_REQUEST_RECORD(ReadUsage, Consumerid, Created, Offset, Bytesread, Activereaddays)
ZENTODB_REQUEST_RECORD(WriteUsage, Quildserver, Quildport, Quildmicroservice, Byteswritten,
                       Activewritedays, Created)
ZENTODB_REQUEST_RECORD(VaultRequest, Key, Value)

#undef ZENTODB_REQUEST_RECORD

std::string Rfc3339(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  // Rounds down, not towards zero, so the remainder is never negative even before 1970: -0.25 s
  // gives secs -1 and nanos 750000000.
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
    // At least one digit is not 0 here, so the loop stops before it reaches the point: 120000000
    // becomes ".120000000", then ".12".
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char zone[32];
    // The sign is written apart, so hours and minutes come from the magnitude: -12600 gives 3 and
    // 30, hence "-03:30".
    long a = off < 0 ? -off : off;
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    out += zone;
  }
  return out;
}

std::string Rfc3339Now() { return Rfc3339(algoutils::SystemClock().now()); }

std::pair<std::string, int64_t> BootstrapHostPort(const std::string& servers) {
  // The first server of the list, without a scheme: a list of several
  // servers (or a scheme's "://") read whole gave port 0.
  std::string server = servers.substr(0, servers.find(','));
  if (size_t scheme = server.find("://"); scheme != std::string::npos) server.erase(0, scheme + 3);
  size_t first = server.find(':');
  // The colons inside an IPv6 address must not end the host: "[::1]:9092" gives "[::1]", brackets
  // kept, and 9092. Without a closing "]" the whole text is the host and the port is 0.
  if (server.starts_with('[')) {
    const size_t close = server.find(']');
    first = close == std::string::npos ? std::string::npos : server.find(':', close);
  }
  if (first == std::string::npos) return {server, 0};
  std::string host = server.substr(0, first);
  // A further colon ends the port, so "h:9092:x" still gives 9092.
  size_t second = server.find(':', first + 1);
  std::string port = server.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                          : second - first - 1);
  // Digits only: a sign is no port.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return {host, 0};
  return {host, algoutils::ReadInt(port).value_or(0)};
}

}  // namespace zentodb
