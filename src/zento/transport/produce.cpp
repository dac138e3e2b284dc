#include "zento/transport/produce.h"

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "zento/transport/answers.h"
#include "zentodb/rights.h"

namespace zento::transport {

bool MayProduce(std::string_view op, const std::string& topic, const std::string& producerid,
                const std::string& cluster, int enabletls, zentodb::Registrations& registrations,
                Failures& failures, std::atomic<size_t>* quieted, bool quiet) {
  std::string refusal;
  int active = 0;
  {
    std::atomic<size_t> none{0};
    const algoutils::log::QuietLines lines(quieted != nullptr ? *quieted : none, quiet && quieted != nullptr);
    active = zentodb::checktopicactive(topic, producerid, cluster, enabletls, registrations, refusal);
  }
  if (active == 1) return true;
  if (refusal.empty()) {
    failures.Report(std::string(op) + " Topic not active or deleted - " + topic, zentodb::ProducerRefusalText(topic, producerid));
  } else {
    const std::string text = "Topic=" + algoutils::Excerpt(topic) + " is not registered and nothing was written to it: " + refusal;
    failures.Report(std::string(op) + " " + text, text);
  }
  return false;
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
  return out.Text() + " " + std::to_string(items.size());
}

}  // namespace

std::string ListedForLog(const std::vector<std::string>& items) { return Listed(items); }
std::string ListedForLog(const std::vector<std::string_view>& items) { return Listed(items); }

}  // namespace zento::transport
