#include "streamreader/envelopeorder.h"

#include <algorithm>
#include <exception>

#include "algoutils/json.h"
#include "streamreader/envelope.h"

namespace streamreader {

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

void EnvelopeOrder::WaitTurn(size_t part) {
  std::unique_lock<std::mutex> lock(mutex_);
  turn_.wait(lock, [&] { return failed_ || part < written_ || part - written_ < Allowed(); });
}

size_t EnvelopeOrder::Allowed() const {
  if (ahead_.bytes == std::numeric_limits<size_t>::max()) return ahead_.most;
  if (written_ == 0) return ahead_.least;
  const size_t average = std::max<size_t>(written_bytes_ / written_, 1);
  return std::clamp(ahead_.bytes / average, ahead_.least, ahead_.most);
}

size_t EnvelopeOrder::Put(size_t part, std::string records, size_t also) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_ || part >= slots_.size() || slots_[part].in) return held_;
  held_ += records.size();
  slots_[part].also = also;
  slots_[part].records = std::move(records);
  slots_[part].in = true;
  Advance();
  return held_;
}

void EnvelopeOrder::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  Advance();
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
      if (!slot.in) return;
      std::string records;
      records.swap(slot.records);
      held_ -= records.size();
      ++part_;
      ++written_;
      written_bytes_ += records.size() + slot.also;
      turn_.notify_all();
      WriteRecords(std::move(records));
      continue;
    }
    EndStream();
    open_ = false;
    ++stream_;
    part_ = 0;
  }
}

void EnvelopeOrder::Write(std::string piece) {
  try {
    take_(elements_ - 1, std::move(piece));
  } catch (const std::exception&) {
    // The taker could not take it (no memory): the envelope stops here and
    // every read waiting for its turn goes on, to nothing.
    failed_ = true;
    turn_.notify_all();
  }
}

void EnvelopeOrder::StartElement() {
  const Stream& s = streams_[stream_];
  started_ = true;
  ++elements_;
  Write("{\"StreamTopicDetails\":{\"StreamTopic\":" + algoutils::JsonQuote(s.name) +
        ",\"LastOffset\":" + std::to_string(s.lastoffset) + ",\"TopicReads\":[");
}

void EnvelopeOrder::WriteRecords(std::string records) {
  if (records.empty()) return;
  if (!matched_) {
    // A sub-stream is in the envelope once any of its parts matches it.
    if (!SubStreamMatched(streams_[stream_].name, records)) {
      held_ += records.size();
      unmatched_.push_back(std::move(records));
      return;
    }
    matched_ = true;
    std::vector<std::string> earlier;
    earlier.swap(unmatched_);
    for (std::string& r : earlier) {
      held_ -= r.size();
      WriteRecords(std::move(r));
    }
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
    for (const std::string& r : unmatched_) held_ -= r.size();
    unmatched_.clear();
    return;
  }
  if (!started_) StartElement();
  Write("]}}");
  numpartitions_ = streams_[stream_].numpartitions;
}

}  // namespace streamreader
