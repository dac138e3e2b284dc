/*
 * Gives transport tests a table from route names to broker handlers and a fixture that serves it.
 * TransportTest hands the table to its base class when it is constructed, so a route must be in
 * the table before a test can call it. Registration goes through the registry helper, and teardown
 * undoes the batch pause before the base class cleans up.
 */
#pragma once
// The transport routes served over a real socket (brokerroutes.h) with an
// empty registry.
#include <map>
#include <string>
#include <string_view>

#include "zento/batchscheduler.h"
#include "zento/brokerroutes.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/registeredtopic.h"
#include "zentodb/rights.h"

namespace transporttest {

inline constexpr const char* kAdmin = zentotest::kAdminToken;
inline constexpr const char* kUser = zentotest::kUserToken;

using Handler = zentotest::Handler;

// Built on the first call and shared by later ones, so the reference stays valid between tests.
// The keys are views of string literals; a key made from a temporary string would dangle.
inline const std::map<std::string_view, Handler>& TransportHandlers() {
  using zento::CounterStore;
  static const std::map<std::string_view, Handler> handlers = {
      {"areyoubusy", &CounterStore::areyoubusy},
      {"producetotopic", &CounterStore::producetotopic},
      {"producetotopicbulk", &CounterStore::producetotopicbulk},
      {"createjointopicstreams", &CounterStore::createjointopicstreams},
      {"producetotopicstream", &CounterStore::producetotopicstream},
      {"consumefromtopic", &CounterStore::consumefromtopic},
      {"consumefromtopicbatch", &CounterStore::consumefromtopicbatch},
      {"consumefromstreamtopic", &CounterStore::consumefromstreamtopic},
      {"createconsumergroup", &CounterStore::createconsumergroup},
      {"consumergroupconsumefromtopic", &CounterStore::consumergroupconsumefromtopic},
  };
  return handlers;
}

using Message = zentotest::TopicMessage;
using zentotest::PlainConfig;
using zentotest::ReadTopic;

class TransportTest : public zentotest::BrokerRouteTest {
 protected:
  TransportTest() : BrokerRouteTest(TransportHandlers()) {}
  // Clearing the pause here keeps one test's setting from reaching the next, even when that test
  // fails midway.
  void TearDown() override {
    zento::SetBatchPause(nullptr);
    BrokerRouteTest::TearDown();
  }

  // Records the topic in the registry; answers its producer id.
  std::string Register(const std::string& topic) { return zentodbtest::RegisterTopic(topic); }
};

}  // namespace transporttest
