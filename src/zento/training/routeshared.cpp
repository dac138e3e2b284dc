/*
 * Gives the training routes their route-table entry, the e-mail about a request that could not be
 * bound, and the prefixed names of a topic id's sub-streams.
 */
#include "zento/training/routeshared.h"

#include <cstdlib>

#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "algoutils/tasks.h"
#include "gentoken/gentoken.h"
#include "mainemail/logmail.h"

namespace zento::training {

const RouteInfo& TrainingRoute(std::string_view path) {
  const RouteInfo* route = FindRoute(path);
  if (route == nullptr) std::abort();  // the table lists every route this package serves
  return *route;
}

void MailBindingFailure(const http::FormValues& form, const std::string& line) {
  if (algoutils::settings().LOGSTREAMTOPIC.empty()) return;
  const std::string* token = form.First("zentotoken");
  if (token == nullptr || gentoken::Checkzentotoken(*token).empty()) return;
  // The record is built here and copied into the task, which may run after the request and `line`
  // are gone.
  const std::string record = algoutils::BuildLogRecord(line);
  if (!algoutils::TryRunInBackground([record] { (void)mainemail::sendlogemail(record); })) {
    algoutils::log::Warn("sendlogemail Log e-mail dropped: the background queue is full");
  }
}

// Topic id 5 with "a,b" gives "topicid5_a,topicid5_b". Since the prefix is never empty, a
// non-empty `out` means a piece came before, even if that piece was blank.
std::string PrefixedNames(int64_t topicid, std::string_view names) {
  const std::string prefix = "topicid" + std::to_string(topicid) + "_";
  std::string out;
  for (std::string_view piece : algoutils::SplitText(names, ',')) {
    if (!out.empty()) out += ',';
    out += prefix;
    out += piece;
  }
  return out;
}

}  // namespace zento::training
