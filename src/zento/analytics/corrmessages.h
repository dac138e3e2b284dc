#pragma once
// Single correlation messages: every kept correlation (or cross-correlation)
// of a request published as a message of its own, the default input of the
// stream clustering.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logstream.h"
#include "zento/analytics/corrsummary.h"

namespace zento::analytics {

// The values every single message of a request carries.
struct SingleMessageContext {
  std::string topic;
  int64_t topicid = -999;  // the summary's head topic id
  std::string WindowStartTime, WindowEndTime, WindowStartUnixtime, WindowEndUnixtime;
  std::string description;
  std::string identifier;
  std::string streamsjoined;
  std::string wherecondition;
  std::string wheresearchkey;
  bool nlp = false;
};

// The message of one entry under its type label; nothing when the entry has
// fewer than three or more than four ":"-separated pieces.
std::optional<algoutils::OJson> SingleCorrelationMessage(const std::string& entry, std::string_view label,
                                                         const SingleMessageContext& context,
                                                         const MessageStamp& stamp);

// Entry lists by type label, in the order they are published.
using LabelledLists = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The lists a call publishes: the text list alone under "NLP" in text mode,
// else the Kendall, Pearson, Spearman and Kolmogorov-Smirnov lists.
LabelledLists ListsToPublish(const SingleMessageContext& context, std::vector<std::string> kendall,
                             std::vector<std::string> pearson, std::vector<std::string> spearman,
                             std::vector<std::string> ks, std::vector<std::string> text);

struct PublishCount {
  size_t sent = 0;
  size_t failed = 0;
};

// Publishes every message of every list, one task per label, and returns
// when all are sent or have failed. A failure is logged and not retried.
PublishCount writecorrstotopic(const LabelledLists& lists, const SingleMessageContext& context,
                               const algoutils::MessageSender& sender,
                               const std::function<MessageStamp()>& stamp = StampNow);

}  // namespace zento::analytics
