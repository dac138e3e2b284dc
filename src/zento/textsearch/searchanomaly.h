#pragma once
// The work of "/nlpsearchanomaly" after the stream read: group the window per
// entity, look for search terms, named entities and parts of speech, publish a
// result per entity with a hit and one for the entities unlike all others,
// keep the last result in the result file and mail it.
#include <cstdint>
#include <string>
#include <vector>

#include "algoutils/logstream.h"
#include "algoutils/result.h"
#include "zento/textsearch/searchcriteria.h"
#include "zento/textsearch/searchmail.h"
#include "zento/textsearch/tagger.h"

namespace zento::textsearch {

// The request values the checks read (the handler's defaults shown).
struct SearchAnomalyRequest {
  std::string topic;            // "topicname"
  std::string preprocesstopic;  // receives every result message
  std::string testtopic;
  int enabletls = 0;
  int rawdataoutput = 0;
  int checkanomaly = 1;
  int includeexclude = 1;
  int anomalythreshold = 0;
  int64_t emailfrequency = 3600;
  std::string searchterms;
  std::string entitysearch;
  std::string tagsearch;
  std::string sendanomalyalertemail;
  std::string jsoncriteria;
};

struct SearchAnomalyServices {
  const Tagger* tagger = nullptr;
  algoutils::MessageSender send;  // produces to the preprocess topic
  std::string result_file;        // "searchanomaly_<port>.json"
};

// One published result and what became of it.
struct SearchAnomalyAction {
  std::string uid;  // empty for the all-entities message
  std::string subject;
  std::string message;
  algoutils::SendOutcome sent;
  algoutils::Status file;  // the result file write
  MailOutcome mail;        // nothing tried when the file write failed
};

// "searchanomaly_<port>.json" in the working folder.
std::string SearchAnomalyResultFile(int port);

// The services of the running process: the WordNet tagger, the shared
// producer for enabletls, the result file of ZENTOPORT.
SearchAnomalyServices ProcessSearchAnomalyServices(int enabletls);

// The checks of one request on a grouped window, in table order.
std::vector<SearchAnomalyAction> checkforsearchanomaly(const SearchAnomalyRequest& request,
                                                       const EntityTable& table,
                                                       const SearchAnomalyServices& services);

// The background task of a request: wraps the stream envelope as the
// preprocess data document, groups it and runs the checks. A grouping error
// (already logged) ends it.
algoutils::Result<std::vector<SearchAnomalyAction>> RunSearchAnomaly(
    const std::string& envelope, const SearchAnomalyRequest& request,
    const SearchAnomalyServices& services);

}  // namespace zento::textsearch
