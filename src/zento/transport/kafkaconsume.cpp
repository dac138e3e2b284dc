/*
 * Writes a stream envelope out as it arrives and puts the partition count inside its last object,
 * by holding back the newest byte, which at the end is that object's closing brace.
 */
#include "zento/transport/kafkaconsume.h"

#include "zento/endpoint.h"

namespace zento::transport {

std::string ConsumeAnswer(const std::string& envelope, int numpartitions, bool several_topics) {
  std::string out;
  ConsumeAnswerWriter answer(several_topics, [&out](std::string_view text) { out += text; });
  answer.Piece(envelope);
  answer.Finish(numpartitions);
  return out;
}

void ConsumeAnswerWriter::Piece(std::string_view piece) {
  if (piece.empty()) return;
  if (!started_) {
    started_ = true;
    if (several_) write_("[");
  } else {
    // More follows, so the held byte was not the last and goes out first.
    write_(std::string_view(&last_, 1));
  }
  write_(piece.substr(0, piece.size() - 1));
  last_ = piece.back();
}

void ConsumeAnswerWriter::Finish(int numpartitions, std::string_view error) {
  std::string total = "\"TotalPartitions\":" + std::to_string(numpartitions);
  if (!error.empty()) {
    const std::string object = ErrorObject(error);
    total += "," + object.substr(1, object.size() - 2);  // its member, without braces
  }
  total += "}";
  // Nothing came, so no list was opened, even for several topics.
  if (!started_) return write_("{" + total);
  write_("," + total + (several_ ? "]" : ""));
}

}  // namespace zento::transport
