#pragma once
// The request both anomaly routes bind: the fields they share, bound, sent to
// the engine and run alike. Each route's record adds its own fields (the
// streams it reads and writes, its folder, its engine settings).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zento/binder.h"
#include "zento/prediction/anomalyrun.h"

namespace zento::prediction {

struct AnomalyRequest {
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string token;
  std::string consumefrom;
  std::string produceto;
  std::string consumerid;
  std::string producerid;
  std::string vruxhost;
  int64_t vruxport = 0;
  int64_t timeout = 120;
  int64_t delay = 100;
  int64_t enabletls = 0;
  int64_t offset = -1;
  int64_t partition = -1;
  std::string flags;
  std::string companyname;
  std::string zentoconfigfile;
  int64_t topicid = kNoTopicId;
  std::string topicidbatch;
  std::string streamstoanalyse;
  std::string maintopic;
  int64_t rollbackoffsets = 0;
};

// The binder stops at the first number that does not parse, so the order of
// the parameters is each route's; these two are the runs both share.
// First: the cluster and engine addresses.
void BindAddresses(ParamBinder& b, AnomalyRequest& d);
// After the route's own: the destination topic, the ids, the token, the
// company, TLS, the delay and the batch's topic id list.
void BindDestination(ParamBinder& b, AnomalyRequest& d);

// The engine parameters both routes send from the same fields; each route
// adds the topics, ids, partitions and files, which differ.
std::map<std::string, std::string> SharedEngineParams(const AnomalyRequest& d);

// A run's settings that come straight from the request, with its stream
// names and dataset folder; the route sets what it reads and writes.
AnomalyRun RunOf(const AnomalyRequest& d, std::vector<std::string> names, std::string folder);

}  // namespace zento::prediction
