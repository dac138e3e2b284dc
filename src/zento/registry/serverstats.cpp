/*
 * Collects the pieces of a statistics document and joins them into one JSON text. The folder size,
 * the host text and the alert summary are worked out independently and share no state; together
 * with the registry's raw replies they fill a StatsParts, which BuildStatsDocument turns into the
 * result. The collecting functions answer missing input with a zero, an empty text or an absent
 * member. The builder is strict instead: a reply that does not parse as expected fails the whole
 * document.
 */
#include "zento/registry/serverstats.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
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
  // The error_code forms report a failure in ec instead of throwing. A folder that cannot be
  // opened sets ec here, the loop body never runs, and the error is handed out below with a size
  // of 0.
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // lstat does not follow symbolic links, so a link adds its own small size and not that of its
    // target, which may lie outside the folder or be counted already.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      ec = std::error_code(errno, std::generic_category());
      break;
    }
    // Directories are walked into but their own entry size is not added.
    if (!S_ISDIR(st.st_mode)) bytes += static_cast<uint64_t>(st.st_size);
  }
  if (ec) out.error = algoutils::Error{ec, ec.message()};
  // Decimal megabytes, unrounded: 2500000 bytes give 2.5, which BuildStatsDocument later rounds to
  // 3.
  out.megabytes = static_cast<double>(bytes) / 1000000.0;
  return out;
}

std::string HostAddressText(const std::string& hostname) {
  struct AddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (hostname.empty() || getaddrinfo(hostname.c_str(), nullptr, &hints, &raw) != 0) return "";
  // Takes ownership of the resolver's list at once, so it is freed on every way out, including an
  // exception while the text is built.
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
      // Each usable address overwrites the one before, and entries skipped by continue leave the
      // text alone.
      text = hostname + " (" + buf + ")";
    }
  }
  return text;
}

namespace {

// The rules of one kind with object keys sorted; none when the file is missing
// or holds no rules of that kind, or when they cannot be written as JSON.
std::optional<algoutils::OJson> AlertRules(const char* file, const char* key,
                                           const char* dump_error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  // nlohmann::json (not the ordered kind) keeps object keys sorted.
  auto read = algoutils::ParseJson<nlohmann::json>(content.str());
  // A file that exists but does not hold a JSON object is logged; a missing file, or one without
  // the key, is passed over silently.
  if (!read.ok() || !read->is_object()) {
    log::Error("zentostats Cannot parse json");
    return std::nullopt;
  }
  const nlohmann::json& parsed = *read;
  auto rules = parsed.find(key);
  if (rules == parsed.end() || rules->is_null()) return std::nullopt;
  try {
    // Rules that cannot be written strictly (invalid UTF-8) are left out.
    (void)rules->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    log::Error(std::string(dump_error) + e.what());
    return std::nullopt;
  }
  // The conversion keeps the order it reads, so the sorted keys stay sorted in the ordered type:
  // {"b":1,"a":2} comes out as {"a":2,"b":1}.
  return algoutils::OJson(*rules);
}

// A count of the registry as a JSON number; none when it is not one.
std::optional<algoutils::OJson> Count(const std::string& text) {
  auto parsed = algoutils::ParseJson(text);
  // "12" and "3.5" pass; an empty text, "12 kb" or a quoted "12" gives nothing.
  if (!parsed.ok() || !parsed->is_number()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

std::string AlertSummary() {
  // Starts as an object so that a summary without rules is written as "{}" and not as "null".
  algoutils::OJson summary = algoutils::OJson::object();
  if (auto consumer = AlertRules("consumeralerts.json", "ConsumerAlerts",
                                 "zentostats Cannot parse json - ")) {
    summary["Consumer"] = std::move(*consumer);
  }
  if (auto producer = AlertRules("produceralerts.json", "ProducerAlerts",
                                 "zentostats Cannot marshal json - ")) {
    summary["Producer"] = std::move(*producer);
  }
  return algoutils::DumpJson(summary);
}

algoutils::Result<std::string> BuildStatsDocument(const StatsParts& p) {
  using algoutils::Error;
  using zentodb::RegistryErrc;
  // Operations 8 and 81 answer "count,kilobytes".
  const std::vector<std::string_view> consumers = algoutils::SplitText(p.active_consumers, ',');
  const std::vector<std::string_view> topics = algoutils::SplitText(p.active_topics, ',');
  // Has to come before the element access and the substr calls below, which rely on a comma being
  // there.
  if (consumers.size() < 2 || topics.size() < 2) {
    return Error{RegistryErrc::kDamaged, "the registry gave no counts"};
  }
  // Takes all that follows the first comma: for "12,3456" the first piece has 2 characters, so the
  // rest starts at 3 and is "3456". A reply with a further comma, "12,3,4", leaves "3,4", which
  // Count rejects.
  const std::string read_kb(p.active_consumers.substr(consumers[0].size() + 1));
  const std::string written_kb(p.active_topics.substr(topics[0].size() + 1));
  auto groups = Count(p.active_groups);
  auto consumer_count = Count(std::string(consumers[0]));
  auto read = Count(read_kb);
  auto topic_count = Count(std::string(topics[0]));
  auto written = Count(written_kb);
  if (!groups || !consumer_count || !read || !topic_count || !written) {
    return Error{RegistryErrc::kDamaged, "the registry gave a count that is no number"};
  }
  // Operation 9 answers the members "ConsumerDetails" and "ProducerDetails",
  // operation 83 the member "GroupDetails" with its list left open.
  auto alerts = algoutils::ParseJson(p.alerts);
  auto details = algoutils::ParseJson("{" + p.details + "}");
  // The reply "GroupDetails":[{"a":1} becomes {"GroupDetails":[{"a":1}]}. An empty reply becomes
  // "{]}" and is refused, whereas empty details above become "{}" and pass.
  auto group_details = algoutils::ParseJson("{" + p.group_details + "]}");
  if (!alerts.ok() || !details.ok() || !details->is_object() || !group_details.ok() ||
      !group_details->is_object()) {
    return Error{RegistryErrc::kDamaged, "the registry's detail lists are not valid JSON"};
  }

  const double rounded = std::round(p.log_megabytes);
  algoutils::OJson server;
  server["kafkabrokerhost"] = p.host_address;
  server["kafkabrokerport"] = p.broker_port;
  server["hostname"] = p.hostname;
  // JSON has no NaN or infinity, so a size that is not finite is written as 0.
  server["kafkaLogFolderSize(MB)"] = algoutils::JsonNumber(std::isfinite(rounded) ? rounded : 0);
  server["NumberofActiveGroups"] = std::move(*groups);
  server["NumberofActiveConsumers"] = std::move(*consumer_count);
  server["TotalConsumerBytesRead(Kb)"] = std::move(*read);
  server["NumberofActiveTopics"] = std::move(*topic_count);
  server["TotalProducerBytesWritten(Kb)"] = std::move(*written);
  server["Alerts"] = std::move(*alerts);
  algoutils::OJson doc;
  doc["ServerDetails"] = std::move(server);
  for (auto* part : {&*details, &*group_details}) {
    // Members are moved to the top level beside ServerDetails, details first and groups after
    // them. A key that occurs twice keeps the later value.
    for (auto& [key, value] : part->items()) doc[key] = std::move(value);
  }
  return algoutils::DumpJson(doc);
}

}  // namespace zento::registry
