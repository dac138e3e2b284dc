#pragma once
// The stream envelope written out as a read goes: each partition's records
// are handed on, in the envelope's order, as soon as they and every part
// before them have been read, and dropped then. A read that hands its text
// on (into an answer, or a counter) so holds a few partitions' records at
// once instead of the window; one that keeps the text holds the window once.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace streamreader {

class EnvelopeOrder {
 public:
  // One topic or sub-stream read, in envelope order.
  struct Stream {
    std::string name;        // the topic, or the sub-stream's filter
    int64_t lastoffset = 0;
    int numpartitions = -1;  // as the stream's result reports it
    size_t parts = 0;        // partition reads, each one part
    bool substream = false;  // in the envelope only when its records match
  };
  // Takes the envelope's text piece by piece; `element` counts the objects
  // written, from 0, so that a taker can part or join them.
  using Take = std::function<void(size_t element, std::string piece)>;

  // How many parts, from the first one not yet written, may be read or held
  // at once (WaitTurn holds back the others): as many as `bytes` hold at what
  // the parts written so far took on average (see Put), at least `least`
  // (before any part is written, `least`) and at most `most`.
  struct Ahead {
    size_t least = 1;
    size_t most = std::numeric_limits<size_t>::max();
    size_t bytes = std::numeric_limits<size_t>::max();  // none: `most`
  };
  EnvelopeOrder(std::vector<Stream> streams, Ahead ahead, Take take);

  // The parts in envelope order: stream by stream, partition by partition.
  size_t parts() const { return slots_.size(); }
  // Waits until part `part` (in envelope order) may be read.
  void WaitTurn(size_t part);
  // The records of part `part` (each followed by ","), possibly none, and
  // what else its read held at most (`also`: what it fetched). Writes what is
  // due; a part that waits for an earlier one is kept until then. Returns the
  // bytes of records held afterwards.
  size_t Put(size_t part, std::string records, size_t also = 0);
  // Once every part is in: writes the streams left (those without parts).
  void Finish();

  // The numpartitions of the last stream written; -1 when none was.
  int numpartitions() const;
  // Bytes of records held now, waiting for an earlier part.
  size_t held() const;

 private:
  struct Slot {
    bool in = false;
    std::string records;
    size_t also = 0;
  };
  // Writes the parts that are due and the streams they end. Under the lock.
  void Advance();
  // How many parts may be read or held now. Under the lock.
  size_t Allowed() const;
  void Write(std::string piece);
  void StartElement();
  void WriteRecords(std::string records);
  void EndStream();

  std::vector<Stream> streams_;
  std::vector<size_t> first_part_;  // each stream's first part
  Ahead ahead_;
  Take take_;

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::vector<Slot> slots_;
  size_t held_ = 0;
  bool failed_ = false;  // the taker threw: nothing more is written
  // Where the writing is: the stream, its next part, the parts written.
  size_t stream_ = 0;
  size_t part_ = 0;
  size_t written_ = 0;
  size_t written_bytes_ = 0;  // what the parts written took
  // The stream being written.
  bool open_ = false;
  bool matched_ = false;
  bool started_ = false;
  bool has_records_ = false;
  std::vector<std::string> unmatched_;  // a sub-stream's parts before one matched
  size_t elements_ = 0;
  int numpartitions_ = -1;
};

}  // namespace streamreader
