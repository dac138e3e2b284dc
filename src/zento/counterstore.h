#pragma once
// CounterStore holds every route handler. Each handler is a method taking the
// response writer and the request; start-up binds each route to one method of
// one shared value. Handlers live in the folder of the subsystem that owns them.
#include <map>
#include <string>

#include "zento/http/request.h"
#include "zento/http/response.h"

// Every handler, in the order of the route table.
#define ZENTO_HANDLERS(X)                                                                   \
  X(streamcorr) X(streamqueryprocessing) X(streamqueryprocessingbatch) X(areyoubusy)       \
  X(listtopics) X(deletetopics) X(deactivatetopics) X(activatetopics) X(createtopics)      \
  X(zentostats) X(zentosubscribe) X(zentounsubscribe) X(zentovruxtraining)                 \
  X(zentovruxtrainingbatch) X(preprocessrtms) X(nlpsearchanomaly) X(zentovruxpredict)      \
  X(zentovruxpredictbatch) X(zentovruxpredictprocess) X(chatgptstream) X(zentovruxoptimize) \
  X(zentovruxoptimizebatch) X(zentoquildoptimize) X(producetotopic) X(producetotopicbulk)  \
  X(consumefromtopic) X(consumefromtopicbatch) X(consumefromstreamtopic) X(streamcluster)  \
  X(consumergroupconsumefromtopic) X(createconsumergroup) X(producetotopicstream)           \
  X(preprocesscustomjson) X(preprocessproducetotopicstream) X(preprocessbatch)             \
  X(createjointopicstreams) X(createtrainingdata) X(zentoanomalytrain) X(zentoanomalypredict) \
  X(zentoanomalytrainbatch) X(zentoanomalypredictbatch) X(modifyconsumerdetails)           \
  X(modifytopicdetails) X(deactivategroup) X(activategroup) X(zentoalerts) X(serveerror)   \
  X(batchconsumeractivate) X(batchproduceractivate) X(getquildalgos) X(consendemail)       \
  X(conautodisable) X(conservicenow) X(prosendemail) X(proautodisable) X(proservicenow)    \
  X(conegress) X(proingress) X(writestreamtobrokers)

namespace zento {

using http::Request;
using http::ResponseWriter;

class CounterStore {
 public:
  CounterStore() : counters{{"i", 0}, {"j", 0}} {}

#define ZENTO_DECLARE_HANDLER(name) void name(ResponseWriter& w, const Request& r);
  ZENTO_HANDLERS(ZENTO_DECLARE_HANDLER)
#undef ZENTO_DECLARE_HANDLER

  std::map<std::string, int> counters;
};

}  // namespace zento
