#pragma once
// The request records of the QUILD routes and the texts "/zentoquildoptimize"
// sends, publishes and answers.
#include <cstdint>
#include <string>

#include "algoutils/result.h"

namespace zento::prediction {

struct Zentoquildoptimize {
  std::string brokerhost;  // no effect
  int64_t brokerport = 0;  // no effect
  std::string topic;       // receives the QUILD result message
  std::string token;       // "zentotoken"
  std::string quildtoken;
  std::string producerid;  // required
  int64_t ismin = 0;
  std::string algo1, algo2, algo3, perc, a1cons, a2cons, a3cons;
  int64_t forceupdate = 0;
  std::string blimits;
  int64_t step = 0;
  int64_t rowlen = 0;
  std::string microservice;  // no effect: the server list names each server's
  std::string objeq;
  int64_t enabletls = 0;
  int64_t delay = 100;  // no effect
};

struct Quildalgos {
  std::string quildalgoserver;  // address with its scheme
  int64_t quildport = 0;
  std::string token;  // "zentotoken"
  std::string quildmicroservice;
  std::string quildtoken;
};

// "hyperoptimize=1&ismin=..&algo1=..&...&blimits=..&quildtoken=", every text
// escaped; the token itself is added by the walk, which never logs it.
std::string QuildOptimizeQuery(const Zentoquildoptimize& d);

// The server's answer less its last 9 characters with "ProducerId",
// "Createdon", "Unixtime" (a bare number) and "kafkakey" appended.
algoutils::Result<std::string> QuildOptimizeMessage(const std::string& answer,
                                                    const std::string& producerid,
                                                    const std::string& createdon,
                                                    int64_t unixtime, const std::string& kkey);

// The published message with "Partition" and "Offset" (bare) appended.
std::string QuildOptimizeAnswer(const std::string& message, const std::string& partition,
                                const std::string& offset);

}  // namespace zento::prediction
