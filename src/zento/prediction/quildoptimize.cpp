/*
 * Builds the three texts of an optimisation: the query for the server, the message to publish, and
 * the reply to the caller. Each function works on its arguments alone, and the reply is made from
 * the message once the send has given a partition and offset.
 */
#include "zento/prediction/quildoptimize.h"

#include "algoutils/json.h"
#include "algoutils/numtext.h"
#include "algoutils/urltext.h"
#include "quild/callquild.h"

namespace zento::prediction {

std::string QuildOptimizeQuery(const Zentoquildoptimize& d) {
  // Escaping keeps a "&" or "=" inside a value such as `objeq` from starting another parameter;
  // the integers need none.
  auto text = [](const std::string& v) { return algoutils::EscapeQueryComponent(v); };
  auto n = [](int64_t v) { return std::to_string(v); };
  return "hyperoptimize=1&ismin=" + n(d.ismin) + "&algo1=" + text(d.algo1) + "&algo2=" +
         text(d.algo2) + "&algo3=" + text(d.algo3) + "&perc=" + text(d.perc) + "&a1cons=" +
         text(d.a1cons) + "&a2cons=" + text(d.a2cons) + "&a3cons=" + text(d.a3cons) +
         "&rowlen=" + n(d.rowlen) + "&step=" + n(d.step) + "&objeq=" + text(d.objeq) +
         "&forceupdate=" + n(d.forceupdate) + "&blimits=" + text(d.blimits) + "&quildtoken=";
}

algoutils::Result<std::string> QuildOptimizeMessage(const std::string& answer,
                                                    const std::string& producerid,
                                                    const std::string& createdon,
                                                    int64_t unixtime, const std::string& kkey) {
  algoutils::OJson members = algoutils::OJson::object();
  members["ProducerId"] = producerid;
  members["Createdon"] = createdon;
  members["Unixtime"] = unixtime;
  members["kafkakey"] = kkey;
  return quild::QuildResultMessage(answer, 1, members);
}

std::string QuildOptimizeAnswer(const std::string& message, const std::string& partition,
                                const std::string& offset) {
  // Partition and offset are decimal texts of the send; anything else is
  // written as a string so the answer stays JSON.
  auto bare = [](const std::string& v) {
    // "42" is written bare as 42, while an empty text becomes "" in quotes.
    return algoutils::ReadInt(v) ? v : algoutils::JsonQuote(v);
  };
  std::string out = message;
  while (!out.empty() && out.back() != '}') out.pop_back();
  // The closing brace makes room for the new members: {"a":1} with partition 0 and offset 42
  // becomes {"a":1,"Partition":0,"Offset":42}.
  if (!out.empty()) out.pop_back();
  return out + ",\"Partition\":" + bare(partition) + ",\"Offset\":" + bare(offset) + "}";
}

}  // namespace zento::prediction
