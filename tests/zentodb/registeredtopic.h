#pragma once
// A topic recorded in the registry file "zento.db" of the working folder, the
// way topic creation leaves it, for tests that produce to it.
#include <gtest/gtest.h>

#include <string>

#include "zentodb/opendb.h"
#include "zentodb/records.h"

namespace zentodbtest {

// Answers the topic's producer id ("" and a test failure when it cannot).
inline std::string RegisterTopic(const std::string& topic) {
  zentodb::TopicRegistration r;
  r.Companyname = "Acme";
  r.Created = zentodb::Rfc3339Now();
  r.Algotopic = topic;
  r.Replicationfactor = 1;
  r.Partitions = 1;
  auto added = zentodb::Opendb("zento.db", topic, 51, r.ToJson());
  EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().text);
  return added.ok() ? added->reply : "";
}

}  // namespace zentodbtest
