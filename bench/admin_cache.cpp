// What the cache of Kafka clients saves on the administration routes:
// "/listtopics" and "/modifytopicdetails" (raising partitions) called through
// their handlers, each against a baseline measured in the same run with a
// cache that keeps no client (every request opens and closes its own, as
// before the cache). Plain and TLS listeners of the same broker. The
// baseline is also what the first "/listtopics" of a new service costs (its
// clients not yet open): it is printed beside a cold `kcat -L` of the same
// listener, which lists the same topics but also starts a process and
// prints, and beside its like, the library alone doing the route's work with
// a new client (every topic's metadata, then every topic's configuration),
// as many times. Likewise the first "/consumefromtopic" of 200 records of one
// partition, beside a cold `kcat -C -c 200` reading the same records.
// Targets (the plain listener, new clients): "/listtopics" at most 3 x the
// library alone doing the same, "/consumefromtopic" at most 3 x the cold
// `kcat -C`; the cache's saving has none. Wrong results (exit 1): a "/listtopics" answer that misses a topic
// this run made or gives it another partition count, a "/modifytopicdetails"
// answer other than the registry's "SUCCESS" (the topic is registered first)
// or a topic not raised to the partitions asked, a "/consumefromtopic"
// answer without each record once as written; the anchors fail when kcat
// exits non-zero, lists other than this run's topics or reads other than
// each of the 200 records once as written.
// Usage: bench_admin_cache (with the variables of scripts/kafka.sh's env file).
#include <librdkafka/rdkafka.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientcache.h"
#include "verdict.h"
#include "windowcheck.h"
#include "zento/counterstore.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"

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

// Milliseconds per request of `count` calls; each answer goes to `check`
// outside the timed part.
template <class Call, class Check>
double PerRequest(int count, Call call, Check check) {
  double ms = 0;
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    std::string body = call(i);
    ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    check(i, body);
  }
  return ms / count;
}

// The topics this run made, with the partitions each must have.
std::map<std::string, int> g_made;

std::string Quoted(const std::string& body) {
  return body.size() > 300 ? body.substr(0, 300) + "... (" + std::to_string(body.size()) + " bytes)" : body;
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
  verdict::Check(admin.ok() && (*admin)->CreateTopic(topic, 1, 1).ok(), "cannot create " + topic);
  g_made[topic] = 1;
  return topic;
}

// Every topic this run made, with its partitions: the listing must hold them.
void CheckListing(const std::string& body) {
  auto listing = algoutils::ParseJson(body);
  if (!listing.ok() || !listing->is_object() || listing->contains("ERROR")) {
    verdict::Wrong("/listtopics answered " + Quoted(body));
  }
  for (const auto& [topic, partitions] : g_made) {
    auto entry = listing->find(topic);
    if (entry == listing->end() || !entry->is_object() || entry->value("NumPartitions", -1) != partitions) {
      verdict::Wrong("/listtopics does not list " + topic + " with " + std::to_string(partitions) + " partitions");
    }
  }
}

double ListTopics(const Listener& l) {
  return PerRequest(
      kRequests, [&](int) { return Call(&zento::CounterStore::listtopics, Query(l)); },
      [](int, const std::string& body) { CheckListing(body); });
}

// Each request raises the partitions by one, as an administrator would, on a
// topic registered as topic creation registers it.
double RaisePartitions(const Listener& l, const Listener& plain) {
  const std::string topic = NewTopic(plain);
  zentodb::TopicRegistration r;
  r.Algotopic = topic;
  r.Companyname = "Acme";
  r.Partitions = 1;
  r.Replicationfactor = 1;
  r.Created = zentodb::Rfc3339Now();
  auto registered = zentodb::Opendb("zento.db", topic, 51, r.ToJson());
  verdict::Check(registered.ok(), "cannot register " + topic);
  const double ms = PerRequest(
      kRequests,
      [&](int i) {
        return Call(&zento::CounterStore::modifytopicdetails,
                    Query(l) + "&topic=" + topic + "&partition=" + std::to_string(i + 2));
      },
      [&](int i, const std::string& body) {
        verdict::Check(body == "SUCCESS", "/modifytopicdetails to " + std::to_string(i + 2) + " partitions answered " +
                                              Quoted(body));
      });
  g_made[topic] = kRequests + 1;
  auto admin = kafkaproducer::ClusterAdmin::Open({plain.address}, *kafkaproducer::ConfigFor(0));
  verdict::Check(admin.ok(), "no administrator of " + plain.address);
  auto described = (*admin)->DescribeTopics({topic});
  verdict::Check(described.ok() && described->size() == 1 && described->front().partitions == kRequests + 1,
                 topic + " was not raised to " + std::to_string(kRequests + 1) + " partitions");
  return ms;
}

