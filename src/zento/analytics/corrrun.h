#pragma once
// One "/streamcorr" run after the window was read: build the series, run the
// pass of every requested type, rank and cross-correlate, publish the summary
// message (or, when that fails, write it to the fallback file) and start the
// single correlation messages.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/logstream.h"
#include "algoutils/result.h"
#include "zento/analytics/corrmessages.h"
#include "zento/analytics/corrseries.h"
#include "zento/analytics/corrsummary.h"

namespace zento::analytics {

struct StreamCorrInput {
  CorrRequest request;
  int64_t topicid = -999;         // after "topicidbatch"
  std::string writecorrstotopic;  // topic of the single messages; empty: none
  RawSeriesRequest raw;           // the raw-record builder's values (topic id -999)
};

// What the run takes from its surroundings.
struct StreamCorrContext {
  algoutils::MessageSender sender;     // the producer chosen by "enabletls"
  std::filesystem::path folder = ".";  // where the fallback file goes
  std::function<MessageStamp()> stamp = StampNow;
  // Runs a task that may outlive the request; empty: the background executor.
  std::function<void(std::function<void()>)> background;
};

struct StreamCorrOutcome {
  bool summary = false;  // a summary was made (some type kept an entry)
  std::string topic;     // where it went
  std::string message;
  bool published = false;     // the broker confirmed it
  std::string fallback_file;  // written when publishing failed
  int single_tasks = 0;       // single-message tasks started
};

// The series builder's error is returned (and reported); everything after
// it is an outcome.
algoutils::Result<StreamCorrOutcome> Streamcorrrun(std::string_view document,
                                                   const StreamCorrInput& input,
                                                   const StreamCorrContext& context);

}  // namespace zento::analytics
