#pragma once
// The walk over a training stream envelope that the dataset builders share.
// "TopicReads" holds one member per joined-stream snapshot; the walk visits
// them in byte order of their names, and in each the stream objects in list
// order, reading the records of every stream object.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace datasets {

enum class RecordLayout {
  kPlain,  // a record carries one value: "Topic", "hyperprediction", "Identifier"
  kArray,  // a record is an array envelope whose "Row" list carries the values
};

// How a value text gives a number: as the JSON library would write it again
// (the training datasets), or as it stands in the envelope.
enum class NumberForm {
  kReencoded,
  kAsWritten,
};

// Called with each value text of a name. `matched` is false only for an array
// envelope without a row of that name (its text is then empty).
using ValueVisitor = std::function<void(std::string_view text, bool matched)>;

class SnapshotWalk {
 public:
  // Fails when the envelope is not a JSON object. Snapshot members that are
  // not lists hold no stream objects. The walk reads the envelope in place:
  // the text must outlive it.
  static algoutils::Result<SnapshotWalk> Parse(std::string_view envelope,
                                               NumberForm numbers = NumberForm::kReencoded);

  SnapshotWalk(SnapshotWalk&&) noexcept;
  SnapshotWalk& operator=(SnapshotWalk&&) noexcept;
  ~SnapshotWalk();

  // Every value text of the name in every stream object of every snapshot.
  void ForEachValue(std::string_view name, RecordLayout layout, const ValueVisitor& visit) const;

  // In each snapshot, the stream objects up to and including the first in
  // which the name was found; every snapshot starts looking afresh, so the
  // values do not depend on the order in which a snapshot lists its streams.
  // With `identifier`, while it is empty, it takes the first identifier of a
  // stream object before its values are read: plain records give their first
  // non-empty "Identifier"; array envelopes the "Identifier" of their first
  // row of the name, else their own.
  void ForEachFirstFound(std::string_view name, RecordLayout layout, const ValueVisitor& visit,
                         std::string* identifier = nullptr) const;

 private:
  struct Impl;
  explicit SnapshotWalk(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace datasets
