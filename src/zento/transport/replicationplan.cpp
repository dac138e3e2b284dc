#include "zento/transport/replicationplan.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <utility>

#include "algoutils/brokerlist.h"
#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"

namespace zento::transport {

namespace {

using algoutils::SplitToStrings;

algoutils::Error Refused(std::string text) {
  return algoutils::Error{algoutils::BadRequestErrc::kInvalidValue, std::move(text)};
}

// The part of a broker address before its first ":".
std::string HostOf(const std::string& address) { return address.substr(0, address.find(':')); }

std::string PortOf(const std::string& address) {
  size_t colon = address.rfind(':');
  return colon == std::string::npos ? "" : address.substr(colon + 1);
}

int64_t NumberOr0(std::string_view text) { return algoutils::ReadInt(text).value_or(0); }

// user:password[:...]; the entry is refused without ":", user or password, so
// a request's login never mixes with the service's own.
void ReadLogin(const std::string& entry, ReplicationCluster& c) {
  const size_t colon = entry.find(':');
  if (entry.size() <= 1 || colon == std::string::npos) {
    c.login_ok = false;
    return;
  }
  c.user = entry.substr(0, colon);
  const size_t second = entry.find(':', colon + 1);
  c.password = entry.substr(colon + 1, second == std::string::npos ? std::string::npos
                                                                    : second - colon - 1);
  c.login_ok = !c.user.empty() && !c.password.empty();
}

ReplicationCluster MakeCluster(const std::string& address, const std::string& tls,
                               const std::string& sasl, const std::string& compression,
                               const std::string& login) {
  ReplicationCluster c;
  c.address = address;
  c.shown = algoutils::Excerpt(address);
  c.enabletls = static_cast<int>(NumberOr0(tls));
  c.sasl = sasl;
  c.compression = compression;
  ReadLogin(login, c);
  return c;
}

}  // namespace

std::vector<std::string> ResolveHost(const std::string& host) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {host};
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
        0) {
      out.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  if (out.empty()) out.push_back(host);
  return out;
}

bool SameBrokerAddress(const std::string& a, const std::string& b, const HostResolver& resolve) {
  if (a == b) return true;
  if (PortOf(a) != PortOf(b)) return false;
  const std::string ha = algoutils::ToLower(HostOf(a));
  const std::string hb = algoutils::ToLower(HostOf(b));
  if (ha == hb) return true;
  std::vector<std::string> ra = resolve(ha);
  std::vector<std::string> rb = resolve(hb);
  return std::any_of(ra.begin(), ra.end(), [&](const std::string& x) {
    return std::find(rb.begin(), rb.end(), x) != rb.end();
  });
}