// Milliseconds per cold `kcat -L` on the plain listener; the listing must
// hold every topic this run made.
double KcatList(const Listener& l) {
  if (l.enabletls != 0) return 0;
  const std::string cmd = "kcat -L -b " + l.address + " 2>/dev/null";
  return PerRequest(
      kRequests,
      [&](int) {
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) verdict::AnchorFailed("cannot run kcat");
        std::string out;
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        if (pclose(p) != 0) verdict::AnchorFailed(cmd + " failed");
        return out;
      },
      [](int, const std::string& out) {
        for (const auto& [topic, partitions] : g_made) {
          const std::string line = "  topic \"" + topic + "\" with " + std::to_string(partitions) + " partitions:";
          if (out.find(line) == std::string::npos) verdict::AnchorFailed("kcat -L does not list " + topic);
        }
      });
}

// The route's own work on the library alone, as a program of its own would
// do it: a new client (the service's connect settings), every topic's
// metadata, then every topic's configuration in one DescribeConfigs. kcat
// -L does only the first two; this is the like-for-like anchor.
double LibraryList(const Listener& l) {
  if (l.enabletls != 0) return 0;
  return PerRequest(kRequests, [&](int) -> std::string {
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
  }, [](int, const std::string& out) {
    if (out.empty()) verdict::AnchorFailed("the library's metadata and DescribeConfigs failed");
  });
}

// Message `offset` of a filled topic.
std::string FilledMessage(const std::string& topic, int64_t offset) {
  return "{\"Topic\":\"" + topic + "\",\"v\":" + std::to_string(offset + 1) + "}";
}

// A topic of one partition holding kConsumed JSON messages.
std::string FilledTopic(const Listener& plain) {
  const std::string topic = NewTopic(plain);
  const std::string cmd = "for i in $(seq 1 " + std::to_string(kConsumed) + "); do printf '{\"Topic\":\"" + topic +
                          "\",\"v\":%d}\\n' $i; done | kcat -P -b " + plain.address + " -t " + topic + " -p 0";
  verdict::Check(std::system(cmd.c_str()) == 0, "cannot fill " + topic);
  return topic;
}

// The check of a read of the filled topic: offsets 0 to kConsumed - 1 of its
// one partition, each once with the message written there.
verdict::WindowCheck Filled(const std::string& topic) {
  return verdict::WindowCheck({{topic, 1, 0, kConsumed}},
                              [topic](size_t, int32_t, int64_t offset) { return FilledMessage(topic, offset); });
}

// "/consumefromtopic" of the whole topic, each request on new clients; exits
// unless every record comes back once, as written.
double ConsumeCold(const Listener& l, const std::string& topic) {
  return PerRequest(
      kRequests / 4,
      [&](int) {
        return Call(&zento::CounterStore::consumefromtopic,
                    Query(l, kUserToken) + "&topic=" + topic + "&companyname=Acme&rollbackoffsets=" +
                        std::to_string(kConsumed));
      },
      [&](int, const std::string& body) {
        // One topic's window: the envelope's one object, with the count of
        // partitions added after its details.
        const std::string tail = ",\"TotalPartitions\":1}";
        verdict::Check(body.size() > tail.size() && body.compare(body.size() - tail.size(), tail.size(), tail) == 0,
                       "/consumefromtopic answered " + Quoted(body));
        verdict::WindowCheck window = Filled(topic);
        window.Envelope(std::string_view(body).substr(0, body.size() - tail.size()));
        window.Envelope("}");
        if (const std::string wrong = window.Verdict(); !wrong.empty()) {
          verdict::Wrong("/consumefromtopic answered " + wrong);
        }
      });
}

