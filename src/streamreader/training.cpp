/*
 * Reads one topic's latest window and wraps its records in a single training JSON object. The
 * partition count is looked up first when every partition is wanted; then a channel request is
 * filled in and handed to consumelinuxchannels without a plan. The joined records go through
 * BuildTrainingEnvelope, and the result is validated before it is returned. Failures come back as
 * an empty string, so a caller needs `refused` to tell a spent client budget from the rest.
 */
#include "streamreader/training.h"

#include <chrono>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "kafkaconsumer/formats.h"
#include "kafkaproducer/admin.h"
#include "streamreader/envelope.h"
#include "streamreader/reader.h"

namespace streamreader {

namespace log = algoutils::log;

std::string consumetopicstreamtraining(int64_t offset, const std::string& mpval,
                                       const std::string& kafkacluster,
                                       const std::string& consumerid, int enabletls,
                                       int64_t /*delay*/, int64_t maxrows, int mpartition,
                                       int topicid, std::string* refused) {
  log::Info("consumetopicstreamtraining");
  int numpartitions = 1;
  // A single named partition needs no lookup: the count stays 1 and mpartition alone picks what is
  // read.
  if (mpartition == -1) {
    numpartitions = kafkaproducer::gettopicpartition(mpval, enabletls, kafkacluster, refused);
    if (numpartitions == -1) {
      algoutils::ReportError("consumetopicstreamtraining Cannot get partitions for topic=" + mpval +
                             " on Kafka Cluster=" + kafkacluster);
      return "";
    }
  }
  ChannelRequest r;
  r.numpartitions = numpartitions;
  r.enabletls = enabletls;
  r.maxrows = maxrows;
  r.offset = offset;
  r.kafkacluster = kafkacluster;
  r.topic = mpval;
  r.consumerid = consumerid;
  r.topicid = topicid;
  if (topicid == -999) {
    r.formattype = 2;
  } else {
    r.formattype = 3;
    // The closing underscore ends the number: id 12 gives "topicid12_", which does not occur in
    // "topicid120_", as a bare "topicid12" would.
    r.filter = "topicid" + std::to_string(topicid) + "_";
    r.comingfrom = "consumetopicstreamtraining";
    log::Debug("consumetopicstreamtraining Consuming from this topic=" + mpval);
  }
  if (log::DebugEnabled()) {
    log::Debug("consumetopicstreamtraining Getting JSON by calling consumelinuxchannels function "
               "with inputs: [consumetopicstreamtraining offset=" + std::to_string(offset) +
               ", maxrows=" + std::to_string(maxrows) + ", formattype=" +
               std::to_string(r.formattype) + ", Topic=" + mpval + ", consumerid=" + consumerid +
               ", mpartition=" + std::to_string(mpartition) + ", filter=" + r.filter + "]");
  }
  ChannelsResult got = consumelinuxchannels(r, mpartition);
  // Tested before the envelope is built, because a refused read has no records and would otherwise
  // look like an empty window.
  if (!got.refused.empty()) {
    if (refused != nullptr) *refused = std::move(got.refused);
    return "";
  }

  // One clock reading feeds both the formatted time and the nanoseconds, so the two name the same
  // instant.
  const auto now = algoutils::SystemClock().now();
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::string envelope = BuildTrainingEnvelope(got.lastoffset, consumerid,
                                               kafkaconsumer::FormatGenerated(now), nanos,
                                               got.records);
  // The check covers the whole object, so a single record that breaks the JSON costs the caller
  // the entire window.
  if (!algoutils::IsValidJson(envelope)) {
    algoutils::ReportError("consumetopicstreamtraining Cannot parse JSON.  It does not seem to be a "
                           "valid JSON." + algoutils::Excerpt(envelope));
    return "";
  }
  if (log::DebugEnabled()) log::Debug("consumetopicstreamtraining Getting JSON Objects for training.");
  return envelope;
}

}  // namespace streamreader
