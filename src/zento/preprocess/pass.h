#pragma once
// One preprocessing pass: every stream of a request through the kernel over
// one preprocess data document, then the results published, one message per
// stream or all of them in one array envelope. The pass writes nothing to the
// HTTP answer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "algoutils/logstream.h"
#include "preprocesskernels/kernel.h"
#include "preprocesskernels/window.h"

namespace zento::preprocess {

// The pass works in the kernels' terms.
using preprocesskernels::KernelCall;
using preprocesskernels::KernelOutput;
using preprocesskernels::StreamWindow;

struct PassRequest {
  std::vector<std::string> streams;
  std::vector<std::string> keywords;    // one per stream
  int64_t topicid = -999;               // -999: none
  std::string maintopic;                // the request's "topicname"
  std::string producerids;              // "producerid" as given
  int64_t enabletls = 0;
  std::vector<std::string> conditions;  // empty, or one per stream
  std::string identifier;
  std::string preprocesstopic;          // may be empty
  int64_t array = 0;                    // not 0: array envelopes
  int64_t saveasarray = 0;
  int64_t rawdataoutput = 0;
};

// A message ready to be produced.
struct Outgoing {
  std::string topic;
  std::string key;
  std::string value;
  std::string streamname;  // the preprocessed stream name, for the log line
};

struct PassPlan {
  std::string kernel;              // the kernel's operation name (raw-path log lines)
  std::vector<Outgoing> raw;       // the raw path's messages, in stream order
  std::vector<Outgoing> messages;  // one per stream that made one, in stream order
  bool as_array = false;           // the messages go out in one array envelope
  std::string outputtopic;         // where that envelope goes
};

// Runs the kernels; sends nothing.
PassPlan PlanPreprocessing(const nlohmann::json& document, const PassRequest& request);

// The kernel call of each stream of the pass that has a keyword.
std::vector<KernelCall> KernelCalls(const PassRequest& request);
// Their stream names: with a topic id "topicid" + N + "_" + the trimmed name.
std::vector<std::string> KernelStreams(const PassRequest& request);
// The same plan over windows collected beforehand, one per kernel call (the
// records' kernel, not the array layout). `ready` may hold outputs computed
// already, by call; the others are computed here.
PassPlan PlanPreprocessing(const std::vector<StreamWindow>& windows, const PassRequest& request,
                           std::vector<std::optional<KernelOutput>> ready = {});

// How a pass reaches Kafka: one message on the producer of the request's
// enabletls, and the array envelope (formatjsonforpreprocessproducer).
struct PassSenders {
  algoutils::MessageSender send;
  std::function<void(const std::string& topic, const std::vector<std::string>& messages,
                     const std::string& identifier, int64_t topicid, int64_t enabletls)>
      send_array;
};

// Raw messages first (they belong to the kernels, which run before anything
// is produced), then the messages in stream order or their envelope. Every
// failed send is logged and goes to the log stream; the rest still go out.
void PublishPlan(const PassPlan& plan, const PassRequest& request, const PassSenders& senders);

// startpreprocessing: plan and publish. Returns 0.
int startpreprocessing(const nlohmann::json& document, const PassRequest& request,
                       const PassSenders& senders);
// From the document's text; a document that cannot be read fails every
// stream with the kernel's error (logged) and sends nothing.
int startpreprocessing(std::string_view document, const PassRequest& request,
                       const PassSenders& senders);
// From the stream envelope's objects, one text each.
int startpreprocessing(const std::vector<std::string>& elements, const PassRequest& request,
                       const PassSenders& senders);

}  // namespace zento::preprocess
