#pragma once
// The service started as its own process on the test broker, in the test's
// working folder, with the settings a test adds to "zento.env".
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/random.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "support/kafkatopics.h"
#include "support/process.h"
#include "support/workdir.h"

namespace servicetest {

inline constexpr const char* kAdminToken = "admin-token-process-0123456789";
inline constexpr const char* kUserToken = "user-token-process-0123456789";

class ServiceTest : public testsupport::WorkdirTest {
 protected:
  // Plain Kafka, listening on 127.0.0.1 and a free port, INFO lines off;
  // `settings` come first, so they win over these (the first line of a key
  // counts). False when it did not come up.
  bool StartService(const std::string& broker, const std::string& settings,
                    const testsupport::ProcessLimits& limits = {}) {
    testsupport::WriteFile("admin.tok", kAdminToken);
    testsupport::WriteFile("user.tok", kUserToken);
    testsupport::WriteFile("zento.env", settings + "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + broker +
                                            "\nONPREM=1\nZENTO_IP=127.0.0.1\nZENTODEBUG=0\n");
    service_.Start({}, limits);
    port_ = service_.WaitUntilServing();
    return port_ > 0;
  }

  // How often the text stands in the service's output so far.
  size_t OutputCount(const std::string& text) const {
    const std::string out = service_.Output();
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
    return n;
  }
  // Waits until it stands there `n` times; false when it did not within `limit`.
  bool AwaitOutputCount(const std::string& text, size_t n,
                        std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (OutputCount(text) < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return OutputCount(text) >= n;
  }

  testsupport::ServiceProcess service_{ZENTO_BINARY};
  int port_ = 0;
};

// The newest offset of partition 0; -1 when it cannot be had.
inline int64_t HighWatermark(const std::string& broker, const std::string& topic) {
  char err[256];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker.c_str(), err, sizeof err);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
  if (rk == nullptr) return -1;
  int64_t low = -1, high = -1;
  rd_kafka_query_watermark_offsets(rk, topic.c_str(), 0, &low, &high, 10000);
  rd_kafka_destroy(rk);
  return high;
}

// Sends each value to the topic straight to the broker (not through the
// service) and waits for the broker's answer.
inline void ProduceDirect(const std::string& broker, const std::string& topic, const std::vector<std::string>& values) {
  auto producer = kafkaproducer::InitKafkaEventClient({broker}, testsupport::PlainConfig(), 0);
  ASSERT_TRUE(producer.ok()) << producer.error().text;
  for (const std::string& v : values) {
    ASSERT_TRUE(kafkaproducer::Startproducerfast(*producer, topic, v, algoutils::RandomIdentifier(12)).ok()) << topic;
  }
}

// A device reading of the custom-JSON preprocessing at 10:0<minute> (minute
// below 10); read with the criteria kDeviceCriteria.
inline std::string DeviceReading(const std::string& dev, double v, int minute) {
  return algoutils::DumpJson({{"dev", dev}, {"kind", "temp"}, {"v", v}, {"name", "pump"},
                              {"ts", "2025-01-01T10:0" + std::to_string(minute) + ":00"},
                              {"id", dev + "-" + std::to_string(minute)}});
}
inline constexpr const char* kDeviceCriteria =
    "uid=dev,filter:allrecords~subtopics=kind~values=v~identifiers=name~datetime=ts~msgid=id~latlong=";

}  // namespace servicetest
