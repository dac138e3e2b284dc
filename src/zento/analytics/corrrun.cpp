/*
 * Carries one correlation request from its window to the published messages. Streamcorr reads the
 * window and passes the document to Streamcorrrun, which builds the series, correlates them,
 * publishes one summary and, if a topic for single messages is given, starts two background tasks
 * for those. The topic id chooses the series builder: kNoTopicId means raw records, any other id
 * means preprocessed streams. A failed publish does not stop the run but is recorded in the
 * outcome.
 */
#include "zento/analytics/corrrun.h"

#include <algorithm>

#include "algoutils/jsonfile.h"
#include "algoutils/logline.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"

namespace zento::analytics {
namespace {

namespace log = algoutils::log;

std::vector<std::string> ListOf(std::string_view text) {
  return algoutils::SplitToStrings(algoutils::TrimBlanks(text), ',');
}

algoutils::Result<SeriesMap> BuildSeries(std::string_view document, const StreamCorrInput& in,
                                         const algoutils::QztIdLookup& lookup) {
  const CorrRequest& r = in.request;
  if (in.topicid != kNoTopicId) {
    return getalltopics(document, r.wheresearchkey, r.wherecondition, r.streamstojoin, in.topicid);
  }
  RawSeriesRequest raw;
  raw.wherekey = r.wheresearchkey;
  raw.whereitem = r.wherecondition;
  raw.jsoncriteria = in.jsoncriteria;
  // Changes the copy in raw, so the caller's criteria keep their "?".
  std::replace(raw.jsoncriteria.begin(), raw.jsoncriteria.end(), '?', '#');
  raw.usemysql = in.usemysql;
  raw.pathtoqztattrs = in.pathtoqztattrs;
  raw.nlp = r.nlp;
  raw.streamstojoin = ListOf(r.streamstojoin);
  raw.lookup = lookup;
  return getalltopicsunprocessed(document, raw);
}

std::string WriteFallback(const std::filesystem::path& folder, const std::string& topic,
                          const std::string& message) {
  const std::string path = (folder / FallbackFileName(topic)).string();
  // An empty result means that the write failed. As fallback_file is also empty after a successful
  // publish, callers need the published flag to tell the two apart.
  return algoutils::WriteJsontodisk(folder.string(), path, message).ok() ? path : std::string();
}

std::vector<std::string> Sorted(const std::map<std::string, TypeLists>& lists, const char* label) {
  auto it = lists.find(label);
  // A type without results has no map entry and yields an empty list, which publishes nothing
  // under its label.
  return it == lists.end() ? std::vector<std::string>{} : it->second.sorted;
}

SingleMessageContext SingleContext(const CorrSummary& s, const CorrRequest& r, const std::string& topic) {
  SingleMessageContext c;
  c.topic = topic;
  c.topicid = s.topicid;
  c.WindowStartTime = s.WindowStartTime;
  c.WindowEndTime = s.WindowEndTime;
  c.WindowStartUnixtime = s.WindowStartUnixtime;
  c.WindowEndUnixtime = s.WindowEndUnixtime;
  c.description = r.description;
  c.identifier = s.identifier;
  c.streamsjoined = r.streamstojoin;
  c.wherecondition = r.wherecondition;
  c.wheresearchkey = r.wheresearchkey;
  c.nlp = r.nlp != 0;
  return c;
}

}  // namespace

WindowRead WindowReadOf(const StreamCorrInput& input) {
  WindowRead w;
  const CorrRequest& r = input.request;
  if (input.topicid == kNoTopicId || input.topicid == kEveryTopicId) {
    // With -1 the main topic is read whole: its records of every topic id
    // are the series (no sub-stream is named "topicid-1_...").
    w.topics = ListOf(r.topicname);
    w.formattype = 4;
  } else {
    // Here the topic name is taken whole and the streams are split at commas; in the branch above
    // the topic name itself may be a comma-separated list.
    w.topics = {r.topicname};
    w.streams = ListOf(r.streamstojoin);
    w.formattype = 7;
  }
  // Only the reader's copy of the id is changed. The input keeps kEveryTopicId, so BuildSeries
  // still goes to getalltopics and not to the raw-record builder.
  w.topicid = input.topicid == kEveryTopicId ? kNoTopicId : input.topicid;
  return w;
}

algoutils::Result<StreamCorrOutcome> Streamcorr(const StreamCorrInput& input,
                                                const StreamCorrContext& context) {
  // A missing reader ends the run the same way as an empty window, with window left false in the
  // outcome.
  const std::string envelope = context.reader ? context.reader(WindowReadOf(input)) : std::string();
  // An empty window ends the run without a word: nothing to correlate.
  if (envelope.empty()) return StreamCorrOutcome{};
  if (context.busy) context.busy();
  return Streamcorrrun(algoutils::PreprocessDocument(envelope), input, context);
}

algoutils::Result<StreamCorrOutcome> Streamcorrrun(std::string_view document,
                                                   const StreamCorrInput& input,
                                                   const StreamCorrContext& context) {
  auto series = BuildSeries(document, input, context.lookup);
  if (!series.ok()) {
    algoutils::ReportError("streamcorr Cannot get all topics: " + series.error().text);
    return series.error();
  }
  CorrRequest request = input.request;
  // Set on a copy made after the series are built. getalltopics takes an empty list as every
  // stream of the topic id, while "all" would be looked up as a stream name, such as
  // "topicid5_all" for id 5.
  if (request.streamstojoin.empty()) request.streamstojoin = "all";
  const CorrResults results = RunCorrelations(*series, request);

  StreamCorrOutcome out;
  out.window = true;
  auto summary = AssembleSummary(results, request);
  if (!summary) return out;
  out.summary = true;
  // One stamp serves both the message fields and the key given to the sender. Unlike the reader
  // and the sender, stamp is called without a test for empty, so a context must always carry one.
  const MessageStamp stamp = context.stamp();
  const algoutils::OJson message = BuildSummaryMessage(*summary, request, stamp);
  out.message = algoutils::DumpJson(message);
  out.topic = SummaryTopic(request);
  log::Info("streamcorr Writing stream correlation results to Topic=" + request.preprocesstopic +
            " with Topicid=" + std::to_string(input.topicid));
  log::Debug(out.message);

  algoutils::SendOutcome sent;
  if (context.sender) {
    sent = context.sender(out.topic, stamp.key, out.message);
  } else {
    sent.error = algoutils::Error{std::make_error_code(std::errc::not_connected), "no producer"};
  }
  out.published = sent.ok();
  if (!out.published) {
    log::Warn("streamcorr Your message is likely too big for Kafka - Zento will try to write to local disk.");
    out.fallback_file = WriteFallback(context.folder, message["Topic"].get<std::string>(), out.message);
    algoutils::ReportError("streamcorr Potentional JSON Integrity issue: JSON maybe too large" +
                           (sent.error ? ": " + sent.error->text : std::string()));
  }

  // Reached after a failed publish as well: the single messages do not depend on the summary
  // having been sent.
  if (input.writecorrstotopic.empty()) return out;
  const SingleMessageContext single = SingleContext(*summary, request, input.writecorrstotopic);
  const auto& d = summary->direct;
  const auto& x = summary->cross;
  const LabelledLists direct = ListsToPublish(single, Sorted(d, kKendall), Sorted(d, kPearson),
                                              Sorted(d, kSpearman), Sorted(d, kKS), Sorted(d, kNLP));
  // The Kolmogorov-Smirnov list is empty because NumericPair keeps no products for that type, so
  // it has no cross-correlations to publish.
  const LabelledLists cross = ListsToPublish(single, Sorted(x, kKendall), Sorted(x, kPearson),
                                             Sorted(x, kSpearman), {}, Sorted(x, kNLP));
  auto background = context.background;
  if (!background) background = [](std::function<void()> task) { algoutils::RunInBackground(std::move(task)); };
  // Each task owns copies of what it publishes; the request may be gone.
  for (const LabelledLists& lists : {direct, cross}) {
    background([lists, single, sender = context.sender, stamp = context.stamp] {
      (void)writecorrstotopic(lists, single, sender, stamp);
    });
    // Counts tasks handed over, not finished: their sent and failed counts are dropped, and
    // failures show up only in the log.
    ++out.single_tasks;
  }
  return out;
}

}  // namespace zento::analytics
