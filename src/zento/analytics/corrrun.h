#pragma once
// One "/streamcorr" run after the request is bound and its token checked:
// read the window, build the series, run the pass of every requested type,
// rank and cross-correlate, publish the summary message (or, when that fails,
// write it to the fallback file) and start the single correlation messages.
// The stream reader, the QZT id table and the producer come in through the
// context, so the handler stays a binding and a call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/logstream.h"
#include "algoutils/qztids.h"
#include "algoutils/result.h"
#include "zento/analytics/corrmessages.h"
#include "zento/analytics/corrseries.h"
#include "zento/analytics/corrsummary.h"
#include "zento/analytics/windowread.h"

namespace zento::analytics {

// The request values of a run (defaults as the route binds them).
struct StreamCorrInput {
  CorrRequest request;
  int64_t topicid = kNoTopicId;   // after "topicidbatch"
  std::string writecorrstotopic;  // topic of the single messages; empty: none
  // The raw-record series (topic id -999).
  std::string jsoncriteria;  // as the request gives it
  int64_t usemysql = 0;
  std::string pathtoqztattrs;
};

WindowRead WindowReadOf(const StreamCorrInput& input);

// What the run takes from its surroundings.
struct StreamCorrContext {
  StreamReader reader;
  algoutils::QztIdLookup lookup;       // the QZT id table ("usemysql" 1)
  algoutils::MessageSender sender;     // the producer chosen by "enabletls"
  std::function<void()> busy;          // called once a window was read
  std::filesystem::path folder = ".";  // where the fallback file goes
  std::function<MessageStamp()> stamp = StampNow;
  // Runs a task that may outlive the request; empty: the background executor.
  std::function<void(std::function<void()>)> background;
};

struct StreamCorrOutcome {
  bool window = false;   // the reader gave a window
  bool summary = false;  // a summary was made (some type kept an entry)
  std::string topic;     // where it went
  std::string message;
  bool published = false;     // the broker confirmed it
  std::string fallback_file;  // written when publishing failed
  int single_tasks = 0;       // single-message tasks started
};

// The whole run. The series builder's error is returned (and reported);
// everything after it is an outcome.
algoutils::Result<StreamCorrOutcome> Streamcorr(const StreamCorrInput& input,
                                                const StreamCorrContext& context);

// The run on a preprocess data document that was read already.
algoutils::Result<StreamCorrOutcome> Streamcorrrun(std::string_view document,
                                                   const StreamCorrInput& input,
                                                   const StreamCorrContext& context);

}  // namespace zento::analytics
