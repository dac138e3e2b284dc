/*
 * Checks a request's lists, reads its window and starts the passes over what came back.
 * RunStreamPreprocessing chooses by topic id between whole topics, a pass per id found, and the
 * sub-streams of one id. In the records' layout the objects go into a WindowPieces while they are
 * being read, and the later pass picks them up there; the array layout waits for the full list.
 * Reader and senders come in as functions, and work left to the background holds its own copies or
 * shared pointers.
 */
#include "zento/preprocess/run.h"

#include <memory>

#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/numtext.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"
#include "preprocesskernels/statistic.h"
#include "zento/preprocess/streamobjects.h"

namespace zento::preprocess {

namespace au = algoutils;

namespace {

// Copies each piece, because the views point into a text that the lists may outlive.
std::vector<std::string> Cut(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (std::string_view piece : au::SplitText(text, separator)) out.emplace_back(piece);
  return out;
}

// Works on a copy of run.pass, so passes that run at the same time can share one `run`. `streams`
// holds the topics when whole topics are read, and the streams to join otherwise.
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
  // Here each id gets a document of its own records, and the ids run side by side. The references
  // hold because the loop is finished before this function returns.
  au::ParallelFor(ids.size(), au::DefaultFanoutWorkers(), [&](size_t i) {
    const nlohmann::json own = au::DocumentOfTopicId(*document, ids[i]);
    startpreprocessing(own, PassOver(run, run.lists.streams, ids[i]), senders);
  });
}

// The records' kernel reads the objects as they come; the array layout
// needs the whole document.
std::shared_ptr<WindowPieces> PiecesFor(const PassRequest& pass) {
  // Null marks the array layout; Over and Pass both go by it.
  if (pass.array != 0) return nullptr;
  return std::make_shared<WindowPieces>(pass);
}

// With null pieces `each` stays empty, and the reader returns a plain list. Otherwise the callback
// shares ownership, so the pieces live as long as a copy of it does.
WindowRead Over(WindowRead read, const std::shared_ptr<WindowPieces>& pieces) {
  if (pieces) {
    read.each = [pieces](size_t task, const std::string& element) { pieces->Take(task, element); };
  }
  return read;
}

// `pieces` must be the ones that Over tied to the read that gave `objects`, or the pass would work
// on another window.
void Pass(const std::shared_ptr<WindowPieces>& pieces, const WindowObjects& objects,
          const PassRequest& pass, const PassSenders& senders) {
  if (pieces) {
    startpreprocessing(*pieces, objects, pass, senders);
  } else {
    startpreprocessing(objects.elements, pass, senders);
  }
}

}  // namespace

PreprocessLists MakeLists(const std::string& topicname, const std::string& streamstojoin,
                          const std::string& preprocesslogic,
                          const std::string& preprocessconditions) {
  PreprocessLists lists;
  lists.topics = Cut(au::TrimBlanks(topicname), ',');
  lists.streams = Cut(au::TrimBlanks(streamstojoin), ',');
  lists.keywords = Cut(preprocesslogic, ',');
  // An empty text stays an empty list, which means no conditions. The split is at ':', so "x,y:z"
  // is two conditions and the comma belongs to the first.
  if (!preprocessconditions.empty()) lists.conditions = Cut(preprocessconditions, ':');
  return lists;
}

// One known keyword is enough, even among unknown ones. What counts as known is asked for the
// layout in use.
std::optional<std::string> CheckKeywords(const PreprocessLists& lists, const std::string& preprocesslogic,
                                         bool array) {
  const auto kind = array ? preprocesskernels::KernelKind::kArray : preprocesskernels::KernelKind::kStream;
  for (const std::string& keyword : lists.keywords) {
    if (preprocesskernels::IsStatisticKeyword(keyword, kind)) return std::nullopt;
  }
  return "Preprocess names no statistic: preprocess=" + au::Excerpt(preprocesslogic);
}

