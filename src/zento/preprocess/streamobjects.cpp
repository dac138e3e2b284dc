/*
 * Turns the objects of a stream envelope into one window per stream, reading each object apart
 * from the others. Take runs on the reader tasks: it reads an object, may run kernels on it at
 * once, and files the result under its task number. Windows later claims those results, reads
 * whatever was not taken, and joins the pieces in the objects' order. Windows also decides which
 * early kernel outputs stand, so TakeReady has to come after it. The map of taken pieces is shared
 * between threads and guarded by the mutex.
 */
#include "zento/preprocess/streamobjects.h"

#include <algorithm>

#include "algoutils/fanout.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "preprocesskernels/object.h"
#include "preprocesskernels/statistic.h"

namespace zento::preprocess {

namespace au = algoutils;
namespace log = algoutils::log;
using preprocesskernels::AppendPiece;
using preprocesskernels::CollectPiece;
using preprocesskernels::KernelKind;
using preprocesskernels::ScanPiece;
using preprocesskernels::StatisticLogs;
using preprocesskernels::dopreprocessing;

namespace {

// Keeps the order of first appearance: a, b, a gives a, b.
std::vector<std::string> Distinct(const std::vector<std::string>& streams) {
  std::vector<std::string> out;
  for (const std::string& stream : streams) {
    if (std::find(out.begin(), out.end(), stream) == out.end()) out.push_back(stream);
  }
  return out;
}

bool HasRecords(const WindowPiece& piece, size_t stream) {
  return !piece.windows[stream].time_texts.empty();
}

// The window a stream has when this piece alone holds its records.
StreamWindow Alone(const WindowPiece& piece, size_t stream) {
  // Goes through AppendPiece, the same joining step as Windows, so that a kernel run early sees a
  // window built the way the merged one is. Index 0 is the stream's place in this one-stream
  // piece.
  WindowPiece one;
  one.windows.push_back(piece.windows[stream]);
  one.identified.push_back(piece.identified[stream]);
  StreamWindow w;
  AppendPiece(w, one, 0);
  return w;
}

}  // namespace

WindowPieces::WindowPieces(const std::vector<std::string>& streams) : distinct_(Distinct(streams)) {
  // Find cannot miss here, because every name was put into distinct_ just before. For streams a,
  // b, a the first and third entries share one slot.
  for (const std::string& stream : streams) slot_.push_back(*distinct_.Find(stream));
  early_.assign(streams.size(), false);
}

WindowPieces::WindowPieces(const PassRequest& request) : WindowPieces(KernelStreams(request)) {
  // calls_, slot_ and early_ are read with the same index, so KernelCalls must give one call per
  // name of KernelStreams, in the same order.
  calls_ = KernelCalls(request);
  const bool quiet = !log::VerboseEnabled() && request.conditions.empty();
  for (size_t i = 0; i < calls_.size(); ++i) {
    early_[i] = quiet && !StatisticLogs(calls_[i].keyword, KernelKind::kStream);
  }
}

// The quick reader first, the JSON library for what it leaves.
WindowPieces::Taken WindowPieces::Read(const std::string& element) const {
  Taken out;
  out.piece = ScanPiece(element, distinct_);
  if (!out.piece) {
    const auto parsed = algoutils::ParseJson<nlohmann::json>(element);
    if (!parsed.ok()) return out;
    out.piece = CollectPiece(*parsed, distinct_);
  }
  return out;
}

void WindowPieces::Take(size_t task, const std::string& element) {
  Taken taken = Read(element);
  if (taken.piece) {
    // Sized even when no kernel runs early, so that an output's position is always its call's
    // position; a stream that is skipped keeps an empty entry.
    taken.outputs.resize(calls_.size());
    for (size_t i = 0; i < calls_.size(); ++i) {
      if (early_[i] && HasRecords(*taken.piece, slot_[i])) {
        taken.outputs[i] = dopreprocessing(Alone(*taken.piece, slot_[i]), calls_[i]);
      }
    }
  }
  // Parsing and kernels ran before the lock, so readers wait for each other only while storing. A
  // second object from the same task replaces the first.
  std::lock_guard<std::mutex> lock(mutex_);
  taken_.insert_or_assign(task, std::move(taken));
}

std::optional<std::vector<StreamWindow>> WindowPieces::Windows(const WindowObjects& objects) {
  const std::vector<std::string>& elements = objects.elements;
  std::vector<Taken> pieces(elements.size());
  std::vector<size_t> missing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < elements.size(); ++i) {
      // An object without a task number counts as not taken: with three elements and two tasks,
      // the third is read below.
      auto found = i < objects.tasks.size() ? taken_.find(objects.tasks[i]) : taken_.end();
      if (found == taken_.end()) {
        missing.push_back(i);
      } else {
        pieces[i] = std::move(found->second);
      }
    }
    taken_.clear();
  }
  // Each worker writes only its own entry of pieces, so this needs no lock.
  au::ParallelFor(missing.size(), au::DefaultFanoutWorkers(),
                  [&](size_t k) { pieces[missing[k]] = Read(elements[missing[k]]); });
  if (std::any_of(pieces.begin(), pieces.end(), [](const Taken& t) { return !t.piece; })) {
    return std::nullopt;
  }

  // A kernel run on one piece stands when no other piece holds the stream.
  ready_.assign(calls_.size(), std::nullopt);
  for (size_t i = 0; i < calls_.size(); ++i) {
    const Taken* only = nullptr;
    size_t holders = 0;
    for (const Taken& t : pieces) {
      if (HasRecords(*t.piece, slot_[i])) {
        ++holders;
        only = &t;
      }
    }
    // With records in two objects, each early output covers only part of the window and is
    // dropped, leaving the kernel to run on the merged one. The size check covers pieces read
    // late, which carry no outputs.
    if (holders == 1 && i < only->outputs.size()) ready_[i] = std::move(only->outputs[i]);
  }

  std::vector<StreamWindow> merged(distinct_.size());
  for (size_t s = 0; s < distinct_.size(); ++s) {
    for (Taken& t : pieces) AppendPiece(merged[s], *t.piece, s);
  }
  std::vector<StreamWindow> out(slot_.size());
  for (size_t i = 0; i < slot_.size(); ++i) {
    // A window that several streams use is copied, since moving it for the first would leave the
    // others an emptied one.
    const bool shared = std::count(slot_.begin(), slot_.end(), slot_[i]) > 1;
    out[i] = shared ? merged[slot_[i]] : std::move(merged[slot_[i]]);
  }
  return out;
}

std::vector<std::optional<KernelOutput>> WindowPieces::TakeReady() { return std::move(ready_); }

int startpreprocessing(WindowPieces& pieces, const WindowObjects& objects,
                       const PassRequest& request, const PassSenders& senders) {
  std::optional<std::vector<StreamWindow>> windows = pieces.Windows(objects);
  if (!windows) return startpreprocessing(objects.elements, request, senders);
  PublishPlan(PlanPreprocessing(*windows, request, pieces.TakeReady()), request, senders);
  return 0;
}

}  // namespace zento::preprocess
