// The service's own copy: "/writestreamtobrokers" of COUNT messages of 200
// bytes on one partition, from the one-broker cluster to the three-broker
// cluster, asked of a ZENTO process started here, beside kcat piping the same
// topic between the same clusters (`kcat -C | kcat -P`) in the same round.
// Each round has a topic of its own, kcat and the service taking turns to go
// first. Prints the seconds and messages/s of both per round (the service's
// from the request to its answer, which includes connecting and preparing
// the run; kcat's from starting its two processes to their end) and the
// ratio of the medians. Target: the ratio of the medians at least 0.5.
// The service must answer 200 with an empty body (every message copied), the
// destination topic hold each message exactly once with its value and
// origin, and the log topic one record per message naming where its copy
// landed; kcat's pipe must exit 0 and its destination hold each message
// exactly once, with its value, too.
// Usage: bench_replication_http [FROM TO [COUNT [ROUNDS]]] (default:
// $ZENTO_TEST_KAFKA, $ZENTO_TEST_KAFKA2, 200000, 5). Run by hand against
// scripts/kafka.sh and scripts/kafkacluster.sh.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "replicationbench.h"
#include "support/http.h"
#include "support/process.h"
#include "support/workdir.h"
#include "verdict.h"

namespace {

constexpr const char* kAdminToken = "bench-admin-token-0123456789";

// The service in a scratch folder of its own, on the source cluster.
class Service {
 public:
  explicit Service(const std::string& broker) : process_(ZENTO_BINARY) {
    testsupport::WriteFile("admin.tok", kAdminToken);
    testsupport::WriteFile("user.tok", "bench-user-token-0123456789");
    std::filesystem::permissions("admin.tok", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::permissions("user.tok", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    testsupport::WriteFile("zento.env", "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + broker +
                                            "\nONPREM=1\nZENTO_IP=127.0.0.1\nZENTODEBUG=0\n");
    process_.Start({});
    port_ = process_.WaitUntilServing(std::chrono::seconds(90));
    if (port_ <= 0) verdict::Wrong("the service did not come up: " + process_.Output());
  }
  ~Service() {
    process_.Signal(SIGTERM);
    (void)process_.Wait(std::chrono::seconds(30));
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int port() const { return port_; }

 private:
  testsupport::TempWorkdir folder_;  // the working folder, before the process and gone after it
  testsupport::ServiceProcess process_;
  int port_ = 0;
};

double Copy(const Service& service, const std::string& from, const std::string& to, const std::string& topic) {
  testsupport::HttpClient client("127.0.0.1", service.port());
  client.set_timeout(std::chrono::minutes(10));
  const std::string target = std::string("/writestreamtobrokers?zentotoken=") + kAdminToken +
                             "&brokerlistfrom=" + from + "&brokerlistto=" + to + "&topiclist=" + topic +
                             "&partitions=1&replicationfactorfrom=1"
                             "&brokercloudusernamepassfrom=bench:bench&brokercloudusernamepassto=bench:bench";
  const auto t0 = replbench::Clock::now();
  auto answer = client.Get(target);
  const double secs = replbench::Seconds(t0);
  if (!answer) verdict::Wrong("no answer from /writestreamtobrokers");
  if (answer->status != 200 || !answer->body.empty()) {
    verdict::Wrong("/writestreamtobrokers answered " + std::to_string(answer->status) + ": " + answer->body);
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  const replbench::Args args = replbench::ReadArgs(argc, argv, 200000, 5);
  const std::string& from = args.from;
  const std::string& to = args.to;
  const long count = args.count;
  const int rounds = args.rounds;
  algoutils::log::SetSink([](std::string_view) {});
  std::printf("%ld messages of %d bytes on one partition, %s -> %s, %d rounds\n", count, replbench::kSize,
              from.c_str(), to.c_str(), rounds);
  // Static: a wrong result ends the run with std::exit, which still ends the
  // service.
  static std::optional<Service> service;
  service.emplace(from);
  std::vector<double> ours;
  std::vector<double> base;
  for (int round = 1; round <= rounds; ++round) {
    const std::string topic = "bench-replhttp-" + algoutils::RandomIdentifier(8);
    replbench::CreateTopic(from, topic, 1, 1);
    replbench::Fill(from, topic, count, 1);
    replbench::Rate kcat;
    double secs = 0;
    if (round % 2 == 1) {
      kcat = replbench::KcatPipe(from, to, topic, 1, count);
      secs = Copy(*service, from, to, topic);
    } else {
      secs = Copy(*service, from, to, topic);
      kcat = replbench::KcatPipe(from, to, topic, 1, count);
    }
    replbench::ExpectCopied(to, topic, 1, count);
    base.push_back(kcat.per_second);
    ours.push_back(static_cast<double>(count) / secs);
    std::printf("round %d: %-22s %6.2f s %10.0f messages/s   %-10s %6.2f s %10.0f messages/s   ratio %.2f\n",
                round, "/writestreamtobrokers", secs, ours.back(), "kcat pipe",
                static_cast<double>(count) / kcat.per_second, kcat.per_second, ours.back() / kcat.per_second);
    std::fflush(stdout);
    replbench::RemoveTopics(from, to, topic);
  }
  const double ratio = verdict::Ratio(replbench::Median(ours), replbench::Median(base), "the kcat pipe");
  std::printf("median: %10.0f against %10.0f messages/s, ratio %.2f\n", replbench::Median(ours),
              replbench::Median(base), ratio);
  verdict::Targets targets;
  targets.AtLeast("one-partition copy over the kcat pipe, ratio of the medians", ratio, 0.5);
  return targets.Finish();
}
