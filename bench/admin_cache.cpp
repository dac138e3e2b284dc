// What the cache of Kafka clients saves on the administration routes:
// "/listtopics" and "/modifytopicdetails" (raising partitions) called through
// their handlers, each against a baseline measured in the same run with a
// cache that keeps no client (every request opens and closes its own, as
// before the cache). Plain and TLS listeners of the same broker. The
// baseline is also what the first "/listtopics" of a new service costs (its
// clients not yet open): it is printed beside a cold `kcat -L` of the same
// listener, which lists the same topics but also starts a process and prints.
// Likewise the first "/consumefromtopic" of 200 records of one partition,
// beside a cold `kcat -C -c 200` reading the same records.
// Usage: bench_admin_cache (with the variables of scripts/kafka.sh's env file).
#include <librdkafka/rdkafka.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientcache.h"
#include "zento/counterstore.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 40;
constexpr const char* kToken = "bench-admin-token-0123456789";
constexpr const char* kUserToken = "bench-user-token-0123456789";
constexpr int kConsumed = 200;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

struct Listener {
  const char* name;
  std::string address;  // host:port
  int enabletls;
};

std::string Query(const Listener& l, const char* token = kToken) {
  const size_t colon = l.address.rfind(':');
  return std::string("zentotoken=") + token + "&brokerhost=" + l.address.substr(0, colon) +
         "&brokerport=" + l.address.substr(colon + 1) + "&enabletls=" + std::to_string(l.enabletls);
}

// Milliseconds per request of `count` calls; exits on an answer that is an error.
template <class Call>
double PerRequest(int count, Call call) {
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string body = call(i);
    if (body.empty() || body.find("ERROR") != std::string::npos) {
      std::fprintf(stderr, "request %d failed: %s\n", i, body.c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / count;
}

std::string Call(void (zento::CounterStore::*handler)(zento::http::ResponseWriter&,
                                                       const zento::http::Request&),
                 const std::string& query) {
  static zento::CounterStore store;
  zento::http::Request r;
  r.method = "GET";
  r.raw_query = query;
  zento::http::ResponseWriter w;
  (store.*handler)(w, r);
  return w.body();
}

std::string NewTopic(const Listener& plain) {
  const std::string topic = "bench-admin-" + algoutils::RandomIdentifier(10);
  auto admin = kafkaproducer::ClusterAdmin::Open({plain.address}, *kafkaproducer::ConfigFor(0));
  if (!admin.ok() || !(*admin)->CreateTopic(topic, 1, 1).ok()) {
    std::fprintf(stderr, "cannot create %s\n", topic.c_str());
    std::exit(1);
  }
  return topic;
}

double ListTopics(const Listener& l) {
  return PerRequest(kRequests, [&](int) { return Call(&zento::CounterStore::listtopics, Query(l)); });
}

// Each request raises the partitions by one, as an administrator would.
double RaisePartitions(const Listener& l, const Listener& plain) {
  const std::string topic = NewTopic(plain);
  return PerRequest(kRequests, [&](int i) {
    std::string body = Call(&zento::CounterStore::modifytopicdetails,
                            Query(l) + "&topic=" + topic + "&partition=" + std::to_string(i + 2));
    // A topic without a registry record is answered so; the cluster part is done.
    return body == "ERROR: Topic does not exist" ? std::string("ok") : body;
  });
}

// Milliseconds per cold `kcat -L` on the plain listener; exits when it fails.
double KcatList(const Listener& l) {
  if (l.enabletls != 0) return 0;
  const std::string cmd = "kcat -L -b " + l.address + " > /dev/null 2>&1";
  return PerRequest(kRequests, [&](int) { return std::string(std::system(cmd.c_str()) == 0 ? "ok" : ""); });
}

// The route's own work on the library alone, as a program of its own would
// do it: a new client (the service's connect settings), every topic's
// metadata, then every topic's configuration in one DescribeConfigs. kcat
// -L does only the first two; this is the like-for-like anchor.
double LibraryList(const Listener& l) {
  if (l.enabletls != 0) return 0;
  return PerRequest(kRequests / 4, [&](int) -> std::string {
    char err[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    for (const auto& [k, v] : {std::pair<const char*, std::string>{"bootstrap.servers", l.address},
                               {"enable.sparse.connections", "false"},
                               {"reconnect.backoff.ms", "1"}}) {
      rd_kafka_conf_set(conf, k, v.c_str(), err, sizeof err);
    }
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
    if (rk == nullptr) return "";
    std::string out;
    const rd_kafka_metadata_t* md = nullptr;
    if (rd_kafka_metadata(rk, 1, nullptr, &md, 10000) == RD_KAFKA_RESP_ERR_NO_ERROR) {
      std::vector<rd_kafka_ConfigResource_t*> res;
      for (int i = 0; i < md->topic_cnt; ++i) {
        res.push_back(rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, md->topics[i].topic));
      }
      rd_kafka_queue_t* q = rd_kafka_queue_new(rk);
      rd_kafka_DescribeConfigs(rk, res.data(), res.size(), nullptr, q);
      rd_kafka_event_t* ev = rd_kafka_queue_poll(q, 60000);
      size_t count = 0;
      if (ev != nullptr && rd_kafka_event_error(ev) == RD_KAFKA_RESP_ERR_NO_ERROR) {
        (void)rd_kafka_DescribeConfigs_result_resources(rd_kafka_event_DescribeConfigs_result(ev), &count);
      }
      if (count == res.size()) out = std::to_string(count) + " topics";
      if (ev != nullptr) rd_kafka_event_destroy(ev);
      rd_kafka_queue_destroy(q);
      for (auto* r : res) rd_kafka_ConfigResource_destroy(r);
      rd_kafka_metadata_destroy(md);
    }
    rd_kafka_destroy(rk);
    return out;
  });
}

// A topic of one partition holding kConsumed JSON messages.
std::string FilledTopic(const Listener& plain) {
  const std::string topic = NewTopic(plain);
  const std::string cmd = "for i in $(seq 1 " + std::to_string(kConsumed) + "); do printf '{\"Topic\":\"" + topic +
                          "\",\"v\":%d}\\n' $i; done | kcat -P -b " + plain.address + " -t " + topic + " -p 0";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "cannot fill %s\n", topic.c_str());
    std::exit(1);
  }
  return topic;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// "/consumefromtopic" of the whole topic, each request on new clients; exits
// unless every record comes back.
double ConsumeCold(const Listener& l, const std::string& topic) {
  return PerRequest(kRequests / 4, [&](int) {
    std::string body = Call(&zento::CounterStore::consumefromtopic,
                            Query(l, kUserToken) + "&topic=" + topic + "&companyname=Acme&rollbackoffsets=" +
                                std::to_string(kConsumed));
    if (Count(body, "\"Topic\":\"" + topic + "\"") != static_cast<size_t>(kConsumed)) {
      std::fprintf(stderr, "wrong result: not %d records: %.200s\n", kConsumed, body.c_str());
      std::exit(1);
    }
    return body;
  });
}

double ConsumeKcat(const Listener& l, const std::string& topic) {
  const std::string cmd = "kcat -C -b " + l.address + " -t " + topic + " -p 0 -o beginning -c " +
                          std::to_string(kConsumed) + " -e -q 2>/dev/null";
  return PerRequest(kRequests / 4, [&](int) {
    FILE* p = popen(cmd.c_str(), "r");
    size_t lines = 0;
    char line[512];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) ++lines;
    if (p == nullptr || pclose(p) != 0 || lines != static_cast<size_t>(kConsumed)) return std::string();
    return std::string("ok");
  });
}