// kcat ends after the count (-c), as the route ends at the newest offset.
double ConsumeKcat(const Listener& l, const std::string& topic) {
  const std::string cmd = "kcat -C -b " + l.address + " -t " + topic + " -p 0 -o beginning -c " +
                          std::to_string(kConsumed) + " -q -f '%p\t%o\t%s\n' 2>/dev/null";
  return PerRequest(
      kRequests / 4,
      [&](int) {
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) verdict::AnchorFailed("cannot run kcat");
        std::string out;
        char line[512];
        while (std::fgets(line, sizeof line, p) != nullptr) out += line;
        if (pclose(p) != 0) verdict::AnchorFailed(cmd + " failed");
        return out;
      },
      [&](int, const std::string& out) {
        verdict::WindowCheck window = Filled(topic);
        window.KcatLines(out, topic);
        if (const std::string wrong = window.Verdict(); !wrong.empty()) verdict::AnchorFailed("kcat -C printed " + wrong);
      });
}

void Report(const char* route, const Listener& l, double baseline, double cached) {
  std::printf("%-20s %-6s baseline %7.2f ms/request   cached %7.2f ms/request   ratio %.2f   saving %4.1f%%\n",
              route, l.name, baseline, cached, verdict::Ratio(baseline, cached, "the cached call"),
              100.0 * (baseline - cached) / baseline);
}

}  // namespace

int main() {
  const Listener plain{"plain", Env("ZENTO_TEST_KAFKA"), 0};
  const Listener tls{"TLS", Env("ZENTO_TEST_KAFKA_SSL"), 1};
  if (plain.address.empty() || tls.address.empty()) {
    std::fprintf(stderr, "set the variables of scripts/kafka.sh's env file first\n");
    return 1;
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
  (void)NewTopic(plain);  // so that the first listing has one of this run's topics to show
  verdict::Targets targets;
  for (const Listener* l : {&plain, &tls}) {
    kafkaproducer::SetSharedClientLimits({0, std::chrono::seconds(300), std::chrono::seconds(0)});
    const double list_base = ListTopics(*l);
    const double raise_base = RaisePartitions(*l, plain);
    kafkaproducer::SetSharedClientLimits({16, std::chrono::seconds(300), std::chrono::seconds(0)});
    const double list_cached = ListTopics(*l);
    const double raise_cached = RaisePartitions(*l, plain);
    Report("/listtopics", *l, list_base, list_cached);
    if (const double kcat = KcatList(*l); kcat > 0) {
      std::printf("%-20s %-6s new clients %7.2f ms/request   kcat -L (cold, metadata only) %7.2f ms   ratio %.2f\n",
                  "/listtopics", l->name, list_base, kcat, list_base / kcat);
      const double same_work = LibraryList(*l);
      const double list_ratio = verdict::Ratio(list_base, same_work, "the library alone");
      std::printf("%-20s %-6s new clients %7.2f ms/request   library alone, metadata and every topic's "
                  "configuration (new client) %7.2f ms   ratio %.2f\n",
                  "/listtopics", l->name, list_base, same_work, list_ratio);
      targets.AtMost("/listtopics with new clients over the library alone doing the same", list_ratio, 3, "x");
      const std::string topic = FilledTopic(plain);
      kafkaproducer::SetSharedClientLimits({0, std::chrono::seconds(300), std::chrono::seconds(0)});
      const double consume = ConsumeCold(*l, topic);
      kafkaproducer::SetSharedClientLimits({16, std::chrono::seconds(300), std::chrono::seconds(0)});
      const double kcat_consume = ConsumeKcat(*l, topic);
      const double consume_ratio = verdict::Ratio(consume, kcat_consume, "kcat -C");
      std::printf("%-20s %-6s new clients %7.2f ms/request   kcat -C -c %d (cold) %7.2f ms   ratio %.2f\n",
                  "/consumefromtopic", l->name, consume, kConsumed, kcat_consume, consume_ratio);
      targets.AtMost("first /consumefromtopic with new clients over a cold kcat -C", consume_ratio, 3, "x");
    }
    Report("/modifytopicdetails", *l, raise_base, raise_cached);
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return targets.Finish();
}
