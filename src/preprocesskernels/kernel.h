#pragma once
// The preprocessing kernels: one stream window in, one preprocessed message
// out (or, for "raw", one message per value). Three variants of one kernel:
// `dopreprocessing` reads the stream's records from a preprocess data
// document, `dopreprocessingarray` reads array envelopes, and
// `dopreprocessingcustomjson` takes the lists the custom-JSON driver picked.
// None of them sends anything: the caller produces what they return.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "algoutils/result.h"
#include "preprocesskernels/window.h"

namespace preprocesskernels {

struct KernelCall {
  // The stream: with a topic id N already "topicid" + N + "_" + name (the
  // custom-JSON kernel takes the bare subtopic).
  std::string stream;
  std::string keyword;    // the preprocessing keyword, any case
  std::string maintopic;  // "Maintopic" with a topic id; where raw messages go
  std::string producerid;
  int64_t topicid = -999;  // -999: none
  std::string condition;   // the value condition, "" for none
  std::string identifier;  // "PreprocessIdentifier"
  int64_t rawdataoutput = 0;
};

// One message of the raw path, for the kernel's main topic.
struct RawMessage {
  std::string key;
  std::string value;
  std::string streamname;
};

struct KernelOutput {
  std::string message;  // "" when the window makes none
  std::string key;
  std::string streamname;  // the preprocessed stream name ("" without a topic id)
  std::vector<RawMessage> raw;
};

KernelOutput dopreprocessing(const nlohmann::json& document, const KernelCall& call);
KernelOutput dopreprocessingarray(const nlohmann::json& document, const KernelCall& call);
// The same over a document indexed once for many streams.
KernelOutput dopreprocessing(const RecordIndex& records, const KernelCall& call);
KernelOutput dopreprocessingarray(const RecordIndex& records, const KernelCall& call);

// The same over the stream's window, collected beforehand.
KernelOutput dopreprocessing(const StreamWindow& window, const KernelCall& call);

// The same from the document's text; a document that is not a JSON object
// is the error "ERROR:Cannot parse json. Check if its a valid JSON.".
algoutils::Result<KernelOutput> dopreprocessing(std::string_view document, const KernelCall& call);
algoutils::Result<KernelOutput> dopreprocessingarray(std::string_view document,
                                                     const KernelCall& call);

// What the custom-JSON driver hands over for one device and subtopic.
struct CustomJsonWindow {
  StreamWindow window;  // its identifier is the composite identifier
  std::vector<std::string> msgids;
  std::vector<double> latlonguid;   // the device's position
  std::vector<double> latlonguser;  // the positions of the window's records
};

// `call.stream` is the subtopic. "Topic" is "topicid" + N + "_" + subtopic +
// "_preprocessed_" + label with a topic id, else the main topic; "ProducerId"
// is "customjson"; the returned stream name has no "topicid" prefix.
KernelOutput dopreprocessingcustomjson(const KernelCall& call, const CustomJsonWindow& in);

}  // namespace preprocesskernels
