/*
 * Turns score records into JSON messages and hands them to a sender. For each record that
 * qualifies, a worker builds one message, passes it to the search's log file and sends it to the
 * preprocess topic, then builds a new copy for each of up to three threshold topics whose limit is
 * met. Each worker call fills a result slot of its own, and the slots are joined in record order
 * at the end. Failed sends stay in the result, so the caller has to look at each outcome.
 */
#include "zento/textsearch/rtmsmessage.h"

#include <ctime>

#include "algoutils/fanout.h"
#include "algoutils/clock.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/random.h"
#include "algoutils/textsplit.h"
#include "zento/textsearch/rtmstext.h"

namespace zento::textsearch {

namespace log = algoutils::log;
using algoutils::OJson;

namespace {

// Uses localtime_r because worker threads may call this at the same time, and localtime returns a
// shared buffer. A four-digit year gives 19 characters, which fits the buffer.
std::string LocalTimestamp(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

int64_t UnixNanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The found texts of a list, without their enclosing double quotes.
std::vector<std::string> FoundTexts(const std::string& list) {
  std::vector<std::string> texts;
  for (std::string_view piece : SplitAt(list, "]]")) {
    // A list that ends in the separator leaves an empty last piece: "login"]]root]] gives login
    // and root. A piece of just two quotes is not empty here and yields an empty text that still
    // counts as found.
    if (piece.empty()) continue;
    if (piece.size() >= 2 && piece.front() == '"' && piece.back() == '"') {
      piece = piece.substr(1, piece.size() - 2);
    }
    texts.emplace_back(piece);
  }
  return texts;
}

// The limit itself counts as reached: "0.75" meets a threshold of "0.75". A score that is not a
// number is taken as 0, so it still reaches a threshold of 0 or below.
bool ReachesThreshold(const std::string& score, const ScoreThreshold& threshold) {
  if (threshold.topic.empty()) return false;
  const auto limit = algoutils::ReadFloat(threshold.threshold);
  return limit && algoutils::ReadFloat(score).value_or(0) >= *limit;
}

Published Send(const algoutils::MessageSender& send, const std::string& topic,
               const std::string& key, std::string value, const std::string& topicid, bool copy) {
  Published p{topic, key, std::move(value), copy, {}};
  // The text is sent from the record it was moved into, so the caller gets back what was sent.
  // Without a sender, the outcome keeps its default value.
  p.outcome = send ? send(topic, key, p.value) : algoutils::SendOutcome{};
  if (!p.outcome.ok()) {
    log::Error("sendrtmstokafka Cannot write to Topic=" + topic + " with Topicid=" + topicid);
  } else {
    log::InfoAlways("sendrtmstokafka Success writing to Topic=" + topic + " with Topicid=" +
                    topicid);
    if (log::InfoEnabled()) log::Plain(p.value);
  }
  return p;
}

}  // namespace

std::string LogFileOf(const std::string& rowsfile) {
  // Cuts the last four characters without checking them, so the name must end in ".csv":
  // "a.txt.csv" gives "a.txt.log". A shorter name gives just ".log".
  return (rowsfile.size() >= 4 ? rowsfile.substr(0, rowsfile.size() - 4) : std::string()) +
         ".log";
}

std::string BuildScoreMessage(const ScoreRecord& r, const MessageSettings& s,
                              const std::string& topic, const MessageStamp& stamp,
                              const std::string& logfile, const std::string& link) {
  // The assignments follow the message's fixed key order. Preprocesstype needs a member after it,
  // because the search for kType below includes the comma that follows.
  OJson m;
  m["hyperprediction"] = r.rtmsscore;
  m["Entity"] = r.mainuid;
  m["Maintopic"] = r.entitytopic;
  m["Topicid"] = "topicid" + r.topicid + "_" + r.topic;
  m["Topic"] = topic;
  m["Type"] = "External";
  m["ProducerId"] = "RTMS";
  m["TimeStamp"] = LocalTimestamp(stamp.time);
  m["Unixtime"] = UnixNanos(stamp.time);
  m["kafkakey"] = stamp.key;
  m["Preprocesstype"] = "rtms";
  m["UserSearchValues"] = std::string(algoutils::TrimBlanks(s.searchtext));
  m["SearchTextFound"] = FoundTexts(r.searchtext);
  m["FinalAttackScore"] = r.mascore;
  m["FinalPatternScore"] = r.mpsscore;
  m["RTMSSCORE"] = r.rtmsscore;
  m["NumAttackWindowsFound"] = r.numaswindows;
  m["NumPatternWindowsFound"] = r.numpswindows;
  m["Filename"] = logfile;
  m["QZTComment"] = r.comment;
  m["ActivityLevel"] = r.activitylevel;
  m["RememberPastWindows"] = r.remthresh;
  m["RTMSMAXWINDOWS"] = s.maxwindows;
  m["PatternThreshold"] = r.patthresh;
  m["SearchEntity"] = r.searchdash;
  m["PartitionOffsetFound"] = r.partitionoffset;
  m["Hash"] = r.bufhash;
  m["GithubRemoteUrl"] = link.empty() ? "na" : link;
  m["rtmsfolder"] = s.foldername;
  m["CurrentRTMSMAXWINDOW"] = r.timain;
  m["CurrentRememberPastWindow"] = r.ti2main;
  m["LastOffsetProcessed"] = s.lastoffset;
  m["LastPartitionProcessed"] = s.lastpartition;
  std::string text = algoutils::DumpJson(m);
  // The one blank of the message's layout. Inside a JSON string every quote
  // is escaped, so this text can only be the member itself.
  static constexpr std::string_view kType = "\"Preprocesstype\":\"rtms\",";
  const size_t at = text.find(kType);
  if (at != std::string::npos) text.insert(at + kType.size(), " ");
  return text;
}

std::vector<Published> sendrtmstokafka(const std::vector<ScoreRecord>& records,
                                       const MessageSettings& settings,
                                       const algoutils::MessageSender& send, size_t workers) {
  log::Info("sendrtmstokafka");
  // Sized before the workers start, so each index writes only to its own element and no lock is
  // needed.
  std::vector<std::vector<Published>> sent(records.size());
  algoutils::ParallelFor(records.size(), workers, [&](size_t i) {
    const ScoreRecord& r = records[i];
    if (FoundTexts(r.searchtext).empty() || r.partitionoffset == "na") return;
    const std::string logfile = LogFileOf(r.filename);
    const std::string topicid = "topicid" + r.topicid + "_" + r.topic;
    // The time is taken once and shared by the record's message and its copies; only the key is
    // renewed for each copy.
    MessageStamp stamp{algoutils::SystemClock().now(), algoutils::RandomIdentifier(30)};
    const std::string link = RepositoryLink(settings.paths, logfile, settings.foldername);
    std::string message = BuildScoreMessage(r, settings, r.topic, stamp, logfile, link);
    (void)writelogfile(message, logfile);
    // Runs even if the log file could not be written, since that status is dropped above. The
    // message is moved away here, so the copies are built afresh.
    sent[i].push_back(Send(send, settings.preprocesstopic, stamp.key, std::move(message), topicid,
                           false));
    const std::pair<const std::string*, const ScoreThreshold*> checks[] = {
        {&r.rtmsscore, &settings.rtms},
        {&r.mascore, &settings.attack},
        {&r.mpsscore, &settings.pattern}};
    // The three scores are checked independently, so one record yields between one and four
    // entries, the first with copy set to false.
    for (const auto& [score, threshold] : checks) {
      if (!ReachesThreshold(*score, *threshold)) continue;
      stamp.key = algoutils::RandomIdentifier(30);
      sent[i].push_back(Send(send, threshold->topic, stamp.key,
                             BuildScoreMessage(r, settings, threshold->topic, stamp, logfile, link),
                             topicid, true));
    }
  });
  std::vector<Published> all;
  // Joining by index gives the order of the records, whichever worker finished first; skipped
  // records add nothing.
  for (auto& one : sent) {
    for (auto& p : one) all.push_back(std::move(p));
  }
  return all;
}

}  // namespace zento::textsearch
