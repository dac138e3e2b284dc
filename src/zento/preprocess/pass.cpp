/*
 * Turns a preprocess document, or windows collected beforehand, into Kafka messages in two steps:
 * a plan that runs a kernel for each stream with a keyword, then the sending of what the plan
 * holds. Both forms of PlanPreprocessing meet in Plan, which takes its calls from CallsOf and the
 * kernel as a function. Kernels may run in parallel, yet the plan is put together afterwards in
 * stream order. The startpreprocessing forms differ in how they come by the document; one that
 * cannot be parsed is logged and sends nothing.
 */
#include "zento/preprocess/pass.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"
#include "preprocesskernels/kernel.h"

namespace zento::preprocess {

namespace au = algoutils;
namespace log = algoutils::log;
using preprocesskernels::RawMessage;
using preprocesskernels::RecordIndex;
using preprocesskernels::dopreprocessing;
using preprocesskernels::dopreprocessingarray;

namespace {

// The separator stands only between items: "a" and "b" with a blank give "a b", and an empty list
// gives an empty text.
std::string Joined(const std::vector<std::string>& items, char separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Turns a missing sender into a failed outcome, which PublishPlan reports like a failed send.
// Calling an empty std::function would throw and end the pass.
au::SendOutcome Send(const PassSenders& senders, const Outgoing& m) {
  if (!senders.send) return {au::Error{{}, "Producer not initialized"}, "-1", "-1"};
  return senders.send(m.topic, m.key, m.value);
}

// For outcomes that are not ok. One that carries no error still gets a text, since there is
// nothing to dereference.
std::string ErrorText(const au::SendOutcome& sent) {
  return sent.error ? sent.error->text : "Producer not initialized";
}

}  // namespace

namespace {

// The kernel calls of the pass, one per stream that has a keyword.
struct Calls {
  // Goes by the same index as `streams`.
  std::vector<KernelCall> calls;
  // Kept beside the calls because call.stream may have the topic id in front, while messages
  // without an id go to the topic of the bare name.
  std::vector<std::string> streams;  // trimmed
};

// Derives the kernel calls from the request alone, so the plan, KernelCalls and KernelStreams
// agree on which call has which index.
Calls CallsOf(const PassRequest& r) {
  const bool has_id = r.topicid != -999;
  const std::string id = std::to_string(r.topicid);
  const std::string outputtopic = r.preprocesstopic.empty() ? r.maintopic : r.preprocesstopic;
  const std::vector<std::string_view> producerids = au::SplitText(r.producerids, ',');
  // The shorter list decides: three streams with two keywords make two calls.
  const size_t count = std::min(r.streams.size(), r.keywords.size());
  Calls out;
  out.calls.resize(count);
  out.streams.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string stream(au::TrimBlanks(r.streams[i]));
    KernelCall& call = out.calls[i];
    // Topic id 5 and stream " a " give "topicid5_a".
    call.stream = has_id ? "topicid" + id + "_" + stream : stream;
    call.keyword = r.keywords[i];
    // Without a topic id the request's main topic is its list of streams, so
    // the raw messages of a stream go where its computed message goes.
    call.maintopic = has_id || !r.preprocesstopic.empty() ? outputtopic : stream;
    // With a topic id each call gets the whole "producerid" text. Without one the ids are matched
    // by position, and only if there are as many as streams: "p1,p2" for three streams leaves the
    // field at its default.
    if (has_id) {
      call.producerid = r.producerids;
    } else if (producerids.size() == r.streams.size()) {
      call.producerid = producerids[i];
    }
    call.topicid = r.topicid;
    // A pass without conditions leaves the field at its default. With topic id 5 the condition "x"
    // becomes "topicid5_x", in step with the stream name.
    if (i < r.conditions.size()) call.condition = (has_id ? "topicid" + id + "_" : "") + r.conditions[i];
    call.identifier = r.identifier;
    call.rawdataoutput = r.rawdataoutput;
    out.streams[i] = stream;
  }
  return out;
}

using Kernel = std::function<KernelOutput(size_t stream, const KernelCall& call)>;

// `computed`: the kernel only hands over outputs it already has.
PassPlan Plan(const PassRequest& r, const Kernel& kernel, bool computed = false) {
  // Runs the kernels first and builds the message lists after them, so nothing is sent while a
  // kernel is still at work.
  PassPlan plan;
  const bool has_id = r.topicid != -999;
  const std::string id = std::to_string(r.topicid);
  plan.kernel = r.array != 0 ? "dopreprocessingarray" : "dopreprocessing";
  // Only exactly 1 asks for the envelope, whereas `array` counts for any value but 0.
  plan.as_array = r.saveasarray == 1;
  plan.outputtopic = r.preprocesstopic.empty() ? r.maintopic : r.preprocesstopic;

  if (!r.conditions.empty() && log::InfoEnabled()) {
    log::Info("startpreprocessing Conditions used: ");
    log::Plain("[" + Joined(r.conditions, ' ') + "]");
  }
  const Calls made = CallsOf(r);
  const size_t count = made.calls.size();

  // The streams' kernels are independent of each other; with verbose lines
  // on they run one after another so that each stream's lines stay together.
  std::vector<KernelOutput> outputs(count);
  // Handing over finished outputs is only a move, so more threads would gain nothing there.
  const size_t workers = log::VerboseEnabled() || computed ? 1 : au::DefaultFanoutWorkers();
  au::ParallelFor(count, workers, [&](size_t i) {
    log::Verbose("startpreprocessing for Topic=" + r.streams[i] + ", processtype=" + r.keywords[i] +
                 ", topicid=" + id);
    // Each index writes its own slot of a vector sized beforehand, so no lock is needed.
    outputs[i] = kernel(i, made.calls[i]);
  });

  // Goes by index and not by which kernel finished first; this is what keeps the messages in
  // stream order.
  for (size_t i = 0; i < count; ++i) {
    KernelOutput& out = outputs[i];
    for (RawMessage& raw : out.raw) {
      plan.raw.push_back({made.calls[i].maintopic, std::move(raw.key), std::move(raw.value),
                          std::move(raw.streamname)});
    }
    // A stream may make no message. Its raw messages are in the plan already and still go out.
    if (out.message.empty()) continue;
    // Without a topic id and "preprocesstopic" the main topic may be a list such as "a,b", so the
    // message of stream "b" goes to "b" and not to the list's text.
    const std::string& topic = !r.preprocesstopic.empty() ? r.preprocesstopic
                               : has_id                   ? plan.outputtopic
                                                          : made.streams[i];
    plan.messages.push_back({topic, std::move(out.key), std::move(out.message),
                             std::move(out.streamname)});
  }
  return plan;
}

}  // namespace

// One index over the document serves all the kernels. It is const, and Plan is done with them
// before it returns, so they can share it by reference.
PassPlan PlanPreprocessing(const nlohmann::json& document, const PassRequest& r) {
  const RecordIndex records(document);
  const bool array = r.array != 0;
  return Plan(r, [&](size_t, const KernelCall& call) {
    return array ? dopreprocessingarray(records, call) : dopreprocessing(records, call);
  });
}

// Entry i is the call for which the window form below uses windows[i] and ready[i].
std::vector<KernelCall> KernelCalls(const PassRequest& request) { return CallsOf(request).calls; }

std::vector<std::string> KernelStreams(const PassRequest& request) {
  std::vector<std::string> out;
  // The loop's range is a member of the returned temporary, which stays alive until the loop ends,
  // so the names can be moved out.
  for (KernelCall& call : CallsOf(request).calls) out.push_back(std::move(call.stream));
  return out;
}

PassPlan PlanPreprocessing(const std::vector<StreamWindow>& windows, const PassRequest& r,
                           std::vector<std::optional<KernelOutput>> ready) {
  const size_t count = std::min(r.streams.size(), r.keywords.size());
  // True only if each call has its output. With one missing, the usual number of workers is used,
  // and the outputs at hand are still taken over.
  const bool computed = ready.size() >= count &&
                        std::all_of(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(count),
                                    [](const auto& output) { return output.has_value(); });
  return Plan(
      r,
      [&](size_t i, const KernelCall& call) {
        // Moving is fine because Plan asks for each index once.
        if (i < ready.size() && ready[i]) return std::move(*ready[i]);
        // A call beyond the last window runs over an empty one, so its stream still reaches the
        // kernel.
        static const StreamWindow kNone;
        return dopreprocessing(i < windows.size() ? windows[i] : kNone, call);
      },
      computed);
}

// Returns nothing: the outcome of each single send shows only in the log.
void PublishPlan(const PassPlan& plan, const PassRequest& r, const PassSenders& senders) {
  for (const Outgoing& m : plan.raw) {
    au::SendOutcome sent = Send(senders, m);
    if (!sent.ok()) {
      au::ReportError(plan.kernel + " Cannot write to Kafka Topic=" + m.topic + ".  Error=" +
                      ErrorText(sent));
    } else {
      log::Info(plan.kernel + " Success writing preprocess to maintopic=" + m.topic +
                ", preprocess topic name is=" + m.streamname + " to Kafka partition=" +
                sent.partition + " offset=" + sent.offset);
    }
  }

  // The envelope takes the values alone, without the messages' own topics and keys, and replaces
  // the single sends below. The raw messages above have gone out one by one in either case.
  if (plan.as_array) {
    std::vector<std::string> values;
    values.reserve(plan.messages.size());
    for (const Outgoing& m : plan.messages) values.push_back(m.value);
    if (senders.send_array) {
      senders.send_array(plan.outputtopic, values, r.identifier, r.topicid, r.enabletls);
    }
    return;
  }

  const bool tls = r.enabletls == 1;
  for (const Outgoing& m : plan.messages) {
    au::SendOutcome sent = Send(senders, m);
    if (!sent.ok()) {
      au::ReportError(std::string("startpreprocessing Cannot write to Kafka ") +
                      (tls ? "Topic=" : "topic=") + m.topic + ".  Error=" + ErrorText(sent));
      // Goes on with the next stream; one failed send does not hold back the others.
      continue;
    }
    std::string line = "startpreprocessing Success writing preprocess to maintopic=" + m.topic +
                       ", preprocess topic name is=" + m.streamname + " to Kafka partition=" +
                       sent.partition + " offset=" + sent.offset;
    if (tls && au::settings().ZENTODEBUG != "1") line += ".  Value written=" + m.value;
    log::Info(line);
  }
}

// The 0 does not tell whether the sends worked, since PublishPlan reports failures itself.
int startpreprocessing(const nlohmann::json& document, const PassRequest& request,
                       const PassSenders& senders) {
  PublishPlan(PlanPreprocessing(document, request), request, senders);
  return 0;
}

namespace {

// Has to choose as Plan does, so that a document that cannot be read is reported under the kernel
// that would have run.
const char* KernelName(const PassRequest& request) {
  return request.array != 0 ? "dopreprocessingarray" : "dopreprocessing";
}

// Goes through all requested streams on failure, also those that have no keyword and would get no
// kernel call.
int RunOrFail(const au::Result<nlohmann::json>& parsed, const PassRequest& request,
              const PassSenders& senders) {
  if (!parsed.ok()) {
    for (const std::string& stream : request.streams) {
      log::Error("startpreprocessing Topic=" + stream + " Error=" + parsed.error().text);
    }
    return 0;
  }
  return startpreprocessing(*parsed, request, senders);
}

}  // namespace

int startpreprocessing(std::string_view document, const PassRequest& request,
                       const PassSenders& senders) {
  return RunOrFail(au::ReadPreprocessDocument(document, KernelName(request)), request, senders);
}

int startpreprocessing(const std::vector<std::string>& elements, const PassRequest& request,
                       const PassSenders& senders) {
  return RunOrFail(au::ReadPreprocessElements(elements, KernelName(request)), request, senders);
}

}  // namespace zento::preprocess