algoutils::Result<ReplicationPlan> PlanReplication(const KafkaDeleteTopic& q,
                                                   const HostResolver& resolve) {
  const auto from = SplitToStrings(q.brokerlistfrom, ',');
  const auto to = SplitToStrings(q.brokerlistto, ',');
  const auto tlsfrom = SplitToStrings(q.enabletlsfrom, ':');
  const auto tlsto = SplitToStrings(q.enabletlsto, ':');
  const auto saslfrom = SplitToStrings(q.saslfrom, ':');
  const auto saslto = SplitToStrings(q.saslto, ':');
  const auto compfrom = SplitToStrings(q.compressionfrom, ':');
  const auto compto = SplitToStrings(q.compressionto, ':');
  const auto loginfrom = SplitToStrings(q.brokercloudusernamepassfrom, ',');
  const auto loginto = SplitToStrings(q.brokercloudusernamepassto, ',');
  const auto n = from.size();

  if (tlsfrom.size() != n || saslfrom.size() != n || compfrom.size() != n ||
      loginfrom.size() != n) {
    return Refused(
        "Brokerfrom must equal enabletlsfromarr,saslfromarr,compressionfromarr,"
        "brokercloudusernamepassfromarr");
  }
  if (to.size() != n) return Refused("Length of brokersfrom and brokersto must be equal.");
  if (tlsto.size() != n || saslto.size() != n || compto.size() != n || loginto.size() != n) {
    return Refused(
        "Brokerto must equal enabletlstoarr,sasltoarr,compressiontoarr,"
        "brokercloudusernamepasstoarr");
  }
  for (size_t i = 0; i < n; ++i) {
    if (!algoutils::IsBrokerHostPort(from[i]) || !algoutils::IsBrokerHostPort(to[i])) {
      return Refused("brokerlistfrom and brokerlistto must name one broker (host:port) per entry");
    }
  }
  for (const std::string& f : from) {
    for (const std::string& t : to) {
      if (SameBrokerAddress(f, t, resolve)) {
        return Refused("A broker in the From list exists in the To list.  This is not allowed: " +
                       algoutils::Excerpt(f));
      }
    }
  }
  if (!TopicFilterReadable(q.topicfilter)) {
    return Refused("filter must be words:logic:position, e.g. orders,pay:0:0");
  }

  ReplicationPlan plan;
  plan.filter = q.topicfilter;
  plan.partitionchangeperc = q.changepartitionperc;
  plan.replicationchange = q.changereplication;
  plan.servicenamefrom = q.servicenamefrom;
  plan.servicenameto = q.servicenameto;
  plan.topics_listed = !q.topiclist.empty();

  std::vector<std::string> topics, partitions, replication;
  if (plan.topics_listed) {
    topics = SplitToStrings(q.topiclist, ':');
    partitions = SplitToStrings(q.partitions, ':');
    replication = SplitToStrings(q.replicationfactorfrom, ':');
    if (q.partitions.empty() || q.replicationfactorfrom.empty() || topics.size() != n ||
        partitions.size() != n || replication.size() != n) {
      return Refused("source broker list must equal partition and replication");
    }
  }
  for (size_t i = 0; i < n; ++i) {
    ReplicationPair pair;
    pair.from = MakeCluster(from[i], tlsfrom[i], saslfrom[i], compfrom[i], loginfrom[i]);
    pair.to = MakeCluster(to[i], tlsto[i], saslto[i], compto[i], loginto[i]);
    if (plan.topics_listed) {
      const auto names = SplitToStrings(topics[i], ',');
      const auto counts = SplitToStrings(partitions[i], ',');
      const auto factors = SplitToStrings(replication[i], ',');
      if (counts.size() < names.size() || factors.size() < names.size()) {
        return Refused("topiclist of broker " + algoutils::Excerpt(from[i]) +
                       ": partitions and replicationfactorfrom need one entry per topic");
      }
      for (size_t t = 0; t < names.size(); ++t) {
        if (names[t].empty()) continue;
        pair.listed.push_back({names[t], counts[t], factors[t]});
      }
    }
    plan.pairs.push_back(std::move(pair));
  }
  return plan;
}

bool TopicFilterReadable(const std::string& filter) {
  return filter.empty() || SplitToStrings(filter, ':').size() == 3;
}

bool checktopicfilter(const std::string& filter, const std::string& topic) {
  if (filter.empty()) return true;
  const auto parts = SplitToStrings(filter, ':');
  const int64_t logic = parts.size() > 1 ? NumberOr0(parts[1]) : 0;
  const int64_t position = parts.size() > 2 ? NumberOr0(parts[2]) : 0;
  const std::string name = algoutils::ToLower(topic);
  auto matches = [&](const std::string& raw) {
    const std::string word = algoutils::ToLower(raw);
    if (word.size() > name.size()) return false;
    if (position == 0) return name.compare(0, word.size(), word) == 0;
    if (position == 1) return name.find(word) != std::string::npos;
    return name.compare(name.size() - word.size(), word.size(), word) == 0;
  };
  const auto words = SplitToStrings(parts[0], ',');
  if (logic == 1) return std::all_of(words.begin(), words.end(), matches);
  return std::any_of(words.begin(), words.end(), matches);
}

bool IsReplicationExcluded(const std::string& topic) {
  if (topic.rfind("__", 0) == 0 || topic == kReplicationRunsTopic) return true;
  // ..._LOG_<p>_<host>_<host> and ..._<p>_EXCEPTION_<host>_<host>; host names
  // have no "_".
  const auto parts = SplitToStrings(topic, '_');
  if (parts.size() < 5) return false;
  const size_t k = parts.size();
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  return (parts[k - 4] == "LOG" && digits(parts[k - 3])) ||
         (parts[k - 3] == "EXCEPTION" && digits(parts[k - 4]));
}

