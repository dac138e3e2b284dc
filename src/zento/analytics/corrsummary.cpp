/*
 * Turns a correlation request and its series into the summary message. RunCorrelations runs one
 * pass per requested type, keeping each result under its label while all passes share one set of
 * cross-correlation inputs. AssembleSummary then ranks the direct entries, derives the cross lists
 * from those shared inputs and yields nothing when no direct entry survived, so it has to run
 * after the last pass. BuildSummaryMessage fills one table with the values of every layout and
 * copies out the keys of the chosen one in order. The thresholds travel with the results, so the
 * message reports those the passes carried.
 */
#include "zento/analytics/corrsummary.h"

#include <algorithm>

#include "algoutils/cleandata.h"
#include "algoutils/clock.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "algoutils/topicname.h"
#include "gentoken/gentoken.h"

namespace zento::analytics {
namespace {

using algoutils::OJson;

// The per-type names of the summary, in assembly order (the last present
// label supplies the head values).
struct TypeNames {
  // The key of this type in CorrResults::by_label and in the direct and cross maps of CorrSummary.
  const char* label;
  const char* lower;  // the gettopcorrs type name
};
// The order decides the output, not just the walk: AssembleSummary overwrites the head values at
// each present label, so moving an entry can change the window, identifier and thresholds that are
// reported.
constexpr TypeNames kAssemblyOrder[] = {
    {kNLP, "nlp"}, {kPearson, "pearson"}, {kSpearman, "spearman"}, {kKS, "ks"}, {kKendall, "kendall"}};

// Key orders of the four layouts. "TopKolmogorov-Smirnov" and "TopSpearman"
// are the topic-id layout's names of the two top lists.
const std::vector<const char*> kPlainNumeric = {
    "hyperprediction", "Topic", "Topicid", "Produceto", "Type", "TimeStamp", "Mincorrvectorlen",
    "Unixtime", "kafkakey", "Preprocesstype", "Matrixsize", "WindowStartTime", "WindowEndTime",
    "WindowStartUnixTime", "WindowEndUnixTime", "Description", "Identifier", "Streamsjoined",
    "Wherecondition", "Wheresearchkey", "CorrelationThreshold", "P-valueThreshold",
    "Identifierposition", "Topcorrnumber", "TotalKendallCorrelations", "TotalSpearmanCorrelations",
    "TotalPearsonCorrelations", "TotalKolmogorov-SmirnovTests", "TotalKendallCrossCorrelations",
    "TotalSpearmanCrossCorrelations", "TotalPearsonCrossCorrelations", "TopKendallCorrelations",
    "TopPearsonCorrelations", "TopKolmogorov-SmirnovTests", "TopSpearmanCorrelations",
    "PearsonCorrelation", "KendallCorrelation", "SpearmanCorrelation", "Kolmogorov-SmirnovTests",
    "TopKendallCrossCorrelations", "TopPearsonCrossCorrelations", "TopSpearmanCrossCorrelations",
    "PearsonCrossCorrelation", "KendallCrossCorrelation", "SpearmanCrossCorrelation"};

// Adds "Maintopic" to the plain keys and moves several others. Each name in a layout has to be
// filled by BuildSummaryMessage, because the lookup there creates an empty value for an unknown
// key instead of failing.
const std::vector<const char*> kTopicIdNumeric = {
    "hyperprediction", "Topicid", "Maintopic", "Produceto", "Topic", "Type", "TimeStamp",
    "Mincorrvectorlen", "Unixtime", "kafkakey", "Preprocesstype", "Matrixsize", "WindowStartTime",
    "WindowEndTime", "WindowStartUnixTime", "WindowEndUnixTime", "Description", "Identifier",
    "Streamsjoined", "Identifierposition", "Topcorrnumber", "Wherecondition", "Wheresearchkey",
    "CorrelationThreshold", "P-valueThreshold", "TotalKendallCorrelations",
    "TotalSpearmanCorrelations", "TotalPearsonCorrelations", "TotalKolmogorov-SmirnovTests",
    "TotalKendallCrossCorrelations", "TotalSpearmanCrossCorrelations",
    "TotalPearsonCrossCorrelations", "TopKendallCorrelations", "TopPearsonCorrelations",
    "TopKolmogorov-Smirnov", "TopSpearman", "PearsonCorrelation", "KendallCorrelation",
    "SpearmanCorrelation", "Kolmogorov-SmirnovTests", "TopKendallCrossCorrelations",
    "TopPearsonCrossCorrelations", "TopSpearmanCrossCorrelations", "PearsonCrossCorrelation",
    "KendallCrossCorrelation", "SpearmanCrossCorrelation"};

// The text layouts carry only the NLP counts and lists; the numeric types have no keys here.
const std::vector<const char*> kPlainText = {
    "hyperprediction", "Topic", "Topicid", "Produceto", "Type", "TimeStamp", "Mincorrvectorlen",
    "Unixtime", "kafkakey", "Preprocesstype", "Matrixsize", "WindowStartTime", "WindowEndTime",
    "WindowStartUnixTime", "WindowEndUnixTime", "Description", "Identifier", "Streamsjoined",
    "Wherecondition", "Wheresearchkey", "CorrelationThreshold", "P-valueThreshold",
    "Identifierposition", "Topcorrnumber", "TotalNLPCorrelations", "TotalNLPCrossCorrelations",
    "TopNLPCorrelations", "NLPCorrelation", "TopNLPCrossCorrelations", "NLPCrossCorrelation"};

const std::vector<const char*> kTopicIdText = {
    "hyperprediction", "Topicid", "Maintopic", "Produceto", "Topic", "Type", "TimeStamp",
    "Mincorrvectorlen", "Unixtime", "kafkakey", "Preprocesstype", "Matrixsize", "WindowStartTime",
    "WindowEndTime", "WindowStartUnixTime", "WindowEndUnixTime", "Description", "Identifier",
    "Streamsjoined", "Identifierposition", "Topcorrnumber", "Wherecondition", "Wheresearchkey",
    "CorrelationThreshold", "P-valueThreshold", "TotalNLPCorrelations", "TotalNLPCrossCorrelations",
    "TopNLPCorrelations", "NLPCorrelation", "TopNLPCrossCorrelations", "NLPCrossCorrelation"};

// Rounds by way of text: the value is written by Fixed3 and read back as a number. Text that does
// not read back gives null.
OJson ThreeDecimals(double value) {
  auto rounded = algoutils::ReadFloat(Fixed3(value));
  return rounded ? algoutils::JsonNumber(*rounded) : OJson(nullptr);
}

// A type without results gets the shared empty lists, so its count comes out 0 and its arrays
// empty instead of the keys missing. The result is a reference, either to the static or into the
// map passed in, and that map must outlive its use.
const TypeLists& ListsOf(const std::map<std::string, TypeLists>& lists, const char* label) {
  static const TypeLists kNone;
  auto it = lists.find(label);
  return it == lists.end() ? kNone : it->second;
}

}  // namespace

Thresholds ThresholdsOf(int64_t threshhold, int64_t pvalue) {
  Thresholds t;
  // 75 becomes 0.75. A value outside the range, such as -1 or 101, leaves 0, which PassesCorr
  // reads as no threshold.
  if (threshhold >= 0 && threshhold <= 100) t.corr = static_cast<double>(threshhold) / 100;
  // 5 becomes 0.05; zero and negative values leave the p-value test without a threshold.
  if (pvalue > 0) t.pvalue = static_cast<double>(pvalue) / 100;
  return t;
}

std::vector<int64_t> IdentifierPositions(std::string_view text) {
  std::vector<int64_t> out;
  for (std::string_view piece : algoutils::SplitText(text, ',')) {
    // A piece that does not read is dropped without a placeholder, so later positions move up:
    // "1,x,3" gives 1 and 3.
    if (auto p = algoutils::ReadInt(piece)) out.push_back(*p);
  }
  return out;
}

std::vector<std::string> CorrelationTypes(std::string_view text) {
  if (text.empty()) return {"kendall", "pearson", "spearman", "ks"};
  std::vector<std::string> out;
  // Kept in a named variable because the pieces are views of text and must stay valid through the
  // loop.
  const std::string lower = algoutils::ToLower(text);
  // Names are not checked here; an unknown one goes on to RunCorrelationPass as it is.
  for (std::string_view piece : algoutils::SplitText(lower, ',')) {
    out.emplace_back(piece);
  }
  return out;
}

PassRequest PassRequestOf(const CorrRequest& request) {
  PassRequest p;
  // Any nonzero "nlp" switches to text, whereas the raw data and cross-correlation flags below
  // count only when they are exactly 1.
  p.nlp = request.nlp != 0;
  p.mincorrvectorlen = request.mincorrvectorlen;
  p.positions = IdentifierPositions(request.identifierextractpos);
  p.identifierextractpos = request.identifierextractpos;
  p.thresholds = ThresholdsOf(request.threshhold, request.pvalue);
  p.rawdataoutput = request.rawdataoutput == 1;
  p.crosscorrelations = request.docrosscorr == 1;
  return p;
}

CorrResults RunCorrelations(const SeriesMap& series, const CorrRequest& request) {
  const PassRequest pass = PassRequestOf(request);
  CorrResults results;
  std::vector<std::string> types = CorrelationTypes(request.correlationtype);
  // Text mode replaces the whole type list, so "correlationtype" has no effect when "nlp" is set.
  if (pass.nlp) types = {"nlp"};
  for (const auto& type : types) {
    // results.cross is handed to every pass and is read only later, by AssembleSummary. A pass may
    // return nothing, and its label is then absent from by_label.
    auto info = RunCorrelationPass(series, type, pass, results.cross);
    // Stored under the label the pass reports, not the requested name. When two passes report the
    // same label, the later result replaces the earlier one.
    if (info) results.by_label.insert_or_assign(info->Correlationtype, std::move(*info));
  }
  return results;
}

std::optional<CorrSummary> AssembleSummary(const CorrResults& results, const CorrRequest& request) {
  CorrSummary s;
  bool any = false;
  // Each present result overwrites the head values of the one before. With Pearson and Kendall
  // both present, the window, thresholds and topic names are Kendall's, while the lists of both
  // are kept.
  for (const auto& names : kAssemblyOrder) {
    auto it = results.by_label.find(names.label);
    if (it == results.by_label.end()) continue;
    const Corrinfo& info = it->second;
    s.rawdata = info.Rawdata;
    s.topicnames = info.Topicnames;
    s.WindowStartTime = info.WindowStartTime;
    s.WindowEndTime = info.WindowEndTime;
    s.WindowStartUnixtime = info.WindowStartUnixtime;
    s.WindowEndUnixtime = info.WindowEndUnixtime;
    s.thresholds = info.thresholds;
    s.identifier = info.Identifier;
    s.identifierposition = info.Identifierposition;
    s.topicid = info.Topicid;
    s.matrixsize = info.Matrixsize;
    TopCorrs direct = gettopcorrs(info.Maincorrvals, names.lower, request.topcorrnum);
    // Only direct entries count. A request whose cross lists alone hold something still gives no
    // summary.
    any = any || !direct.sorted.empty();
    s.direct[names.label] = {std::move(direct.top), std::move(direct.sorted)};
    // Kolmogorov-Smirnov has no cross-correlation, so its label never enters s.cross.
    if (request.docrosscorr != 1 || info.Correlationtype == kKS) continue;
    // Text results are crossed from the collected unions, numeric ones from the products; each
    // uses the thresholds of its own type's result.
    std::vector<std::string> cross = info.Correlationtype == kNLP
                                         ? docrosscorrnlp(results.cross.unions, info.thresholds)
                                         : docrosscorr(info.Correlationtype, results.cross.products, info.thresholds);
    TopCorrs ranked = gettopcorrs(cross, names.lower, request.topcorrnum);
    s.cross[names.label] = {std::move(ranked.top), std::move(ranked.sorted)};
  }
  if (!any) return std::nullopt;
  return s;
}

std::string SummaryTopic(const CorrRequest& request) {
  return request.preprocesstopic.empty() ? request.topicname : request.preprocesstopic;
}

std::string SubTopicName(int64_t topicid, std::string_view name) {
  return "topicid" + std::to_string(topicid) + "_" + std::string(name) + "_preprocessed_streamcorrelation";
}

MessageStamp StampNow() {
  // One clock reading serves both the local text and the nanoseconds, so the two stamps name the
  // same moment.
  const auto now = algoutils::SystemClock().now();
  return {algoutils::LocalDateTime(now),
          std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
          gentoken::GenerateRandomStringConsumer(30)};
}

OJson BuildSummaryMessage(const CorrSummary& s, const CorrRequest& request, const MessageStamp& stamp) {
  // -999 is the default of CorrSummary::topicid and stands for no topic id; any other value, -1
  // included, selects a topic-id layout.
  const bool topic_id_layout = s.topicid != -999;
  const bool text = request.nlp != 0;
  auto list = [](const std::vector<std::string>& entries) { return OJson(entries); };
  // Counts the whole ranked list, not the top one, so a total can exceed the number of entries
  // shown under the matching "Top" key.
  auto count = [](const TypeLists& l) { return static_cast<int64_t>(l.sorted.size()); };

  // Holds the values for all four layouts at once. The map sorts its keys, so the message order
  // comes from the layout list and not from the order of these assignments.
  std::map<std::string, OJson> values;
  values["hyperprediction"] = "1";
  // For topic id 7 and preprocesstopic "sum" this is
  // "topicid7_sum_preprocessed_streamcorrelation". The plain layout names the topics read.
  // "Produceto" can differ from both.
  values["Topic"] = topic_id_layout ? SubTopicName(s.topicid, request.preprocesstopic) : request.topicname;
  values["Maintopic"] = request.topicname;
  values["Topicid"] = s.topicid;
  values["Produceto"] = SummaryTopic(request);
  values["Type"] = "External";
  values["TimeStamp"] = stamp.timestamp;
  values["Mincorrvectorlen"] = request.mincorrvectorlen;
  values["Unixtime"] = stamp.unixtime;
  values["kafkakey"] = stamp.key;
  values["Preprocesstype"] = "streamcorrelations";
  values["Matrixsize"] = s.matrixsize;
  values["WindowStartTime"] = s.WindowStartTime;
  values["WindowEndTime"] = s.WindowEndTime;
  values["WindowStartUnixTime"] = s.WindowStartUnixtime;
  values["WindowEndUnixTime"] = s.WindowEndUnixtime;
  values["Description"] = request.description;
  values["Identifier"] = s.identifier;
  values["Streamsjoined"] = request.streamstojoin.empty() ? "all" : request.streamstojoin;
  values["Wherecondition"] = request.wherecondition;
  values["Wheresearchkey"] = request.wheresearchkey;
  // Reported as fractions, not in the request's whole percent: a threshhold of 75 appears as 0.75.
  values["CorrelationThreshold"] = ThreeDecimals(s.thresholds.corr);
  values["P-valueThreshold"] = ThreeDecimals(s.thresholds.pvalue);
  values["Identifierposition"] = request.identifierextractpos;
  values["Topcorrnumber"] = request.topcorrnum;

  // Per label: the names of its count, top and whole lists, direct and cross.
  struct ListKeys {
    const char* label;
    const char* total;
    const char* top;
    const char* all;
    // The three cross names are null together for a type without cross lists; the loop below tests
    // only this one before using all three.
    const char* cross_total;
    const char* cross_top;
    const char* cross_all;
  };
  static const ListKeys kListKeys[] = {
      {kKendall, "TotalKendallCorrelations", "TopKendallCorrelations", "KendallCorrelation",
       "TotalKendallCrossCorrelations", "TopKendallCrossCorrelations", "KendallCrossCorrelation"},
      {kPearson, "TotalPearsonCorrelations", "TopPearsonCorrelations", "PearsonCorrelation",
       "TotalPearsonCrossCorrelations", "TopPearsonCrossCorrelations", "PearsonCrossCorrelation"},
      {kSpearman, "TotalSpearmanCorrelations", "TopSpearmanCorrelations", "SpearmanCorrelation",
       "TotalSpearmanCrossCorrelations", "TopSpearmanCrossCorrelations", "SpearmanCrossCorrelation"},
      {kKS, "TotalKolmogorov-SmirnovTests", "TopKolmogorov-SmirnovTests", "Kolmogorov-SmirnovTests",
       nullptr, nullptr, nullptr},
      {kNLP, "TotalNLPCorrelations", "TopNLPCorrelations", "NLPCorrelation",
       "TotalNLPCrossCorrelations", "TopNLPCrossCorrelations", "NLPCrossCorrelation"}};
  // Runs over all five types whatever was requested, so the message still has the keys of a
  // numeric type that was not run, with a 0 and empty lists.
  for (const auto& k : kListKeys) {
    const TypeLists& direct = ListsOf(s.direct, k.label);
    values[k.total] = count(direct);
    values[k.top] = list(direct.top);
    values[k.all] = list(direct.sorted);
    if (k.cross_total == nullptr) continue;
    const TypeLists& cross = ListsOf(s.cross, k.label);
    values[k.cross_total] = count(cross);
    values[k.cross_top] = list(cross.top);
    values[k.cross_all] = list(cross.sorted);
  }
  // The topic-id layout's two own names repeat lists filled by the loop above, so these copies
  // have to come after it.
  values["TopKolmogorov-Smirnov"] = values["TopKolmogorov-SmirnovTests"];
  values["TopSpearman"] = values["TopSpearmanCorrelations"];

  const auto& layout = text ? (topic_id_layout ? kTopicIdText : kPlainText)
                            : (topic_id_layout ? kTopicIdNumeric : kPlainNumeric);
  OJson message = OJson::object();
  for (const char* key : layout) message[key] = values[key];
  // The optional keys are added after the layout, so they stand at the end of the message, and
  // they are left out entirely unless their flag is 1.
  if (request.outputtopicnames == 1) message["Topicscorrelated"] = list(s.topicnames);
  if (request.rawdataoutput == 1) message["RawData"] = s.rawdata;
  // Cleaning comes last so that it also covers the topic names and raw data just added.
  algoutils::CleanJsonStrings(message);
  return message;
}

std::string FallbackFileName(std::string_view topic) {
  std::string name;
  // Only the first 200 bytes are used, which bounds the length of the file name. Replacement goes
  // byte by byte, so "a/b" becomes "a_b.json" and a character of several bytes becomes several
  // underscores.
  for (char c : topic.substr(0, 200)) {
    name += algoutils::IsTopicCharacter(c) ? c : '_';
  }
  return name + ".json";
}

}  // namespace zento::analytics
