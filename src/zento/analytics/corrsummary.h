#pragma once
// The stream correlation of one request after its series are built: the
// request's numbers (thresholds, positions, type list), the pass per type,
// the ranking and cross-correlations per type, and the stream correlation
// summary message in its four layouts (plain or topic-id, numeric or text).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"
#include "zento/analytics/corrpass.h"

namespace zento::analytics {

// The request values the correlation reads (defaults as the route binds them).
struct CorrRequest {
  std::string topicname;        // the topics read, or the main topic
  std::string preprocesstopic;  // the summary's topic; empty: topicname
  std::string description;
  std::string streamstojoin;
  std::string wherecondition;
  std::string wheresearchkey;
  std::string identifierextractpos;
  std::string correlationtype;
  int64_t nlp = 0;
  int64_t docrosscorr = 0;
  int64_t mincorrvectorlen = 5;
  int64_t outputtopicnames = 0;
  int64_t rawdataoutput = 0;
  int64_t threshhold = 0;  // whole percent
  int64_t pvalue = 0;      // whole percent
  int64_t topcorrnum = 5;
};

// "threshhold" / 100 within 0..100, else 0; "pvalue" / 100 above 0, else 0.
Thresholds ThresholdsOf(int64_t threshhold, int64_t pvalue);
// The pieces of "identifierextractpos" that read as whole numbers.
std::vector<int64_t> IdentifierPositions(std::string_view text);
// "correlationtype" lower-cased and split at ","; empty means kendall,
// pearson, spearman, ks.
std::vector<std::string> CorrelationTypes(std::string_view text);
PassRequest PassRequestOf(const CorrRequest& request);

struct CorrResults {
  std::map<std::string, Corrinfo> by_label;
  CrossInputs cross;
};
// The pass of every type in list order (one text pass when "nlp" is set).
CorrResults RunCorrelations(const SeriesMap& series, const CorrRequest& request);

struct TypeLists {
  std::vector<std::string> top;
  std::vector<std::string> sorted;
};

// The summary's values: the head values come from the last result present
// in the order NLP, Pearson, Spearman, Kolmogorov-Smirnov, Kendall.
struct CorrSummary {
  std::vector<std::string> topicnames;
  algoutils::OJson rawdata = algoutils::OJson::array();
  std::string WindowStartTime, WindowEndTime, WindowStartUnixtime, WindowEndUnixtime;
  Thresholds thresholds;
  std::string identifier;
  std::string identifierposition;
  int64_t topicid = -999;
  std::string matrixsize;
  std::map<std::string, TypeLists> direct;  // by label; absent types have none
  std::map<std::string, TypeLists> cross;
};
// Nothing when no type kept an entry.
std::optional<CorrSummary> AssembleSummary(const CorrResults& results, const CorrRequest& request);

// The topic the summary goes to.
std::string SummaryTopic(const CorrRequest& request);
// "topicid<id>_<name>_preprocessed_streamcorrelation"
std::string SubTopicName(int64_t topicid, std::string_view name);

// What the summary is stamped with.
struct MessageStamp {
  std::string timestamp;  // local "2006-01-02 15:04:05"
  int64_t unixtime = 0;   // nanoseconds
  std::string key;        // "kafkakey", also the message key
};
MessageStamp StampNow();

// The summary message: every text value cleaned, keys in the layout's order.
algoutils::OJson BuildSummaryMessage(const CorrSummary& summary, const CorrRequest& request,
                                     const MessageStamp& stamp);

// The fallback file of a summary that could not be sent: its "Topic" with
// every character outside [A-Za-z0-9._-] written "_", then ".json".
std::string FallbackFileName(std::string_view topic);

}  // namespace zento::analytics
