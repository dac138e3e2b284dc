#pragma once
// The windows of a pass gathered object by object: the stream reader hands
// each object of the stream envelope over as its stream's read ends, and it
// is read there, while the other streams are still being read. A pass over
// the records' kernel so never builds, nor frees, a document of the whole
// envelope. A stream's kernel can run there too: its result stands when no
// other object holds records of the stream.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "preprocesskernels/kernel.h"
#include "preprocesskernels/window.h"
#include "zento/preprocess/pass.h"
#include "zento/preprocess/run.h"

namespace zento::preprocess {

using preprocesskernels::PieceStreams;
using preprocesskernels::WindowPiece;

class WindowPieces {
 public:
  // `streams`: the kernel's stream names (KernelStreams).
  explicit WindowPieces(const std::vector<std::string>& streams);
  // The pass's streams; its kernels run as objects are taken, except those
  // whose lines must keep their place in the log (verbose lines, the value
  // conditions' line, the time keywords' reports).
  explicit WindowPieces(const PassRequest& request);

  // Reads the object the reader task `task` read; safe from many threads.
  void Take(size_t task, const std::string& element);

  // One window per stream, the pieces laid end to end in the objects' order
  // (objects not taken yet are read now). Nothing when an object is not JSON
  // on its own: only the joined document can be read then.
  std::optional<std::vector<StreamWindow>> Windows(const WindowObjects& objects);
  // After Windows: the kernel outputs that stand, by stream.
  std::vector<std::optional<KernelOutput>> TakeReady();

 private:
  struct Taken {
    std::optional<WindowPiece> piece;  // nothing: not JSON
    std::vector<std::optional<KernelOutput>> outputs;  // by stream, run on this piece alone
  };
  Taken Read(const std::string& element) const;

  PieceStreams distinct_;     // the streams, each name once
  std::vector<size_t> slot_;  // per stream: its name in distinct_
  std::vector<KernelCall> calls_;
  std::vector<bool> early_;   // per stream: its kernel may run on a piece
  std::mutex mutex_;
  std::map<size_t, Taken> taken_;  // by task
  std::vector<std::optional<KernelOutput>> ready_;
};

// startpreprocessing over the pieces of the objects; when an object is not JSON
// on its own, over the objects as startpreprocessing reads them (its errors
// and lines unchanged).
int startpreprocessing(WindowPieces& pieces, const WindowObjects& objects,
                       const PassRequest& request, const PassSenders& senders);

}  // namespace zento::preprocess
