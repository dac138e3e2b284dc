#pragma once
// KafkaProduce: the request record of the produce, stream, preprocessing,
// query, correlation, clustering and text-search routes. Each request makes a
// fresh record; its handler sets its own defaults and binds only the query
// names of its own table, so a field the route does not read stays empty or 0.
#include <cstdint>
#include <string>

namespace zento {

struct KafkaProduce {
  std::string brokerhost;  // empty: the bootstrap servers
  int64_t brokerport = 0;
  int64_t rememberpastwindows = 0;
  int64_t patternwindowthreshold = 0;
  std::string rtmsstream;
  std::string rtmssearchterms;  // "searchterms" of the RTMS route
  int64_t maxtokens = 0;        // no route binds it
  std::string openaiapikey;     // "openaikey"
  std::string produceto;
  int64_t temperature = 0;
  std::string model;
  std::string query;
  std::string texttoanalyse;
  int64_t identifierextractposlatitude = 0;
  int64_t identifierextractposlongitude = 0;
  int64_t identifierextractposlocation = 0;
  int64_t identifierextractjoinedidentifiers = 0;
  int64_t alertonsubjectpercentage = 0;
  int64_t minimumsubjects = 0;
  std::string pdfformat;
  int64_t nlp = 0;
  int64_t emailfrequency = 0;
  int64_t anomalythreshold = 0;
  int64_t docrosscorr = 0;
  int64_t alertonclustersize = 0;
  std::string sendalertemailsto;
  std::string analysisdescription;
  int64_t emailfrequencyinseconds = 0;
  std::string companyname;
  std::string correlationtype;
  std::string valuecondition;
  std::string sendanomalyalertemail;
  std::string msgid;
  std::string valueidentifier;
  std::string valuekey;
  std::string filterkey;
  std::string groupkey;
  std::string identifier;
  std::string datetimekey;
  int64_t iterations = 0;
  int64_t distancealgo = 0;
  int64_t numclusters = 0;
  std::string topic;  // "topic", or "topicname" on the stream routes
  std::string testtopic;
  int64_t includeexclude = 0;
  std::string writecorrstotopic;
  std::string identifierextractpos;
  std::string searchterms;
  std::string entitysearch;
  std::string tagsearch;
  int64_t checkanomaly = 0;
  int64_t usemysql = 0;
  int64_t threshhold = 0;
  int64_t pvalue = 0;
  int64_t mincorrvectorlen = 0;
  std::string qztfilepath;
  std::string pathtoqztattrs;
  std::string wherecondition;
  std::string wheresearchkey;
  std::string quildtoken;
  std::string jsoncriteria;  // "jsoncriteria", or "jsonpath" on the LLM route
  int64_t array = 0;
  int64_t topcorrnum = 0;
  int64_t timedelay = 0;
  std::string topicidbatch;
  int64_t saveasarray = 0;
  std::string description;
  std::string inputdata;
  std::string externalprediction;
  std::string token;  // "zentotoken"
  std::string producerid;
  int64_t getoptimal = 0;
  int64_t offset = 0;
  int64_t rawdataoutput = 0;
  int64_t enabletls = 0;
  std::string quildalgokey;
  int64_t delay = 0;
  int64_t partition = 0;
  int64_t maxrows = 0;
  int64_t partitionsize = 0;
  std::string subtopics;
  int64_t topicid = 0;  // -999: none; -1: found in the stream itself
  std::string topicids;  // no route binds it
  std::string mainstreamtopic;  // "topic" on the LLM route
  std::string streamstojoin;
  std::string preprocesslogic;
  std::string preprocessconditions;
  std::string preprocesstopic;
  int64_t outputtopicnames = 0;
  std::string rtmsthreshold;         // "rtmsscorethreshold"
  std::string rtmsthresholdtopic;    // "rtmsscorethresholdtopic"
  std::string attackthreshold;       // "attackscorethreshold"
  std::string attackthresholdtopic;  // "attackscorethresholdtopic"
  std::string patternthreshold;      // "patternscorethreshold"
  std::string patternthresholdtopic; // "patternscorethresholdtopic"
  std::string rtmsmaxwindows;
};

}  // namespace zento