int64_t DestinationPartitions(int64_t n, int64_t perc) {
  int64_t out = n;
  if (perc > 0) out = n + (n * perc + 99) / 100;
  return std::max<int64_t>(out, 1);
}

int64_t DestinationReplication(int64_t r, int64_t change, int64_t brokers) {
  // At least 2 where the destination can hold it: a topic of factor 2 cannot
  // be made on one broker.
  return std::max<int64_t>(r + change, brokers == 1 ? 1 : 2);
}

int64_t RecordTopicReplication(int64_t brokers) {
  return brokers > 0 ? std::min<int64_t>(brokers, 3) : 3;
}

std::string ReplicationLogTopic(const std::string& topic, int32_t partition,
                                const std::string& from, const std::string& to) {
  return topic + "_LOG_" + std::to_string(partition) + "_" + HostOf(from) + "_" + HostOf(to);
}

std::string ReplicationExceptionTopic(const std::string& topic, int32_t partition,
                                      const std::string& from, const std::string& to) {
  return topic + "_" + std::to_string(partition) + "_EXCEPTION_" + HostOf(from) + "_" +
         HostOf(to);
}

namespace {

// Whether `name` is prefix + "<host>_<host>", hosts holding no "_".
bool NamedForHosts(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view hosts = std::string_view(name).substr(prefix.size());
  const size_t under = hosts.find('_');
  return under != std::string_view::npos && under > 0 && under + 1 < hosts.size() &&
         hosts.find('_', under + 1) == std::string_view::npos;
}

std::string LogTopicPrefix(const std::string& topic, int32_t partition) {
  return topic + "_LOG_" + std::to_string(partition) + "_";
}

std::string ExceptionTopicPrefix(const std::string& topic, int32_t partition) {
  return topic + "_" + std::to_string(partition) + "_EXCEPTION_";
}

std::vector<std::string> NamedWithPrefix(const std::vector<std::string>& sorted, const std::string& prefix,
                                         const std::string& own) {
  std::vector<std::string> out;
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), prefix);
       it != sorted.end() && it->starts_with(prefix); ++it) {
    if (*it != own && NamedForHosts(*it, prefix)) out.push_back(*it);
  }
  return out;
}

}  // namespace

bool IsLogTopicOf(const std::string& name, const std::string& topic, int32_t partition) {
  return NamedForHosts(name, LogTopicPrefix(topic, partition));
}

bool IsExceptionTopicOf(const std::string& name, const std::string& topic, int32_t partition) {
  return NamedForHosts(name, ExceptionTopicPrefix(topic, partition));
}

std::vector<std::string> LogTopicsOf(const std::vector<std::string>& sorted, const std::string& topic,
                                     int32_t partition, const std::string& own) {
  return NamedWithPrefix(sorted, LogTopicPrefix(topic, partition), own);
}

std::vector<std::string> ExceptionTopicsOf(const std::vector<std::string>& sorted, const std::string& topic,
                                           int32_t partition, const std::string& own) {
  return NamedWithPrefix(sorted, ExceptionTopicPrefix(topic, partition), own);
}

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
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  s.append(digits, end);
}

}  // namespace

