/*
 * Writes and reads the two traces a copied message leaves: the JSON log record and the origin text
 * that names its source message. ReplicationLogWriter renders the fields shared by a run once and
 * then fills in only each message's own, while ReadLogRecord takes such a record apart again for
 * resuming. CopyOrigin and ReadCopyOrigin are the same kind of pair for the origin. SourceIdentity
 * decides whether a record or origin that was read belongs to a given source, by cluster id or by
 * address.
 */
#include "zento/transport/replicationrecords.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <utility>

#include "algoutils/json.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"

namespace zento::transport {

// Newest offsets are one past the last message, hence the minus one: {10, 0} becomes "0_9:1_-1",
// where -1 marks a partition starting and ending at 0. ReadLogRecord finds a partition's entry by
// its position, so none may be left out.
std::string SourceLastoffsets(const std::vector<int64_t>& newest) {
  std::string out;
  for (size_t p = 0; p < newest.size(); ++p) {
    if (p > 0) out += ':';
    out += std::to_string(p) + "_" + std::to_string(newest[p] - 1);
  }
  return out;
}

namespace {

void AppendLogText(std::string& s, std::string_view v) {
  // Addresses, names, keys, times and digests are plain ASCII: quoted as
  // they are.
  const bool plain = std::all_of(v.begin(), v.end(), [](unsigned char c) {
    // Quotes, backslashes, control characters and bytes beyond ASCII need JsonQuote; the rest is
    // valid JSON between plain quotes.
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    s += '"';
    s += v;
    s += '"';
  } else {
    s += algoutils::JsonQuote(v);
  }
}

void AppendLogNumber(std::string& s, int64_t v) {
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room and
  // its error code needs no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  s.append(digits, end);
}

}  // namespace

// Cuts the record at each of the ten values that differ by message, which leaves eleven pieces.
// The order of the cuts must match the order in which operator() appends values; moving a field in
// one place only would put values under the wrong keys.
ReplicationLogWriter::ReplicationLogWriter(const ReplicationLogEntry& run) {
  std::string s = "{";
  auto key = [&](const char* k) {
    // After a cut the text is empty, not "{", so the next piece begins with the comma that follows
    // the message's value.
    if (s != "{") s += ',';
    s += '"';
    s += k;
    s += "\":";
  };
  auto text = [&](const char* k, const std::string& v) {
    key(k);
    AppendLogText(s, v);
  };
  auto number = [&](const char* k, int64_t v) {
    key(k);
    AppendLogNumber(s, v);
  };
  // A piece ends with the key of a field of the message's own.
  size_t n = 0;
  auto cut = [&](const char* k) {
    key(k);
    // The exchange leaves an empty string for the next piece; a plain move would leave its content
    // unspecified.
    pieces_[n++] = std::exchange(s, std::string());
  };
  text("Brokerfrom", run.Brokerfrom);
  text("Brokerto", run.Brokerto);
  text("Topic", run.Topic);
  number("FromPartition", run.FromPartition);
  cut("ToPartition");
  cut("FromOffset");
  cut("ToOffset");
  number("SourceReplicationFactor", run.SourceReplicationFactor);
  number("SourceTotalPartitions", run.SourceTotalPartitions);
  number("DestReplicationFactor", run.DestReplicationFactor);
  number("DestTotalPartitions", run.DestTotalPartitions);
  number("PartitionChangePerc", run.PartitionChangePerc);
  number("ReplicationChange", run.ReplicationChange);
  text("Filter", run.Filter);
  cut("Unixtime");
  cut("Timestamp");
  cut("kafkakey");
  text("Servicenamefrom", run.Servicenamefrom);
  text("Servicenameto", run.Servicenameto);
  text("SourceLastoffsets", run.SourceLastoffsets);
  number("TotalrecordsTomigrate", run.TotalrecordsTomigrate);
  cut("SourceSha1Checksum");
  cut("DestinationSha1Checksum");
  cut("ConsumptionCount");
  cut("ProducerStatus");
  text("SourceClusterId", run.SourceClusterId);
  s += '}';
  pieces_[n] = std::move(s);
  for (const std::string& p : pieces_) fixed_ += p.size();
}

// Takes only the message's own fields from the entry; topic, brokers, filter and the like are
// those given to the constructor, so a writer serves one source partition of one run.
std::string ReplicationLogWriter::operator()(const ReplicationLogEntry& e) const {
  std::string s;
  // The 200 is room for the message's values. Longer ones, such as a long key, still fit but may
  // cost another allocation.
  s.reserve(fixed_ + 200);
  s += pieces_[0];
  AppendLogNumber(s, e.ToPartition);
  s += pieces_[1];
  AppendLogNumber(s, e.FromOffset);
  s += pieces_[2];
  AppendLogNumber(s, e.ToOffset);
  s += pieces_[3];
  AppendLogNumber(s, e.Unixtime);
  s += pieces_[4];
  AppendLogText(s, e.Timestamp);
  s += pieces_[5];
  AppendLogText(s, e.kafkakey);
  s += pieces_[6];
  AppendLogText(s, e.SourceSha1Checksum);
  s += pieces_[7];
  AppendLogText(s, e.DestinationSha1Checksum);
  s += pieces_[8];
  AppendLogNumber(s, e.ConsumptionCount);
  s += pieces_[9];
  AppendLogText(s, e.good ? "GOOD-PRODUCED" : "ERROR-NOTPRODUCED");
  s += pieces_[10];
  return s;
}

// For a single record the entry serves as both run and message; for many, keeping one writer saves
// rendering the shared fields again.
std::string ReplicationLogRecord(const ReplicationLogEntry& e) { return ReplicationLogWriter(e)(e); }

std::string ReplicationTimestamp(std::chrono::system_clock::time_point t) {
  return ReplicationTimestamps()(t);
}

// Formats date and time only when the second changes and appends the fraction on each call. The
// returned reference points into this object and the next call overwrites it, so a caller that
// keeps the text must copy it, and threads must not share one object.
const std::string& ReplicationTimestamps::operator()(std::chrono::system_clock::time_point t) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  const int64_t second = micros / 1000000;
  // The empty check makes the first call format even if its second equals the initial second_.
  if (second != second_ || date_time_.empty()) {
    date_time_ = algoutils::LocalDateTime(t);
    second_ = second;
  }
  char frac[8];
  // Four digits, cut and not rounded: 123456 microseconds give ".1234".
  std::snprintf(frac, sizeof frac, ".%04lld", static_cast<long long>(micros % 1000000 / 100));
  // Into the text of the last call: no allocation per record.
  stamp_.assign(date_time_);
  stamp_ += frac;
  return stamp_;
}

// Only a source partition and offset are required; without them the record cannot say what was
// copied and nothing is returned. Other fields that are missing or of the wrong type fall back to
// empty text, 0 or -1, so records with fewer fields stay readable.
std::optional<LoggedCopy> ReadLogRecord(std::string_view record) {
  // Unordered: the ordered form's cost grows with the square of the keys
  // that anyone who may write the log topic puts in a record.
  auto parsed = algoutils::ParseJson<nlohmann::json>(record);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  auto integer = [&](const char* key) -> std::optional<int64_t> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  const auto from_partition = integer("FromPartition");
  const auto from_offset = integer("FromOffset");
  // The range check has to precede the cast to int32_t below, which would otherwise turn a large
  // number into another partition.
  if (!from_partition || !from_offset || *from_partition < 0 || *from_partition > INT32_MAX) {
    return std::nullopt;
  }
  LoggedCopy c;
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  c.cluster = text("SourceClusterId");
  c.source = text("Brokerfrom");
  c.topic = text("Topic");
  c.unixtime = integer("Unixtime").value_or(0);
  c.from_partition = static_cast<int32_t>(*from_partition);
  c.from_offset = *from_offset;
  c.to_partition = integer("ToPartition").value_or(-1);
  c.to_offset = integer("ToOffset").value_or(-1);
  auto status = j.find("ProducerStatus");
  // Only the exact status text counts as good; a missing status is taken as not good.
  c.good = status != j.end() && status->is_string() && *status == "GOOD-PRODUCED";
  c.source_checksum = text("SourceSha1Checksum");
  auto lastoffsets = j.find("SourceLastoffsets");
  if (lastoffsets != j.end() && lastoffsets->is_string()) {
    const auto entries = algoutils::SplitToStrings(lastoffsets->get<std::string>(), ':');
    // The entry is picked by position: for partition 1, "0_9:1_41" yields 41. When the list is too
    // short, run_end_offset keeps its default.
    if (static_cast<size_t>(c.from_partition) < entries.size()) {
      const std::string& entry = entries[static_cast<size_t>(c.from_partition)];
      const size_t under = entry.find('_');
      if (under != std::string::npos) {
        c.run_end_offset = algoutils::ReadInt(entry.substr(under + 1)).value_or(-1);
      }
    }
  }
  return c;
}

// A record of another partition gives -1 just as an unreadable one does, so a caller cannot tell
// the two apart.
int64_t ResumeOffset(std::string_view newest_log_record, int32_t partition) {
  auto c = ReadLogRecord(newest_log_record);
  if (!c || c->from_partition != partition) return -1;
  return c->from_offset;
}

// The allowed characters leave out ":" and "/": Names tells an id from an address by the first,
// and ReadCopyOrigin splits at the second.
bool IsClusterId(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

bool SourceIdentity::NamesAddress(const std::string& address) const {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// A cluster id in the record decides alone, even if the address is a known one; the address counts
// only for records without an id.
bool SourceIdentity::Names(const LoggedCopy& record) const {
  return record.cluster.empty() ? NamesAddress(record.source) : record.cluster == cluster;
}

bool SourceIdentity::Names(const Origin& origin) const {
  // A cluster id holds no ":", an address always does.
  return origin.source.find(':') != std::string::npos ? NamesAddress(origin.source)
                                                       : origin.source == cluster;
}

std::string CopyOrigin(const std::string& source, const std::string& topic, int32_t partition,
                       int64_t offset) {
  return source + "/" + topic + "/" + std::to_string(partition) + "/" + std::to_string(offset);
}

// Reads from the end, where the two numbers are: "b1:9092/orders/2/57" gives source b1:9092, topic
// orders, partition 2, offset 57. With no topic, as in "b1:9092/2/57", the topic stays empty.
std::optional<Origin> ReadCopyOrigin(std::string_view text) {
  const size_t last = text.rfind('/');
  // A slash at position 0 is refused too, since last - 1 would wrap and the next search would
  // cover the whole text.
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const size_t middle = text.rfind('/', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  const auto partition = algoutils::ReadInt(text.substr(middle + 1, last - middle - 1));
  const auto offset = algoutils::ReadInt(text.substr(last + 1));
  if (!partition || !offset || *partition < 0 || *partition > INT32_MAX || *offset < 0) {
    return std::nullopt;
  }
  // Topic names hold no "/", addresses neither: before the topic, the source.
  const std::string_view rest = text.substr(0, middle);
  const size_t slash = rest.rfind('/');
  Origin o;
  o.source = std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash));
  if (slash != std::string_view::npos) o.topic = std::string(rest.substr(slash + 1));
  o.partition = static_cast<int32_t>(*partition);
  o.offset = *offset;
  return o;
}

}  // namespace zento::transport
