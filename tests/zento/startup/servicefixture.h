#pragma once
// The service started as its own process on the test broker, in the test's
// working folder, with the settings a test adds to "zento.env".
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <cstdint>
#include <string>

#include "support/process.h"
#include "support/workdir.h"

namespace servicetest {

inline constexpr const char* kAdminToken = "admin-token-process-0123456789";
inline constexpr const char* kUserToken = "user-token-process-0123456789";

class ServiceTest : public testsupport::WorkdirTest {
 protected:
  // Plain Kafka, listening on 127.0.0.1 and a free port, INFO lines off.
  // False when it did not come up.
  bool StartService(const std::string& broker, const std::string& settings,
                    const testsupport::ProcessLimits& limits = {}) {
    testsupport::WriteFile("admin.tok", kAdminToken);
    testsupport::WriteFile("user.tok", kUserToken);
    testsupport::WriteFile("zento.env", "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + broker +
                                            "\nONPREM=1\nZENTO_IP=127.0.0.1\nZENTODEBUG=0\n" +
                                            settings);
    service_.Start({}, limits);
    port_ = service_.WaitUntilServing();
    return port_ > 0;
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

}  // namespace servicetest
