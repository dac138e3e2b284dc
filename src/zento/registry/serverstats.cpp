#include "zento/registry/serverstats.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "zentodb/registryerror.h"

namespace zento::registry {

namespace fs = std::filesystem;
namespace log = algoutils::log;

LogSize getlogsize(const std::string& folder) {
  log::Info("getlogsize");
  LogSize out;
  std::error_code ec;
  if (folder.empty() || !fs::exists(folder, ec)) return out;
  uint64_t bytes = 0;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      ec = std::error_code(errno, std::generic_category());
      break;
    }
    if (!S_ISDIR(st.st_mode)) bytes += static_cast<uint64_t>(st.st_size);
  }
  if (ec) out.error = algoutils::Error{ec, ec.message()};
  out.megabytes = static_cast<double>(bytes) / 1000000.0;
  return out;
}

std::string HostAddressText(const std::string& hostname) {
  struct AddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (hostname.empty() || getaddrinfo(hostname.c_str(), nullptr, &hints, &raw) != 0) return "";
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  std::string text;
  char buf[INET_ADDRSTRLEN];
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    in_addr v4{};
    if (a->ai_family == AF_INET) {
      v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    } else if (a->ai_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
      std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    } else {
      continue;
    }
    if (inet_ntop(AF_INET, &v4, buf, sizeof buf) != nullptr) {
      text = hostname + " (" + buf + ")";
    }
  }
  return text;
}

namespace {

// The rules of one kind, written compact with object keys sorted; empty when
// the file is missing or holds no rules of that kind.
std::string AlertRules(const char* file, const char* key, const char* dump_error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  std::stringstream content;
  content << in.rdbuf();
  // nlohmann::json (not the ordered kind) keeps object keys sorted.
  nlohmann::json parsed = nlohmann::json::parse(content.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    log::Error("zentostats Cannot parse json");
    return "";
  }
  auto rules = parsed.find(key);
  if (rules == parsed.end() || rules->is_null()) return "";
  try {
    return rules->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    log::Error(std::string(dump_error) + e.what());
    return "";
  }
}

bool IsJsonNumber(const std::string& text) {
  auto parsed = algoutils::ParseJson(text);
  return parsed.ok() && parsed->is_number();
}

}  // namespace

std::string AlertSummary() {
  std::string members;
  std::string consumer =
      AlertRules("consumeralerts.json", "ConsumerAlerts", "zentostats Cannot parse json - ");
  std::string producer =
      AlertRules("produceralerts.json", "ProducerAlerts", "zentostats Cannot marshal json - ");
  if (!consumer.empty()) members = "\"Consumer\":" + consumer;
  if (!producer.empty()) members += (members.empty() ? "" : ",") + ("\"Producer\":" + producer);
  return "{" + members + "}";
}

algoutils::Result<std::string> BuildStatsDocument(const StatsParts& p) {
  size_t consumer_comma = p.active_consumers.find(',');
  size_t topic_comma = p.active_topics.find(',');
  if (consumer_comma == std::string::npos || topic_comma == std::string::npos) {
    return algoutils::Error{zentodb::RegistryErrc::kDamaged, "the registry gave no counts"};
  }
  const std::string consumers = p.active_consumers.substr(0, consumer_comma);
  const std::string read_kb = p.active_consumers.substr(consumer_comma + 1);
  const std::string topics = p.active_topics.substr(0, topic_comma);
  const std::string written_kb = p.active_topics.substr(topic_comma + 1);
  for (const std::string* n : {&p.active_groups, &consumers, &read_kb, &topics, &written_kb}) {
    if (!IsJsonNumber(*n)) return algoutils::Error{zentodb::RegistryErrc::kDamaged, "the registry gave a count that is no number"};
  }
  const double rounded = std::round(p.log_megabytes);
  std::string doc = "{\"ServerDetails\":{";
  doc += "\"kafkabrokerhost\":" + algoutils::JsonQuote(p.host_address);
  doc += ",\"kafkabrokerport\":" + std::to_string(p.broker_port);
  doc += ",\"hostname\":" + algoutils::JsonQuote(p.hostname);
  doc += ",\"kafkaLogFolderSize(MB)\":" + algoutils::FormatShortest(std::isfinite(rounded) ? rounded : 0);
  doc += ",\"NumberofActiveGroups\":" + p.active_groups;
  doc += ",\"NumberofActiveConsumers\":" + consumers;
  doc += ",\"TotalConsumerBytesRead(Kb)\":" + read_kb;
  doc += ",\"NumberofActiveTopics\":" + topics;
  doc += ",\"TotalProducerBytesWritten(Kb)\":" + written_kb;
  doc += ",\"Alerts\":" + p.alerts;
  doc += "}," + p.details + "," + p.group_details + "]}";
  if (!algoutils::IsValidJson(doc)) {
    return algoutils::Error{zentodb::RegistryErrc::kDamaged, "the registry's detail lists are not valid JSON"};
  }
  return doc;
}

}  // namespace zento::registry