std::optional<std::string> CheckCounts(const PreprocessLists& lists, size_t expected,
                                       const std::string& topicname,
                                       const std::string& preprocesslogic,
                                       const std::string& preprocessconditions) {
  if (!preprocessconditions.empty() && lists.conditions.size() != expected) {
    return "Preprocess conditions must equal topics: preprocessconditions=" + au::Excerpt(preprocessconditions) +
           ", topics=" + au::Excerpt(topicname);
  }
  // Tested before the count, so that a missing text is answered as empty and not as a mismatch.
  if (preprocesslogic.empty()) return "Preprocess is empty";
  if (lists.keywords.size() != expected) {
    return "Preprocess items must equal topics: preprocess=" + au::Excerpt(preprocesslogic) +
           ", topics=" + au::Excerpt(topicname);
  }
  return std::nullopt;
}

std::string RunStreamPreprocessing(const StreamPreprocessing& run, const WindowReader& read,
                                   const PassSenders& senders) {
  const bool cluster = run.kubernetes == "1";
  // A single entry, commas included: with a topic id "topicname" is taken as one topic, not as a
  // list.
  const std::vector<std::string> main_topic = {run.pass.maintopic};

  if (run.topicid == -999) {
    PassRequest pass = PassOver(run, run.lists.topics, -999);
    // Made before the read, which fills them, and before `pass` is moved into the task.
    std::shared_ptr<WindowPieces> pieces = PiecesFor(pass);
    WindowObjects objects = read(Over({run.lists.topics, 4, -999, {}, {}}, pieces));
    // Looked at before the elements, since a failed read may also bring none and would then pass
    // for an empty window.
    if (!objects.failure.empty()) return objects.failure;
    if (objects.elements.empty()) return "";
    // The caller gets its answer without waiting for the kernels or the sends, so the task owns
    // all it uses.
    au::RunInBackground([pass = std::move(pass), objects = std::move(objects), pieces, senders] {
      Pass(pieces, objects, pass, senders);
    });
    return "";
  }

  if (run.topicid == -1) {
    // Read without pieces: which ids there are is known only once the whole document is parsed.
    WindowObjects objects = read({main_topic, 4, -999, run.lists.streams, {}});
    if (!objects.failure.empty()) return objects.failure;
    if (!objects.elements.empty()) RunPerTopicId(run, objects.elements, senders);
    return "";
  }

  PassRequest pass = PassOver(run, run.lists.streams, run.topicid);
  std::shared_ptr<WindowPieces> pieces = PiecesFor(pass);
  const WindowRead substreams = Over({main_topic, 7, run.topicid, run.lists.streams, {}}, pieces);
  // Serves both ways below. The test for elements is needed for the cluster, where nobody else
  // looks at the result.
  auto pass_over = [pass = std::move(pass), pieces, senders](const WindowObjects& objects) {
    if (!objects.elements.empty()) Pass(pieces, objects, pass, senders);
  };
  if (cluster) {
    // The read itself is left to the background, so the empty text returned here does not say that
    // a window was read.
    au::RunInBackground([substreams, read, pass_over] { pass_over(read(substreams)); });
    return "";
  }
  WindowObjects objects = read(substreams);
  if (!objects.failure.empty()) return objects.failure;
  if (objects.elements.empty()) return "";
  au::RunInBackground([pass_over, objects = std::move(objects)] { pass_over(objects); });
  return "";
}

// Makes the pass of one id of the batch loop. A text that does not read as a number counts as
// topic id 0.
PassRequest BatchPass(const StreamPreprocessing& run, std::string_view topicid, size_t position,
                      const std::string& identifiers) {
  PassRequest pass = PassOver(run, run.lists.streams, au::ReadInt(topicid).value_or(0));
  const std::vector<std::string_view> ids = au::SplitText(au::TrimBlanks(identifiers), '|');
  // With "a|b" the id at position 1 gets "b", and one at position 2 gets an empty identifier.
  pass.identifier = position < ids.size() ? std::string(ids[position]) : "";
  return pass;
}

}  // namespace zento::preprocess
