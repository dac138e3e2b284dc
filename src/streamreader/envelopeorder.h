#pragma once
// The stream envelope written out as a read goes, in the envelope's order:
// the records of the partition due are handed on as they are read, and those
// of the partitions after it, read meanwhile, as soon as every part before
// them is written; each piece is dropped once handed on. A read that hands
// its text on (into an answer, or a counter) so holds what it reads ahead of
// the partition due instead of the window; one that keeps the text holds
// the window once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/clientshare.h"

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

  // How far the reads may go ahead of the first part not yet written (whose
  // records go out as they are read, holding nothing). As many parts are read
  // at once as `bytes` hold at what a part takes (its records, and `reading`
  // each: what a read's client fetches ahead), at least `least` and at most
  // `most`. What a part takes is what the parts written so far took on
  // average; before the first is written, when a part reads at most
  // `messages`, what the records handed over so far took per message read
  // times that; before either is known, `least`. A part that holds more than
  // expected waits, unless it is the one due, while the parts read ahead hold
  // more than `bytes` in all. A part that keeps its records until its read
  // ends (the newest of a capped read) says what it keeps as it goes: that
  // counts as held, and its records say what a part takes before any is
  // written, at most the records it keeps. Such a part says when its read
  // ended and it only hands over what it kept (it then fetches nothing more):
  // while the part due does, one part more may be read.
  //
  // Watching its taker (an answer's client), the reads hold back only while
  // it takes nothing: once a piece has waited for it longer than `patience`
  // (the client does not read, or reads so slowly that a piece takes it that
  // long), no part but the one due begins and the parts read ahead go on
  // only while they hold at most `least_bytes`; as soon as it takes a piece
  // again, the reads go ahead as far as `bytes` let them. A client that
  // reads is so never waited for, and one that does not holds what was read
  // before it was seen not to take, at most `bytes` ahead of the part due.
  // Either way, the part due waits while more than `reading` is ready for
  // the taker and not taken yet.
  //
  // A part whose read keeps more than `kept_most` bytes (the newest records
  // of a large window) ends the envelope, and so does one that `kept_in_all`
  // (the budget of what all envelopes keep, shared among clients) refuses to
  // the read's `client`: see why().
  using Clock = std::chrono::steady_clock;
  struct Ahead {
    size_t least = 1;
    size_t most = std::numeric_limits<size_t>::max();
    size_t bytes = std::numeric_limits<size_t>::max();  // none: `most`
    size_t reading = 0;
    size_t messages = 0;  // the most a part reads; 0: not known
    size_t kept_most = std::numeric_limits<size_t>::max();
    algoutils::SharedBudget* kept_in_all = nullptr;  // none: no budget beyond `kept_most`
    algoutils::ClientId client;
    bool watch_taker = false;
    size_t least_bytes = 0;
    Clock::duration patience = std::chrono::milliseconds(100);
    std::function<Clock::time_point()> now = Clock::now;
  };
  EnvelopeOrder(std::vector<Stream> streams, Ahead ahead, Take take);
  ~EnvelopeOrder();
  EnvelopeOrder(const EnvelopeOrder&) = delete;
  EnvelopeOrder& operator=(const EnvelopeOrder&) = delete;

  // The parts in envelope order: stream by stream, partition by partition.
  size_t parts() const { return slots_.size(); }
  // Waits until part `part` (in envelope order) may be read.
  void WaitTurn(size_t part);
  // Records of part `part` read so far (each followed by ","), before its
  // read ends, and the messages read for them (0: not known): written at
  // once when the part is due, else held. Waits while the part is not due
  // and the parts read ahead hold more than the bytes ahead (or, watching
  // the taker, while it takes nothing), and while the part is due and more
  // than `reading` is ready for a taker that has not taken it yet. False
  // once nothing more is written (the taker failed), so the read may stop.
  bool Add(size_t part, std::string records, int64_t messages = 0);
  // What part `part` keeps now, to hand over when its read ends: `held`
  // bytes for `records` records of `text` bytes, at most `most` records.
  // Waits as Add does. False once nothing more is written.
  struct Kept {
    size_t held = 0;
    size_t text = 0;
    size_t records = 0;
    size_t most = 0;
    // Its read ended: it fetches nothing more (no `reading` counts for it),
    // and only hands over what it keeps. While the part due does, one part
    // more may be read.
    bool ended = false;
  };
  bool Keep(size_t part, const Kept& kept);
  // The last records of part `part` (possibly none): its read has ended.
  // Writes what is due; a part that waits for an earlier one is kept until
  // then. Returns the bytes of records held afterwards.
  size_t Put(size_t part, std::string records);
  // Once every part is in: writes the streams left (those without parts),
  // and returns once everything is written.
  void Finish();

  // The partitions of the topics written, added up (those of the one topic
  // that sub-streams live in); -1 when none written has partitions.
  int numpartitions() const;
  // Why the envelope ended before its last part: a part kept more than
  // `kept_most`. The stream being written is closed, so that what was
  // written is valid; the parts after it are not written. "" when it did not.
  std::string why() const;
  // Bytes of records held now, waiting for an earlier part or kept by a
  // part's read until it ends.
  size_t held() const;

 private:
  struct Slot {
    bool begun = false;  // its read began
    bool ended = false;  // its read said it ended, before its last records
    bool in = false;     // its read ended, its last records in
    std::vector<std::string> records;  // held until the part is due
    size_t bytes = 0;                  // their size
    Kept kept;                         // what its read keeps until it ends
  };
  // Makes what is due ready to write: the records of the part being
  // written, the parts after it that have ended, and the streams they end.
  // Under the lock.
  void Advance();
  // Hands what is ready to the taker, outside the lock, unless another
  // thread does so now (it takes these too): one writer at a time, in order,
  // while the reads go on.
  void Flush(std::unique_lock<std::mutex>& lock);
  // How many parts may be read or held now. Under the lock.
  size_t Allowed();
  // What the parts not yet taken hold: the pieces ready for the taker, the
  // records of the parts after them (and what their reads keep until they
  // end), and `reading` for each read not yet ended. Under the lock.
  size_t HeldAhead() const;
  // Whether a part behind the one due may begin, or go on: the parts ahead
  // hold at most the bytes ahead, and the taker takes (or, not watching it,
  // is not behind). Under the lock.
  bool RoomAhead() const;
  // Marks a part's read as begun. Under the lock.
  void Begin(Slot& slot);
  // Waits as Add says. Under the lock.
  void WaitForRoom(std::unique_lock<std::mutex>& lock, size_t part);
  void Write(std::string piece);
  void StartElement();
  void WriteRecords(std::string records);
  void EndStream();
  // Counts the partitions of a stream written. Under the lock.
  void CountPartitions(const Stream& written);

  std::vector<Stream> streams_;
  std::vector<size_t> first_part_;  // each stream's first part
  Ahead ahead_;
  Take take_;

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::vector<Slot> slots_;
  size_t held_ = 0;
  size_t reading_ = 0;  // parts whose read began and has not ended
  bool failed_ = false;  // the taker threw: nothing more is written
  // Pieces ready for the taker (with their element), and whether a thread
  // is handing them over now.
  std::vector<std::pair<size_t, std::string>> ready_;
  size_t ready_bytes_ = 0;
  bool writing_ = false;
  // Where the writing is: the stream, its next part, the parts written.
  size_t stream_ = 0;
  size_t part_ = 0;
  size_t written_ = 0;
  size_t written_bytes_ = 0;  // the records of the parts written
  // Records handed over with a count of the messages read for them.
  size_t counted_bytes_ = 0;
  size_t counted_messages_ = 0;
  // The most records a part keeps, when its read keeps them (0: none said).
  size_t kept_most_ = 0;
  // The stream being written.
  bool open_ = false;
  bool matched_ = false;
  bool started_ = false;
  bool has_records_ = false;
  std::vector<std::string> unmatched_;  // a sub-stream's records before one matched
  size_t unmatched_bytes_ = 0;
  size_t elements_ = 0;
  int numpartitions_ = -1;
  // When the taker last took a piece, or was handed some while it had
  // none: a piece that waits longer than `patience` means it takes nothing.
  Clock::time_point progress_;
  // The envelope ended early (see why()); the writing goes on to close it.
  bool stopped_ = false;
  std::string why_;
  size_t kept_ = 0;  // what this envelope holds of `kept_in_all`

  // The bytes ahead now. Under the lock.
  size_t BytesAhead() const;
  // Whether more than `reading` is ready for the taker and not taken yet.
  // Under the lock.
  bool TakerBehind() const;
  // Whether the taker takes nothing: watching it, a piece has waited for
  // it longer than `patience`. Under the lock.
  bool TakerStalled() const;
  // Ends the envelope early with `why`. Under the lock.
  void Stop(std::string why);
  // Counts what a part keeps now against `kept_in_all`, for the read's
  // client: the refusal (nothing counted) when the budget has no room for
  // it. Under the lock.
  algoutils::SharedBudget::Refusal CountKept(Slot& slot, size_t held);
  // The name of part `part` for a message: its stream and partition.
  std::string PartName(size_t part) const;
};

}  // namespace streamreader
