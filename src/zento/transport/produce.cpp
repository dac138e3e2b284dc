/*
 * Decides which topics of a produce request may be written to, and words the refusals, send
 * failures and list excerpts for answers and logs. For a list, each name goes through the
 * single-topic check with one shared Registrations object, which gathers names the registry does
 * not know. They are registered together after the loop, so a true for such a name is provisional
 * until then. Refusals from the check or the registration reach the caller through Failures.
 */
#include "zento/transport/produce.h"

#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "zento/transport/answers.h"
#include "zentodb/rights.h"

namespace zento::transport {
namespace {

const std::string kNoProducerId;

}  // namespace

bool MayProduce(std::string_view op, const std::string& topic, const std::string& producerid,
                const std::string& cluster, int enabletls, zentodb::Registrations& registrations,
                Failures& failures, std::atomic<size_t>* quieted, bool quiet) {
  std::string refusal;
  int active = 0;
  {
    // Stands in when the caller gave no counter, since QuietLines is handed one either way;
    // quieting is then off.
    std::atomic<size_t> none{0};
    const algoutils::log::QuietLines lines(quieted != nullptr ? *quieted : none, quiet && quieted != nullptr);
    active = zentodb::checktopicactive(topic, producerid, cluster, enabletls, registrations, refusal);
  }
  if (active == 1) return true;
  // Without a refusal text the topic's state or the producer id is the cause; with one, the name
  // could not be registered.
  if (refusal.empty()) {
    failures.Report(std::string(op) + " Topic not active or deleted - " + topic, zentodb::ProducerRefusalText(topic, producerid));
  } else {
    const std::string text = "Topic=" + algoutils::Excerpt(topic) + " is not registered and nothing was written to it: " + refusal;
    failures.Report(std::string(op) + " " + text, text);
  }
  return false;
}

std::vector<bool> MayProduceEach(std::string_view op, const std::vector<std::string>& topics,
                                 const std::vector<std::string>& producerids, const std::string& cluster,
                                 int enabletls, Failures& failures, const http::ResponseWriter& w) {
  std::vector<bool> may(topics.size(), false);
  zentodb::Registrations registrations;
  std::atomic<size_t> quieted{0};
  size_t checked = 0;
  bool gone = false;
  // The client is asked about before each name, so `checked` ends as the number of names really
  // checked.
  for (; checked < topics.size() && !(gone = w.ClientGone()); ++checked) {
    const std::string& producerid = checked < producerids.size() ? producerids[checked] : kNoProducerId;
    may[checked] = MayProduce(op, topics[checked], producerid, cluster, enabletls, registrations, failures,
                              &quieted, algoutils::QuietItem(checked));
  }
  if (const std::string lines = algoutils::QuietedLines(quieted); !lines.empty()) {
    algoutils::log::InfoAlways(std::string(op) + " " + lines);
  }
  // Asked again when names wait to be registered, the last point before the registry write.
  if (gone || (registrations.gathered() > 0 && w.ClientGone())) {
    size_t dropped = 0;
    for (size_t i = 0; i < checked; ++i) {
      // Only gathered names are withdrawn; topics the registry already knew keep their true. If
      // the client leaves after 3 of 5 checks with 1 name gathered, the log says 2 not checked and
      // 1 not registered.
      if (may[i] && registrations.Gathered(topics[i])) {
        may[i] = false;
        ++dropped;
      }
    }
    algoutils::log::Warn(std::string(op) + " The client has left: " + algoutils::GroupedDigits(topics.size() - checked) +
                         " topic(s) not checked, " + algoutils::GroupedDigits(dropped) +
                         " not registered, nothing written to them");
    return may;
  }
  for (const std::string& topic : registrations.Register()) {
    // Goes over the whole list because one name may stand in it more than once, with different
    // producer ids.
    for (size_t i = 0; i < topics.size(); ++i) {
      if (!may[i] || topics[i] != topic) continue;
      may[i] = false;
      const std::string& producerid = i < producerids.size() ? producerids[i] : kNoProducerId;
      failures.Report(std::string(op) + " Topic not active or deleted - " + topic,
                      zentodb::ProducerRefusalText(topic, producerid));
    }
  }
  return may;
}

std::string SendFailureText(const std::string& topic, const algoutils::SendOutcome& sent) {
  const std::string cause =
      sent.error ? sent.error->text : "the broker did not confirm the partition and offset";
  return std::string(kSendTimeoutText) + " Cause (topic " + algoutils::Excerpt(topic) + "): " + cause;
}

namespace {

template <typename Text>
std::string Listed(const std::vector<Text>& items) {
  // Built as an excerpt: a list of megabytes is never joined whole.
  algoutils::RunningExcerpt out;
  out.Add("[");
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.Add(" ");
    out.Add(items[i]);
  }
  out.Add("]");
  // The count is the full list's, even when the excerpt shows fewer items.
  return out.Text() + " " + std::to_string(items.size());
}

}  // namespace

std::string ListedForLog(const std::vector<std::string>& items) { return Listed(items); }
std::string ListedForLog(const std::vector<std::string_view>& items) { return Listed(items); }

}  // namespace zento::transport
