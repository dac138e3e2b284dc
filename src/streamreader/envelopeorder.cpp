#include "streamreader/envelopeorder.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "streamreader/envelope.h"

namespace streamreader {
namespace {
// "64 MB", "0.1 MB".
std::string Megabytes(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / static_cast<double>(size_t{1} << 20));
  return text;
}
}  // namespace

EnvelopeOrder::~EnvelopeOrder() {
  if (ahead_.kept_in_all != nullptr && kept_ > 0) ahead_.kept_in_all->Give(ahead_.client, kept_);
}

algoutils::SharedBudget::Refusal EnvelopeOrder::CountKept(Slot& slot, size_t held) {
  using Refusal = algoutils::SharedBudget::Refusal;
  if (held > slot.kept.held) {
    const size_t more = held - slot.kept.held;
    if (ahead_.kept_in_all != nullptr) {
      const Refusal refused = ahead_.kept_in_all->Take(ahead_.client, more);
      if (refused != Refusal::kNone) return refused;
    }
    kept_ += more;
  } else {
    const size_t less = slot.kept.held - held;
    if (ahead_.kept_in_all != nullptr) ahead_.kept_in_all->Give(ahead_.client, less);
    kept_ -= less;
  }
  return Refusal::kNone;
}

EnvelopeOrder::EnvelopeOrder(std::vector<Stream> streams, Ahead ahead, Take take)
    : streams_(std::move(streams)), ahead_(ahead), take_(std::move(take)) {
  ahead_.least = std::max<size_t>(ahead_.least, 1);
  ahead_.most = std::max(ahead_.most, ahead_.least);
  size_t parts = 0;
  for (const Stream& s : streams_) {
    first_part_.push_back(parts);
    parts += s.parts;
  }
  slots_.resize(parts);
}

size_t EnvelopeOrder::HeldAhead() const {
  // What the parts written hold is what waits for the taker; the parts
  // after them hold their records.
  return held_ + ready_bytes_ + reading_ * ahead_.reading;
}

bool EnvelopeOrder::RoomAhead() const {
  return HeldAhead() <= BytesAhead() && !TakerStalled() && (ahead_.watch_taker || !TakerBehind());
}

void EnvelopeOrder::Begin(Slot& slot) {
  if (slot.begun) return;
  slot.begun = true;
  if (!slot.in) ++reading_;
}

size_t EnvelopeOrder::BytesAhead() const {
  return TakerStalled() ? std::min(ahead_.least_bytes, ahead_.bytes) : ahead_.bytes;
}

bool EnvelopeOrder::TakerBehind() const { return writing_ && ready_bytes_ > ahead_.reading; }

bool EnvelopeOrder::TakerStalled() const {
  return ahead_.watch_taker && writing_ && ahead_.now() - progress_ > ahead_.patience;
}

std::string EnvelopeOrder::PartName(size_t part) const {
  for (size_t s = 0; s < streams_.size(); ++s) {
    if (part >= first_part_[s] && part - first_part_[s] < streams_[s].parts) {
      return "partition " + std::to_string(part - first_part_[s]) + " of " + streams_[s].name;
    }
  }
  return "part " + std::to_string(part);
}

void EnvelopeOrder::Stop(std::string why) {
  if (failed_) return;
  // What was written stays one valid text: the stream being written is
  // closed, and nothing follows it.
  if (open_ && matched_ && started_) {
    Write("]}}");
    CountPartitions(streams_[stream_]);
  }
  failed_ = true;
  stopped_ = true;
  why_ = std::move(why);
  for (Slot& slot : slots_) {
    slot.records.clear();
    slot.bytes = 0;
    (void)CountKept(slot, 0);
    slot.kept = {};
  }
  unmatched_.clear();
  unmatched_bytes_ = 0;
  held_ = 0;
  turn_.notify_all();
}

std::string EnvelopeOrder::why() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return why_;
}

size_t EnvelopeOrder::Allowed() {
  if (ahead_.bytes == std::numeric_limits<size_t>::max()) return ahead_.most;
  // Watching the taker, the parts read at once are as many as fit in the
  // bytes ahead, at least the part due alone: a part's first records may
  // come many at once (a compressed batch of records).
  const size_t least = ahead_.watch_taker ? 1 : ahead_.least;
  double part = 0;
  // The most records a part gives: what it reads, or keeps.
  size_t most = ahead_.messages;
  if (kept_most_ > 0) most = most == 0 ? kept_most_ : std::min(most, kept_most_);
  if (written_ > 0) {
    part = static_cast<double>(written_bytes_) / static_cast<double>(written_);
  } else if (most > 0 && counted_messages_ > 0) {
    // The window's first records say how large its parts will be: a window
    // of small parts is read side by side from the start, one of large parts
    // a few at a time.
    part = static_cast<double>(counted_bytes_) / static_cast<double>(counted_messages_) *
           static_cast<double>(most);
  } else {
    return least;
  }
  // What a part's read fetches ahead is at most `reading`; watching the
  // taker, a small part's is taken to be about its own size, so that a
  // window of many small parts is read side by side from the start.
  double reading = static_cast<double>(ahead_.reading);
  if (ahead_.watch_taker) reading = std::min(reading, std::max(part, 65536.0));
  const double each = std::max(part + reading, 1.0);
  const double fits = static_cast<double>(BytesAhead()) / each;
  if (fits >= static_cast<double>(ahead_.most)) return ahead_.most;
  return std::max(static_cast<size_t>(fits), least);
}

