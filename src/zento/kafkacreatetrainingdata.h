#pragma once
// KafkaCreateTrainingData: the request record of the training, training-data,
// prediction and optimisation routes and of every batch route. Each request
// makes a fresh record; its endpoint sets its own defaults, binds the query
// names of its table into it and then reads only the record. The training
// worker of one request shares its request's record.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "algoutils/result.h"
#include "zento/http/request.h"

namespace zento {

struct KafkaCreateTrainingData {
  std::string brokerhost;        // empty: the configured bootstrap servers
  int64_t brokerport = 0;
  std::string consumefrom;       // topic read
  std::string processtype;       // aggregation of a multi-model prediction
  std::string produceto;         // topic written
  std::string wherecondition;    // passed on by the stream-query batch
  std::string wheresearchkey;    // passed on by the stream-query batch
  std::string pathtoalgos;       // folder of the model info files
  int64_t rawdataoutput = 0;     // passed on by the stream-query batch
  int64_t array = 0;             // not 0: records are array envelopes
  std::string token;             // "zentotoken"
  std::string topicidbatch;      // one topic id, set by a batch worker
  std::string companyname;
  std::string dependentvariable;     // sub-stream name without its topic-id prefix
  std::string independentvariables;  // comma-separated
  std::string consumerid;
  std::string producerid;
  int64_t offset = 0;            // -1: the newest window
  int64_t deploy = 0;
  int64_t totmaxrows = 0;        // "maxrows" of the training-data route
  std::string vruxhost;          // scheme included
  int64_t vruxport = 0;
  int64_t timeout = 0;           // seconds of one engine call
  int64_t islogistic = 0;
  int64_t modelruns = 0;
  int64_t usedeploy = 0;
  std::string constraints;
  int64_t stretchbounds = 0;
  int64_t constrainttype = 0;
  int64_t epsilon = 0;
  int64_t ismin = 0;
  int64_t enabletls = 0;
  int64_t delay = 0;             // milliseconds the stream reader waits
  std::string zentoconfigfile;
  int64_t partition = 0;         // -1: all or detect
  std::string algokey;
  std::string inputdata;
  int64_t modelsearchtuner = 0;
  int64_t maxrows = 0;           // prediction input rows
  std::string filter;            // no route fills it
  int64_t topicid = 0;           // -999: none; -1: found in the stream
  std::string topicids;          // "topicid" of the batch routes
  std::string maintopic;
  std::string streamstojoin;
  int64_t rollbackoffsets = 0;
  std::string fullpathtotrainingdata;
  std::string logisticlogic;     // "processlogic"
  std::string identifier;
  int64_t timedelay = 0;         // seconds between batch passes
  std::string transformtype;
  std::string sendcoefto;
  std::string coeftoprocess;
  std::string coefsubtopicnames;
};

// One row of an endpoint's parameter table: the query name and the field.
struct TrainingParam {
  std::string_view query;
  std::variant<std::string KafkaCreateTrainingData::*, int64_t KafkaCreateTrainingData::*> field;
};

// Binds the rows in table order from the first value of each name. An absent
// or empty value keeps the field's default; a text is taken unchanged; an
// integer is its decimal conversion, and the first one that does not convert
// stops the binding: the rows before it keep their values, the later ones
// their defaults, and the conversion error is returned
// (BadRequestErrc::kInvalidParameter).
algoutils::Status BindTrainingData(const http::FormValues& form,
                                   std::span<const TrainingParam> table,
                                   KafkaCreateTrainingData& record);

}  // namespace zento
