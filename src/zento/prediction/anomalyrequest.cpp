/*
 * Holds the steps that anomaly routes share between a query and its work. The two binding
 * functions fill the common fields of the record. The other two read those fields, for the engine
 * query and for the dataset run, so binding must come first.
 */
#include "zento/prediction/anomalyrequest.h"

#include <utility>

#include "zento/clusteraddress.h"

namespace zento::prediction {

// Returns nothing: a failed conversion stays in the binder, which the caller must test.
void BindAddresses(ParamBinder& b, AnomalyRequest& d) {
  b.Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Text("vruxhost", d.vruxhost)
      .Int("vruxport", d.vruxport);
}

void BindDestination(ParamBinder& b, AnomalyRequest& d) {
  b.Text("produceto", d.produceto)
      .Text("consumerid", d.consumerid)
      .Text("producerid", d.producerid)
      .Text("zentotoken", d.token)
      .Text("companyname", d.companyname)
      .Int("enabletls", d.enabletls)
      .Int("delay", d.delay)
      .Text("topicidbatch", d.topicidbatch);
}

// Numbers become decimal text, and the flags pass through WithoutFlagsPrefix, so they can differ
// from the request's text.
std::map<std::string, std::string> SharedEngineParams(const AnomalyRequest& d) {
  auto n = [](int64_t v) { return std::to_string(v); };
  return {
      {"companyname", d.companyname},
      {"brokerhost", d.brokerhost},
      {"brokerport", n(d.brokerport)},
      {"enabletls", n(d.enabletls)},
      {"delay", n(d.delay)},
      {"zentoconfigfile", d.zentoconfigfile},
      {"flags", WithoutFlagsPrefix(d.flags)},
      {"topicid", n(d.topicid)},
  };
}

// Sets only what the record and the arguments supply. The caller adds the topics, ids and file
// kind of its route.
AnomalyRun RunOf(const AnomalyRequest& d, std::vector<std::string> names, std::string folder) {
  AnomalyRun run;
  run.topicid = d.topicid;
  run.cluster = ClusterAddress(d.brokerhost, d.brokerport);
  run.enabletls = d.enabletls;
  run.delay = d.delay;
  run.offset = d.offset;
  run.maintopic = d.maintopic;
  run.rollbackoffsets = d.rollbackoffsets;
  run.partition = d.partition;
  run.names = std::move(names);
  run.folder = std::move(folder);
  return run;
}

}  // namespace zento::prediction
