/*
 * Keeps the server list and the call time-out in two globals behind one mutex. getquildservers
 * must run first: until then the list is empty and the time-out is the default. It reads
 * everything without the lock and takes it only to store both values together. Readers get copies,
 * and lookups parse the text entries anew on each call.
 */
#include "quild/servers.h"

#include <mutex>

#include "algoutils/envfile.h"
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"

namespace quild {
namespace {

namespace log = algoutils::log;

constexpr int kMaxServers = 10000;
constexpr std::chrono::seconds kDefaultTimeout{30};
constexpr std::chrono::seconds kMaxTimeout{600};

std::mutex g_mutex;
std::vector<std::string> g_servers;
std::chrono::seconds g_timeout = kDefaultTimeout;

// Text that is not a whole number, zero and negative values give the default, and larger values
// are cut, so 900 becomes 600.
std::chrono::seconds ReadTimeout() {
  auto n = algoutils::ParseWholeNumber(algoutils::EnvFileVariableQuiet(kTimeoutKey));
  if (!n.ok() || *n <= 0) return kDefaultTimeout;
  return std::min(std::chrono::seconds(*n), kMaxTimeout);
}

}  // namespace

void getquildservers() {
  log::Info("getquildservers Checking QUILD servers");
  std::vector<std::string> list;
  for (int n = 0; n <= kMaxServers; ++n) {
    const std::string key =
        "QUILD_ALGORITHM_SERVER" + (n == 0 ? std::string() : std::to_string(n));
    std::string host = algoutils::EnvFileVariable(key);
    // A gap ends the list: with the plain key and number 2 set but not 1, only the first server is
    // read.
    if (host.empty()) {
      if (n == 0) list.push_back(kNoServers);
      break;
    }
    std::string port = algoutils::EnvFileVariable(key + "_PORT");
    std::string micro = algoutils::EnvFileVariable(key + "_MICROSERVICE");
    list.push_back(host + "," + port + "," + (micro.empty() ? "na" : micro));
  }
  for (size_t i = 0; i < list.size(); ++i) {
    log::Info("getquildservers Checking QUILD servers - " + std::to_string(i + 1) + ": " +
              list[i]);
  }
  std::chrono::seconds timeout = ReadTimeout();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_servers = std::move(list);
  g_timeout = timeout;
}

std::vector<std::string> quildservers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_servers;
}

QuildServer ParseServerEntry(const std::string& entry) {
  QuildServer s;
  size_t c1 = entry.find(',');
  s.host = entry.substr(0, c1);
  if (c1 == std::string::npos) return s;
  size_t c2 = entry.find(',', c1 + 1);
  // Without a second comma the length wraps to a huge count, which substr cuts at the end of the
  // text, so "h,80" still gives port 80. A port such as 70000 becomes 0.
  auto port = algoutils::ParseWholeNumber(entry.substr(c1 + 1, c2 - c1 - 1));
  s.port = port.ok() && *port >= 0 && *port <= 65535 ? static_cast<int>(*port) : 0;
  if (c2 == std::string::npos) return s;
  s.microservice = entry.substr(c2 + 1);
  if (s.microservice == "na") s.microservice.clear();
  return s;
}

std::vector<QuildServer> ConfiguredServers() {
  std::vector<QuildServer> out;
  for (const std::string& entry : quildservers()) {
    // The placeholder has no comma and would otherwise be parsed as a host with that name.
    if (entry == kNoServers) continue;
    out.push_back(ParseServerEntry(entry));
  }
  return out;
}

std::optional<QuildServer> ConfiguredServer(const std::string& host, int64_t port,
                                            const std::string& microservice) {
  for (QuildServer& s : ConfiguredServers()) {
    // The host must match character for character, and the first matching entry wins.
    if (s.host == host && s.port == port && (microservice.empty() || microservice == s.microservice)) {
      return std::move(s);
    }
  }
  return std::nullopt;
}

std::string NotConfiguredText(const std::string& host, int64_t port) {
  return "QUILD server " + algoutils::Excerpt(host) + ":" + std::to_string(port) +
         " is not one of the configured QUILD servers";
}

std::chrono::seconds QuildTimeout() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_timeout;
}

}  // namespace quild