void Report(const char* route, const Listener& l, double baseline, double cached) {
  std::printf("%-20s %-6s baseline %7.2f ms/request   cached %7.2f ms/request   ratio %.2f   saving %4.1f%%\n",
              route, l.name, baseline, cached, baseline / cached,
              100.0 * (baseline - cached) / baseline);
}

}  // namespace

int main() {
  const Listener plain{"plain", Env("ZENTO_TEST_KAFKA"), 0};
  const Listener tls{"TLS", Env("ZENTO_TEST_KAFKA_SSL"), 1};
  if (plain.address.empty() || tls.address.empty()) {
    std::fprintf(stderr, "set the variables of scripts/kafka.sh's env file first\n");
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("bench-admin-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::ofstream("admin.tok") << kToken;
  std::ofstream("user.tok") << kUserToken;
  algoutils::log::SetSink([](std::string_view) {});
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.ONPREM = "1";
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = plain.address;
    s.SSL_CLIENT_CERT_FILE = Env("ZENTO_TEST_KAFKA_CLIENT_CERT");
    s.SSL_CLIENT_KEY_FILE = Env("ZENTO_TEST_KAFKA_CLIENT_KEY");
    s.SSL_SERVER_CERT_FILE = Env("ZENTO_TEST_KAFKA_CA");
  });
  kafkaproducer::BuildStartupConfigurations();

  std::printf("%d requests each, handlers called directly, broker %s\n", kRequests,
              plain.address.c_str());
  for (const Listener* l : {&plain, &tls}) {
    kafkaproducer::SetSharedClientLimits({0, std::chrono::seconds(300), std::chrono::seconds(0)});
    const double list_base = ListTopics(*l);
    const double raise_base = RaisePartitions(*l, plain);
    kafkaproducer::SetSharedClientLimits({16, std::chrono::seconds(300), std::chrono::seconds(0)});
    const double list_cached = ListTopics(*l);
    const double raise_cached = RaisePartitions(*l, plain);
    Report("/listtopics", *l, list_base, list_cached);
    if (const double kcat = KcatList(*l); kcat > 0) {
      std::printf("%-20s %-6s new clients %7.2f ms/request   kcat -L (cold) %7.2f ms   ratio %.2f (target at most 3)\n",
                  "/listtopics", l->name, list_base, kcat, list_base / kcat);
      const double same_work = LibraryList(*l);
      std::printf("%-20s %-6s new clients %7.2f ms/request   library alone, metadata and every topic's "
                  "configuration (new client) %7.2f ms   ratio %.2f\n",
                  "/listtopics", l->name, list_base, same_work, list_base / same_work);
      const std::string topic = FilledTopic(plain);
      kafkaproducer::SetSharedClientLimits({0, std::chrono::seconds(300), std::chrono::seconds(0)});
      const double consume = ConsumeCold(*l, topic);
      kafkaproducer::SetSharedClientLimits({16, std::chrono::seconds(300), std::chrono::seconds(0)});
      const double kcat_consume = ConsumeKcat(*l, topic);
      std::printf("%-20s %-6s new clients %7.2f ms/request   kcat -C -c %d (cold) %7.2f ms   ratio %.2f (target at most 3)\n",
                  "/consumefromtopic", l->name, consume, kConsumed, kcat_consume, consume / kcat_consume);
    }
    Report("/modifytopicdetails", *l, raise_base, raise_cached);
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
