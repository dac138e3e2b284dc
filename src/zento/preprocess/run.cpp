#include "zento/preprocess/run.h"

#include "algoutils/fanout.h"
#include "algoutils/numtext.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"

namespace zento::preprocess {

namespace au = algoutils;

namespace {

std::vector<std::string> Cut(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (std::string_view piece : au::SplitText(text, separator)) out.emplace_back(piece);
  return out;
}

PassRequest PassOver(const StreamPreprocessing& run, std::vector<std::string> streams,
                     int64_t topicid) {
  PassRequest pass = run.pass;
  pass.streams = std::move(streams);
  pass.keywords = run.lists.keywords;
  pass.conditions = run.lists.conditions;
  pass.topicid = topicid;
  return pass;
}

// Topic id -1: one pass per topic id found in the main topic.
void RunPerTopicId(const StreamPreprocessing& run, const std::vector<std::string>& elements,
                   const PassSenders& senders) {
  au::Result<nlohmann::json> document = au::ReadPreprocessElements(elements, "parsetopicids");
  if (!document.ok()) return;  // logged; no id, no pass
  const std::vector<int64_t> ids = au::TopicIdsOf(*document);
  if (run.kubernetes == "1") {
    // One after another, each on the whole document.
    for (int64_t id : ids) startpreprocessing(*document, PassOver(run, run.lists.streams, id), senders);
    return;
  }
  au::ParallelFor(ids.size(), au::DefaultFanoutWorkers(), [&](size_t i) {
    const nlohmann::json own = au::DocumentOfTopicId(*document, ids[i]);
    startpreprocessing(own, PassOver(run, run.lists.streams, ids[i]), senders);
  });
}

}  // namespace

PreprocessLists MakeLists(const std::string& topicname, const std::string& streamstojoin,
                          const std::string& preprocesslogic,
                          const std::string& preprocessconditions) {
  PreprocessLists lists;
  lists.topics = Cut(au::TrimBlanks(topicname), ',');
  lists.streams = Cut(au::TrimBlanks(streamstojoin), ',');
  lists.keywords = Cut(preprocesslogic, ',');
  if (!preprocessconditions.empty()) lists.conditions = Cut(preprocessconditions, ':');
  return lists;
}

std::optional<std::string> CheckCounts(const PreprocessLists& lists, size_t expected,
                                       const std::string& topicname,
                                       const std::string& preprocesslogic,
                                       const std::string& preprocessconditions) {
  if (!preprocessconditions.empty() && lists.conditions.size() != expected) {
    return "Preprocess conditions must equal topics: preprocessconditions=" + preprocessconditions +
           ", topics=" + topicname;
  }
  if (preprocesslogic.empty()) return "Preprocess is empty";
  if (lists.keywords.size() != expected) {
    return "Preprocess items must equal topics: preprocess=" + preprocesslogic +
           ", topics=" + topicname;
  }
  return std::nullopt;
}

void RunStreamPreprocessing(const StreamPreprocessing& run, const WindowReader& read,
                            const PassSenders& senders) {
  const bool cluster = run.kubernetes == "1";
  const std::vector<std::string> main_topic = {run.pass.maintopic};

  if (run.topicid == -999) {
    std::vector<std::string> elements = read({run.lists.topics, 4, -999, {}});
    if (elements.empty()) return;
    au::RunInBackground([pass = PassOver(run, run.lists.topics, -999),
                         elements = std::move(elements), senders] {
      startpreprocessing(elements, pass, senders);
    });
    return;
  }

  if (run.topicid == -1) {
    const std::vector<std::string> elements = read({main_topic, 4, -999, run.lists.streams});
    if (!elements.empty()) RunPerTopicId(run, elements, senders);
    return;
  }

  const WindowRead substreams{main_topic, 7, run.topicid, run.lists.streams};
  auto pass_over = [pass = PassOver(run, run.lists.streams, run.topicid), senders](
                       const std::vector<std::string>& elements) {
    if (!elements.empty()) startpreprocessing(elements, pass, senders);
  };
  if (cluster) {
    au::RunInBackground([substreams, read, pass_over] { pass_over(read(substreams)); });
    return;
  }
  std::vector<std::string> elements = read(substreams);
  if (elements.empty()) return;
  au::RunInBackground([pass_over, elements = std::move(elements)] { pass_over(elements); });
}

PassRequest BatchPass(const StreamPreprocessing& run, std::string_view topicid, size_t position,
                      const std::string& identifiers) {
  PassRequest pass = PassOver(run, run.lists.streams, au::ReadInt(topicid).value_or(0));
  const std::vector<std::string_view> ids = au::SplitText(au::TrimBlanks(identifiers), '|');
  pass.identifier = position < ids.size() ? std::string(ids[position]) : "";
  return pass;
}

}  // namespace zento::preprocess
