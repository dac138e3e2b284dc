#pragma once
// KafkaConsume: the request record of the consume routes and of the
// consumer-group read. Each route sets its own defaults and binds its own
// parameters; a field it does not read keeps its start value.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zento::transport {

struct KafkaConsume {
  std::string topic;     // comma-separated topics in "/consumefromtopic"
  int64_t partition = 0;  // -1: every partition
  std::string protocol;
  int64_t delay = 0;
  std::string groupid;
  int64_t offset = 0;
  std::string token;  // "zentotoken"
  std::string companyname;
  std::string consumerid;
  std::string brokerhost;
  int64_t brokerport = 0;
  int64_t enabletls = 0;
  int64_t rollback = 0;  // "rollbackoffset"
  std::string filter;    // no route binds it
  int64_t topicid = 0;
  std::string topicidstr;    // "topicid" of "/consumefromtopic"
  std::string topicidbatch;  // the one topic id of a batch run
  int64_t rollbackoffsets = 0;
  std::string preprocesstype;
  int64_t timedelay = 0;  // no route binds it
};

// The answer of "/consumefromtopic": the stream envelope with the partition
// count as "TotalPartitions" in its last object; the objects of a read of
// several topics are one JSON list, and an empty envelope gives
// {"TotalPartitions":count}.
std::string ConsumeAnswer(const std::string& envelope, int numpartitions, bool several_topics);

// The same answer written as the envelope comes, piece by piece: every byte
// goes on to `write` at once but the envelope's last, which the partition
// count goes before.
class ConsumeAnswerWriter {
 public:
  ConsumeAnswerWriter(bool several_topics, std::function<void(std::string_view)> write)
      : several_(several_topics), write_(std::move(write)) {}
  void Piece(std::string_view piece);
  // `error`, when given, goes in the last object beside the partition count:
  // the read stopped short of the window after part of it was sent.
  void Finish(int numpartitions, std::string_view error = {});
  // Whether any of the envelope has been written.
  bool started() const { return started_; }

 private:
  bool several_;
  std::function<void(std::string_view)> write_;
  bool started_ = false;
  char last_ = 0;  // the last byte seen, not written yet
};

}  // namespace zento::transport
