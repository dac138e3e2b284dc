#pragma once
// How one consumed message becomes a record of the consumed record list, by
// format type, consumer id, read kind and filter.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kafkaconsumer {

// What the rendering of every message of one read shares.
struct RenderContext {
  int formattype = 0;
  std::string consumerid;
  std::string comingfrom;
  std::string filter;
  std::string topic;
  int topicid = 0;
  int32_t partition = 0;
  int64_t smainoffset = 0;   // the read's last offset (log lines only)
  std::string zentodebug;
  std::string kafkacluster;  // log lines only
  std::string generated;     // the read's start time, see FormatGenerated
  // consumerid as a JSON literal, made on first use.
  mutable std::string consumerid_json;
};

// Local time as 2006-01-02T15:04:05.000+01:00 (the zone always as +hh:mm).
std::string FormatGenerated(std::chrono::system_clock::time_point t);

// What the rendering learnt of a record it added while checking the message:
// set only for layouts whose record is one JSON value with the message's
// top-level members (and no "Unixtime" besides them).
struct RenderedRecord {
  bool known = false;
  // The record's top-level "Unixtime" number text (see JsonScan), pointing
  // into the message value.
  std::string_view unixtime;
  // Where the record's last part begins, from its start: the fields that a
  // read adds past the message's own and the offset, the same for all its
  // records. 0 when it has none.
  size_t tail = 0;
};

// Adds the message's record to (or replaces) the list. `value` is the message
// value; an empty value gives nothing. Records whose layout embeds the
// message are made only from valid JSON, so the list stays valid JSON; a
// message that cannot be embedded is skipped with a WARN line. `rendered`,
// when given, says what is known of the record added.
void RenderMessage(const RenderContext& ctx, std::string& list, std::string_view value,
                   int64_t offset, bool accumulating, RenderedRecord* rendered = nullptr);

// The sub-stream name of a message, or "". lastoffset (the message's offset),
// partition and smainoffset only go into log lines; formattype and topicid
// are not used.
std::string ParseFormattype(const std::string& jbuf, const std::string& zentodebug,
                            const std::string& topic, const std::string& filter,
                            int64_t lastoffset, int32_t partition, int64_t smainoffset,
                            int formattype, int topicid);

}  // namespace kafkaconsumer