void EnvelopeOrder::WaitTurn(size_t part) {
  std::unique_lock<std::mutex> lock(mutex_);
  // No part but the one due begins while the parts ahead fill the bytes
  // ahead, or the taker takes nothing.
  turn_.wait(lock, [&] {
    // The part due that only hands over what it kept leaves its place to one more.
    const size_t writing = written_ < slots_.size() && slots_[written_].ended ? 1 : 0;
    return failed_ || part < written_ ||
           (part - written_ < Allowed() + writing && (part == written_ || RoomAhead()));
  });
  if (part < slots_.size()) Begin(slots_[part]);
}

bool EnvelopeOrder::Add(size_t part, std::string records, int64_t messages) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_ || part >= slots_.size() || slots_[part].in) return !failed_;
  Slot& slot = slots_[part];
  Begin(slot);
  if (messages > 0) {
    const size_t allowed = Allowed();
    counted_bytes_ += records.size();
    counted_messages_ += static_cast<size_t>(messages);
    // Until a part is written, this is what says how many may be read.
    if (written_ == 0 && Allowed() != allowed) turn_.notify_all();
  }
  // Opens the stream of the part due and writes what that part held.
  Advance();
  if (!records.empty() && !failed_) {
    if (part == written_) {
      // The part due: its records go out at once, never held, so the reads
      // waiting for room have nothing to hear of.
      written_bytes_ += records.size();
      WriteRecords(std::move(records));
    } else {
      held_ += records.size();
      slot.bytes += records.size();
      slot.records.push_back(std::move(records));
    }
  }
  Flush(lock);
  WaitForRoom(lock, part);
  return !failed_;
}

bool EnvelopeOrder::Keep(size_t part, const Kept& kept) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_ || part >= slots_.size() || slots_[part].in) return !failed_;
  Slot& slot = slots_[part];
  Begin(slot);
  const size_t allowed = Allowed();
  const bool room = RoomAhead();
  if (kept.held > ahead_.kept_most) {
    Stop(PartName(part) + ": its newest " + std::to_string(kept.records) + " records take " + Megabytes(kept.held) +
         ", past the " + Megabytes(ahead_.kept_most) + " that a read keeps at most of one partition; read a smaller window");
    Flush(lock);
    return false;
  }
  if (const auto refused = CountKept(slot, kept.held); refused != algoutils::SharedBudget::Refusal::kNone) {
    Stop(PartName(part) + ": " + ahead_.kept_in_all->RefusalText(refused) + ", or read a smaller window");
    Flush(lock);
    return false;
  }
  held_ = held_ - slot.kept.held + kept.held;
  if (kept.records > slot.kept.records && kept.text > slot.kept.text) {
    // Each record kept is one message's; past the most kept, records only
    // replace others and say nothing new.
    counted_bytes_ += kept.text - slot.kept.text;
    counted_messages_ += kept.records - slot.kept.records;
  }
  if (kept.most > 0) kept_most_ = std::max(kept_most_, kept.most);
  const bool ended = kept.ended && !slot.ended;
  if (ended) {
    slot.ended = true;
    --reading_;
  }
  slot.kept = kept;
  // Until a part is written, this is what says how many may be read; what a
  // part gave back lets the others go on. A read tells this after every
  // batch it takes: the waiting reads are woken only when it changes what
  // they wait for.
  if (ended || Allowed() != allowed || (!room && RoomAhead())) turn_.notify_all();
  WaitForRoom(lock, part);
  return !failed_;
}

void EnvelopeOrder::WaitForRoom(std::unique_lock<std::mutex>& lock, size_t part) {
  // The part due waits while the taker is behind. The parts behind it wait
  // while the parts read ahead hold more than the bytes ahead; watching the
  // taker, also while it takes nothing, and else while it is behind.
  turn_.wait(lock, [&] {
    if (failed_) return true;
    if (part == written_) return !TakerBehind();
    return RoomAhead();
  });
}

size_t EnvelopeOrder::Put(size_t part, std::string records) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_ || part >= slots_.size() || slots_[part].in) return held_;
  Slot& slot = slots_[part];
  if (!records.empty()) {
    held_ += records.size();
    slot.bytes += records.size();
    slot.records.push_back(std::move(records));
  }
  // What its read kept is in the records now, or gone with the read.
  held_ -= slot.kept.held;
  (void)CountKept(slot, 0);
  slot.kept = {};
  if (slot.begun && !slot.ended) --reading_;
  slot.in = true;
  Advance();
  turn_.notify_all();  // its read no longer counts
  const size_t held = held_;
  Flush(lock);
  return held;
}

