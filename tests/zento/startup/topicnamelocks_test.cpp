// Topic-name locks in the service process: a "/createtopics" that waits on a
// frozen cluster of the test's own holds only its own names, so a creation of
// another name on the healthy test broker answers as fast as it does alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kafkaproducer/kafkatest.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/ownbroker.h"
#include "support/services.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Names that shared one lock when names shared 64 locks by hash: the kind
// of names a lock table of fixed size holds up behind each other.
std::vector<std::string> NamesOfOneSlot(const std::string& prefix, size_t count) {
  const auto slot = [](const std::string& n) { return std::hash<std::string_view>{}(n) % 64; };
  std::vector<std::string> names;
  for (int i = 0; names.size() < count; ++i) {
    std::string name = prefix + std::to_string(i);
    if (names.empty() || slot(name) == slot(names.front())) names.push_back(std::move(name));
  }
  return names;
}

class TopicNameLocksTest : public servicetest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ZENTO_NEED_SERVICE(shared_broker_, "ZENTO_TEST_KAFKA");
    frozen_ = std::make_unique<testsupport::OwnBroker>(ZENTO_SOURCE_DIR);
    ASSERT_TRUE(frozen_->Start()) << frozen_->error();
  }

  // "/createtopics" of one topic; `cluster` "" is the configured one.
  std::optional<testsupport::HttpAnswer> Create(const std::string& topic, const std::string& cluster) {
    testsupport::HttpClient client("127.0.0.1", port_);
    client.set_timeout(120s);
    std::string target = std::string("/createtopics?zentotoken=") + servicetest::kAdminToken +
                         "&companyname=Acme&contactname=Ann&contactemail=a%40b.c&location=l&description=d"
                         "&numpartitions=1&replicationfactor=1&topic=" +
                         topic;
    if (!cluster.empty()) {
      const size_t colon = cluster.rfind(':');
      target += "&brokerhost=" + cluster.substr(0, colon) + "&brokerport=" + cluster.substr(colon + 1);
    }
    return client.Get(target);
  }
  // Creates the topic and answers how long the service took; fails the
  // test unless the topic got its producer id.
  std::chrono::milliseconds TimedCreate(const std::string& topic, const std::string& cluster) {
    const auto start = Clock::now();
    auto answer = Create(topic, cluster);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_TRUE(answer && answer->body.find("ProducerId-") != std::string::npos)
        << topic << ": " << (answer ? answer->body : "(no answer)");
    return took;
  }

  std::string shared_broker_;
  std::unique_ptr<testsupport::OwnBroker> frozen_;
};

TEST_F(TopicNameLocksTest, ACreationWaitingOnAFrozenClusterHoldsUpNoOtherName) {
  ASSERT_TRUE(StartService(shared_broker_, "ZENTODEBUG=1\n"));
  TimedCreate(kafkatest::UniqueTopic("locks-warm"), frozen_->address());
  const std::chrono::milliseconds alone = TimedCreate(kafkatest::UniqueTopic("locks-alone"), "");

  // One request creates many topics on the cluster that freezes while they
  // are made: those then in flight wait on it, each holding its name.
  std::vector<std::string> names = NamesOfOneSlot(kafkatest::UniqueTopic("locks") + "-", 101);
  const std::string other = names.back();
  names.pop_back();
  std::string stuck;
  for (const std::string& n : names) stuck += (stuck.empty() ? "" : ",") + n;
  auto waiting = std::async(std::launch::async, [&] { return Create(stuck, frozen_->address()); });
  const std::string created = "Custom topic created " + names.front().substr(0, names.front().rfind('-'));
  for (auto until = Clock::now() + 60s; service_.Output().find(created) == std::string::npos && Clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  frozen_->Freeze();
  ASSERT_NE(service_.Output().find(created), std::string::npos) << "no topic of the request was made";
  std::this_thread::sleep_for(500ms);

  const std::chrono::milliseconds beside = TimedCreate(other, "");
  const bool still_waiting = waiting.wait_for(0s) != std::future_status::ready;
  frozen_->Thaw();
  auto stuck_answer = waiting.get();
  EXPECT_TRUE(still_waiting) << "the request on the frozen cluster ended before the other one: "
                             << (stuck_answer ? stuck_answer->body.substr(0, 2000) : "(no answer)");
  // Held up by a stuck name, it would wait out the frozen cluster's time-out.
  EXPECT_LT(beside, alone + 5s) << "alone " << alone.count() << " ms, beside the stuck ones " << beside.count()
                                << " ms";
  std::printf("createtopics on the healthy cluster: %lld ms alone, %lld ms beside a request stuck on a frozen "
              "cluster\n",
              static_cast<long long>(alone.count()), static_cast<long long>(beside.count()));
  EXPECT_TRUE(service_.Running());
}

}  // namespace
