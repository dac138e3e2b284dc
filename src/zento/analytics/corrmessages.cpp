/*
 * Builds one JSON message per correlation entry and hands it to a producer. ListsToPublish picks
 * the labelled entry lists, writecorrstotopic walks them with one task per label, and
 * SingleCorrelationMessage splits an entry and fills the message. The tasks share the context, the
 * sender, the stamp function and two atomic counters, so the sender and the stamp function must
 * bear calls from several threads at once.
 */
#include "zento/analytics/corrmessages.h"

#include <atomic>

#include "algoutils/cleandata.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"

namespace zento::analytics {
namespace {

using algoutils::OJson;
namespace log = algoutils::log;

// "A AND B"; text entries "A AND <name> WITH <text>", the second piece cut
// at its last "_".
std::string VariablesCorrelated(std::string_view first, std::string_view second, bool nlp) {
  if (!nlp) return std::string(first) + " AND " + std::string(second);
  // For second = "dev_2_hot" the cut gives the name "dev_2" and the text "hot". Without a "_" the
  // whole piece is the name and the result ends in " WITH " with nothing after it.
  const size_t cut = second.rfind('_');
  const std::string_view name = cut == std::string_view::npos ? second : second.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : second.substr(cut + 1);
  return std::string(first) + " AND " + std::string(name) + " WITH " + std::string(text);
}

}  // namespace

std::optional<OJson> SingleCorrelationMessage(const std::string& entry, std::string_view label,
                                              const SingleMessageContext& c, const MessageStamp& stamp) {
  const auto pieces = algoutils::SplitText(entry, ':');
  if (pieces.size() < 3 || pieces.size() > 4) return std::nullopt;
  // Takes the value of the third piece alone: "a:b:r=0.812:p=0.010" gives hyperprediction "0.812"
  // and leaves the p-value out. A third piece that does not split into exactly two at "=" still
  // makes a message, with an empty hyperprediction.
  const auto value = algoutils::SplitText(pieces[2], '=');
  const std::string hyperprediction = value.size() == 2 ? std::string(value[1]) : std::string();
  const bool plain = c.topicid == -999;

  OJson m = OJson::object();
  m["hyperprediction"] = hyperprediction;
  if (plain) {
    m["Topic"] = c.topic;
    m["Topicid"] = -999;
  } else {
    m["Topicid"] = c.topicid;
    m["Maintopic"] = c.topic;
    m["Topic"] = SubTopicName(c.topicid, std::string(pieces[0]) + "_" + std::string(pieces[1]));
  }
  m["Type"] = "External";
  m["TimeStamp"] = stamp.timestamp;
  m["Unixtime"] = stamp.unixtime;
  m["kafkakey"] = stamp.key;
  m["Preprocesstype"] = std::string(label);
  m["WindowStartTime"] = c.WindowStartTime;
  m["WindowEndTime"] = c.WindowEndTime;
  m["WindowStartUnixTime"] = c.WindowStartUnixtime;
  m["WindowEndUnixTime"] = c.WindowEndUnixtime;
  m["Description"] = c.description;
  m["Identifier"] = c.identifier;
  m["Streamsjoined"] = c.streamsjoined;
  m["Wherecondition"] = c.wherecondition;
  m["Wheresearchkey"] = c.wheresearchkey;
  m["VariablesCorrelated"] = VariablesCorrelated(pieces[0], pieces[1], c.nlp);
  // Runs after the last field is set, so that no string added above misses it.
  algoutils::CleanJsonStrings(m);
  return m;
}

LabelledLists ListsToPublish(const SingleMessageContext& context, std::vector<std::string> kendall,
                             std::vector<std::string> pearson, std::vector<std::string> spearman,
                             std::vector<std::string> ks, std::vector<std::string> text) {
  if (context.nlp) return {{kNLP, std::move(text)}};
  return {{kKendall, std::move(kendall)},
          {kPearson, std::move(pearson)},
          {kSpearman, std::move(spearman)},
          {kKS, std::move(ks)}};
}

PublishCount writecorrstotopic(const LabelledLists& lists, const SingleMessageContext& context,
                               const algoutils::MessageSender& sender,
                               const std::function<MessageStamp()>& stamp) {
  log::Info("writecorrstotopic");
  std::atomic<size_t> sent{0}, failed{0};
  const std::string where = context.topic + " with Topicid=" + std::to_string(context.topicid);
  algoutils::ParallelFor(lists.size(), lists.size(), [&](size_t i) {
    const auto& [label, entries] = lists[i];
    for (const auto& entry : entries) {
      // A new stamp for each entry; its key goes into the message as "kafkakey" and is also the
      // key given to the sender, so the two agree.
      const MessageStamp s = stamp();
      auto message = SingleCorrelationMessage(entry, label, context, s);
      // A malformed entry counts as neither sent nor failed, so the two counts can add up to less
      // than the number of entries.
      if (!message) continue;
      log::Info("writecorrstotopic Writing individual stream correlation results to Topic=" + where);
      algoutils::SendOutcome outcome;
      if (sender) {
        outcome = sender(context.topic, s.key, algoutils::DumpJson(*message));
      } else {
        outcome.error = algoutils::Error{std::make_error_code(std::errc::not_connected), "no producer"};
      }
      if (!outcome.ok()) {
        ++failed;
        log::Error("writecorrstotopic Cannot write to Topic=" + where +
                   (outcome.error ? ": " + outcome.error->text : std::string()));
        continue;
      }
      ++sent;
      log::Verbose("writecorrstotopic Success writing to Topic=" + where);
    }
  });
  return {sent.load(), failed.load()};
}

}  // namespace zento::analytics