void EnvelopeOrder::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  Advance();
  Flush(lock);
  turn_.wait(lock, [&] { return !writing_; });
}

void EnvelopeOrder::Flush(std::unique_lock<std::mutex>& lock) {
  if (writing_) return;
  writing_ = true;
  if (ahead_.watch_taker) progress_ = ahead_.now();
  // Stopped early, the envelope's closing piece still goes.
  while (!ready_.empty() && (!failed_ || stopped_)) {
    std::vector<std::pair<size_t, std::string>> batch;
    batch.swap(ready_);
    bool taken = true;
    lock.unlock();
    try {
      for (auto& [element, piece] : batch) {
        const size_t bytes = piece.size();
        take_(element, std::move(piece));
        // Each piece taken counts at once: the reads waiting for the taker
        // go on as soon as it takes again, not once it took the batch.
        lock.lock();
        const bool room = RoomAhead(), behind = TakerBehind();
        ready_bytes_ -= bytes;
        if (ahead_.watch_taker) progress_ = ahead_.now();
        if ((!room && RoomAhead()) || (behind && !TakerBehind())) turn_.notify_all();
        lock.unlock();
      }
    } catch (const std::exception&) {
      // The taker could not take it (no memory): the envelope stops here and
      // every read waiting for its turn goes on, to nothing.
      taken = false;
    }
    batch.clear();
    lock.lock();
    if (!taken) {
      failed_ = true;
      stopped_ = false;
      ready_.clear();
      ready_bytes_ = 0;
    }
    turn_.notify_all();
  }
  writing_ = false;
  turn_.notify_all();
}

int EnvelopeOrder::numpartitions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return numpartitions_;
}

size_t EnvelopeOrder::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void EnvelopeOrder::Advance() {
  while (!failed_ && stream_ < streams_.size()) {
    const Stream& s = streams_[stream_];
    if (!open_) {
      open_ = true;
      matched_ = !s.substream || SubStreamMatched(s.name, std::string());
      started_ = false;
      has_records_ = false;
    }
    if (part_ < s.parts) {
      Slot& slot = slots_[first_part_[stream_] + part_];
      std::vector<std::string> due;
      due.swap(slot.records);
      held_ -= slot.bytes;
      // Records the part held while it waited: the parts after it may hold
      // more now. (Those of the part due as it is read were never held.)
      if (slot.bytes > 0) turn_.notify_all();
      slot.bytes = 0;
      for (std::string& records : due) {
        written_bytes_ += records.size();
        WriteRecords(std::move(records));
      }
      if (!slot.in) return;
      ++part_;
      ++written_;
      turn_.notify_all();
      continue;
    }
    EndStream();
    open_ = false;
    ++stream_;
    part_ = 0;
  }
}

void EnvelopeOrder::Write(std::string piece) {
  ready_bytes_ += piece.size();
  ready_.emplace_back(elements_ - 1, std::move(piece));
}

void EnvelopeOrder::StartElement() {
  const Stream& s = streams_[stream_];
  started_ = true;
  ++elements_;
  Write(StreamElementHead(s.name, s.lastoffset));
}

void EnvelopeOrder::WriteRecords(std::string records) {
  if (records.empty() || failed_) return;
  if (!matched_) {
    // A sub-stream is in the envelope once any of its records matches it.
    if (!SubStreamMatched(streams_[stream_].name, records)) {
      held_ += records.size();
      unmatched_bytes_ += records.size();
      unmatched_.push_back(std::move(records));
      return;
    }
    matched_ = true;
    std::vector<std::string> earlier;
    earlier.swap(unmatched_);
    held_ -= unmatched_bytes_;
    unmatched_bytes_ = 0;
    for (std::string& r : earlier) WriteRecords(std::move(r));
  }
  if (!started_) StartElement();
  // The records are joined by "," with none after the last.
  if (records.back() == ',') records.pop_back();
  if (has_records_) Write(",");
  has_records_ = true;
  Write(std::move(records));
}

void EnvelopeOrder::EndStream() {
  if (!matched_) {
    held_ -= unmatched_bytes_;
    unmatched_bytes_ = 0;
    unmatched_.clear();
    return;
  }
  if (!started_) StartElement();
  Write("]}}");
  CountPartitions(streams_[stream_]);
}

void EnvelopeOrder::CountPartitions(const Stream& written) {
  // Sub-streams all live in one topic; topics add their partitions up.
  if (written.substream) {
    numpartitions_ = written.numpartitions;
  } else if (written.numpartitions >= 1) {
    numpartitions_ = std::max(numpartitions_, 0) + written.numpartitions;
  }
}

}  // namespace streamreader