ReplicationLogWriter::ReplicationLogWriter(const ReplicationLogEntry& run) {
  std::string s = "{";
  auto key = [&](const char* k) {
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

std::string ReplicationLogWriter::operator()(const ReplicationLogEntry& e) const {
  std::string s;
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

std::string ReplicationLogRecord(const ReplicationLogEntry& e) { return ReplicationLogWriter(e)(e); }

std::string ReplicationTimestamp(std::chrono::system_clock::time_point t) {
  return ReplicationTimestamps()(t);
}

const std::string& ReplicationTimestamps::operator()(std::chrono::system_clock::time_point t) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  const int64_t second = micros / 1000000;
  if (second != second_ || date_time_.empty()) {
    date_time_ = algoutils::LocalDateTime(t);
    second_ = second;
  }
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%04lld", static_cast<long long>(micros % 1000000 / 100));
  // Into the text of the last call: no allocation per record.
  stamp_.assign(date_time_);
  stamp_ += frac;
  return stamp_;
}

std::optional<LoggedCopy> ReadLogRecord(std::string_view record) {
  auto parsed = algoutils::ParseJson(record);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  auto integer = [&](const char* key) -> std::optional<int64_t> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  const auto from_partition = integer("FromPartition");
  const auto from_offset = integer("FromOffset");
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
  c.good = status != j.end() && status->is_string() && *status == "GOOD-PRODUCED";
  auto lastoffsets = j.find("SourceLastoffsets");
  if (lastoffsets != j.end() && lastoffsets->is_string()) {
    const auto entries = SplitToStrings(lastoffsets->get<std::string>(), ':');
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

int64_t ResumeOffset(std::string_view newest_log_record, int32_t partition) {
  auto c = ReadLogRecord(newest_log_record);
  if (!c || c->from_partition != partition) return -1;
  return c->from_offset;
}

bool IsClusterId(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

bool SourceIdentity::NamesAddress(const std::string& address) const {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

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

std::optional<Origin> ReadCopyOrigin(std::string_view text) {
  const size_t last = text.rfind('/');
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

void MergeOpen(OpenCopies& into, int32_t partition, const std::map<int32_t, int64_t>& from) {
  std::map<int32_t, int64_t>& to = into[partition];
  for (const auto& [q, offset] : from) {
    auto [at, added] = to.emplace(q, offset);
    if (!added) at->second = std::min(at->second, offset);
  }
}

std::string RunStateKey(const std::string& cluster, const std::string& topic) {
  return cluster + "/" + topic;
}

std::string RunStateRecord(const std::string& cluster, const std::string& brokerfrom,
                           const std::string& topic, const OpenCopies& open,
                           std::chrono::system_clock::time_point now) {
  algoutils::OJson partitions = algoutils::OJson::object();
  for (const auto& [p, starts] : open) {
    algoutils::OJson from = algoutils::OJson::object();
    for (const auto& [q, offset] : starts) from[std::to_string(q)] = offset;
    partitions[std::to_string(p)] = std::move(from);
  }
  algoutils::OJson record = {
      {"SourceClusterId", cluster},
      {"Brokerfrom", brokerfrom},
      {"Topic", topic},
      {"Unixtime", std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()},
      {"Timestamp", ReplicationTimestamp(now)},
      {"OpenPartitions", std::move(partitions)}};
  return algoutils::DumpJson(record);
}

std::optional<OpenCopies> ReadRunState(std::string_view record) {
  auto parsed = algoutils::ParseJson(record);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto partitions = parsed->find("OpenPartitions");
  if (partitions == parsed->end() || !partitions->is_object()) return std::nullopt;
  auto number = [](const std::string& text) -> std::optional<int32_t> {
    auto n = algoutils::ReadInt(text);
    if (!n || *n < 0 || *n > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*n);
  };
  OpenCopies open;
  for (auto p = partitions->begin(); p != partitions->end(); ++p) {
    const auto partition = number(p.key());
    if (!partition || !p->is_object()) return std::nullopt;
    std::map<int32_t, int64_t>& starts = open[*partition];
    for (auto q = p->begin(); q != p->end(); ++q) {
      const auto destination = number(q.key());
      if (!destination || !q->is_number_integer()) return std::nullopt;
      starts[*destination] = q->get<int64_t>();
    }
  }
  return open;
}

std::string IncompleteRunAnswer(const std::vector<StoppedCopy>& stopped) {
  std::string out =
      "Not every selected message was copied; the next run resumes where each copy stopped:";
  for (size_t i = 0; i < stopped.size(); ++i) {
    const StoppedCopy& s = stopped[i];
    out += (i == 0 ? " " : "; ") + std::string("topic=") + s.topic;
    if (s.partition >= 0) out += " partition=" + std::to_string(s.partition);
    if (s.at >= 0) {
      out += " at offset " + std::to_string(s.at);
      if (s.end >= 0) out += " of " + std::to_string(s.end);
    } else {
      out += " not copied";
    }
    if (!s.why.empty()) out += " (" + s.why + ")";
  }
  return out;
}

}  // namespace zento::transport
