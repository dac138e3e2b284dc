/*
 * Turns a replication request, given as parallel delimited strings, into a checked plan of source
 * and destination pairs, and words the answers of runs that fell short. PlanReplication splits the
 * lists first and compares their lengths, then checks addresses, overlap between the two sides and
 * the filter, and builds the pairs last, so one index serves all lists of a side. The first check
 * that fails ends the planning with its own text. The filter and size functions work from their
 * arguments alone and keep no state between calls.
 */
#include "zento/transport/replicationplan.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "algoutils/brokerlist.h"
#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "zento/transport/replicationnames.h"

namespace zento::transport {

namespace {

using algoutils::SplitToStrings;

// Gives each refusal of a request the same error code, so that callers tell them apart by the text
// only.
algoutils::Error Refused(std::string text) {
  return algoutils::Error{algoutils::BadRequestErrc::kInvalidValue, std::move(text)};
}

// Takes the last ":" where AddressHost takes the first; the two agree on host:port, the form
// PlanReplication demands before it compares addresses. Without a ":" the port is "".
std::string PortOf(const std::string& address) {
  size_t colon = address.rfind(':');
  return colon == std::string::npos ? "" : address.substr(colon + 1);
}

// Text that is no number counts as 0, so a filter "orders:x:y" acts like "orders:0:0" and an
// unreadable TLS flag leaves TLS at 0.
int64_t NumberOr0(std::string_view text) { return algoutils::ReadInt(text).value_or(0); }

// user:password[:...]; the entry is refused without ":", user or password, so
// a request's login never mixes with the service's own.
void ReadLogin(const std::string& entry, ReplicationCluster& c) {
  const size_t colon = entry.find(':');
  // Both fields stay empty on this path. The failure is only noted in login_ok: PlanReplication
  // still returns a plan, so the flag has to be looked at before the login is used.
  if (entry.size() <= 1 || colon == std::string::npos) {
    c.login_ok = false;
    return;
  }
  c.user = entry.substr(0, colon);
  // The password ends at a second ":" and the rest of the entry is dropped: "ann:pw:x" gives user
  // "ann" and password "pw".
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

// Never returns an empty list: when the lookup fails or yields no printable address, the host name
// itself stands in, so that SameBrokerAddress still has something to compare.
std::vector<std::string> ResolveHost(const std::string& host) {
  std::vector<std::string> out;
  addrinfo hints{};
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {host};
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    // NI_NUMERICHOST asks for the address in digits, without a reverse lookup, so two names of one
    // machine end in equal texts.
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
        0) {
      out.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  if (out.empty()) out.push_back(host);
  return out;
}

// Goes from cheap to costly: equal text, then ports, then host names without regard to case, and
// only then the resolver. Different ports settle it as false without a lookup, even on one host.
bool SameBrokerAddress(const std::string& a, const std::string& b, const HostResolver& resolve) {
  if (a == b) return true;
  if (PortOf(a) != PortOf(b)) return false;
  const std::string ha = algoutils::ToLower(AddressHost(a));
  const std::string hb = algoutils::ToLower(AddressHost(b));
  if (ha == hb) return true;
  std::vector<std::string> ra = resolve(ha);
  std::vector<std::string> rb = resolve(hb);
  // One shared address is enough, since a name may stand for several addresses of which the other
  // name has only some.
  return std::any_of(ra.begin(), ra.end(), [&](const std::string& x) {
    return std::find(rb.begin(), rb.end(), x) != rb.end();
  });
}

algoutils::Result<ReplicationPlan> PlanReplication(const KafkaDeleteTopic& q,
                                                   const HostResolver& resolve) {
  // Logins are split at "," because each holds ":" between user and password; the other per-broker
  // settings are split at ":".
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
  // Must come before the comparison below, which takes host and port out of the addresses and may
  // look the hosts up.
  for (size_t i = 0; i < n; ++i) {
    if (!algoutils::IsBrokerHostPort(from[i]) || !algoutils::IsBrokerHostPort(to[i])) {
      return Refused("brokerlistfrom and brokerlistto must name one broker (host:port) per entry");
    }
  }
  // Each source is held against the destinations of all pairs, not just its own: with a to b and b
  // to c, b would be read and written in one run, so the request is refused.
  for (const std::string& f : from) {
    for (const std::string& t : to) {
      if (SameBrokerAddress(f, t, resolve)) {
        return Refused("A broker in the From list exists in the To list.  This is not allowed: " +
                       algoutils::Excerpt(f));
      }
    }
  }
  // Comes before the word check, which reads the first of the filter's parts.
  if (!TopicFilterReadable(q.topicfilter)) {
    return Refused("filter must be words:logic:position, e.g. orders,pay:0:0");
  }
  if (!q.topicfilter.empty()) {
    const auto words = SplitToStrings(SplitToStrings(q.topicfilter, ':')[0], ',');
    // An empty word is a prefix, suffix and part of any name, so "orders,:0:0" would select every
    // topic.
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.empty(); })) {
      return Refused(
          "filter has an empty word, which every topic passes: name each word, or leave filter "
          "empty to copy every topic");
    }
  }

  ReplicationPlan plan;
  plan.filter = q.topicfilter;
  plan.partitionchangeperc = q.changepartitionperc;
  plan.replicationchange = q.changereplication;
  plan.servicenamefrom = q.servicenamefrom;
  plan.servicenameto = q.servicenameto;
  plan.topics_listed = !q.topiclist.empty();

  std::vector<std::string> topics, partitions, replication;
  // The three lists are nested: ":" separates the brokers and "," the topics of one broker. The
  // topic list "a,b:c" with partitions "3,1:6" gives the first broker a with 3 and b with 1, and
  // the second broker c with 6.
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
      // Surplus counts or factors are accepted and ignored; too few are refused, as the loop below
      // indexes them by topic.
      if (counts.size() < names.size() || factors.size() < names.size()) {
        return Refused("topiclist of broker " + algoutils::Excerpt(from[i]) +
                       ": partitions and replicationfactorfrom need one entry per topic");
      }
      for (size_t t = 0; t < names.size(); ++t) {
        // An empty name is skipped but keeps its place: in "a,,b" with partitions "3,1,6", b still
        // takes 6.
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

// Case does not matter for words or topic. Logic 1 wants all words to match, any other value at
// least one; position 0 looks at the start of the name, 1 anywhere in it, any other value at its
// end. "orders,pay:0:0" passes "Payments", while "orders,eu:1:1" needs both words in the name.
bool checktopicfilter(const std::string& filter, const std::string& topic) {
  if (filter.empty()) return true;
  const auto parts = SplitToStrings(filter, ':');
  const int64_t logic = parts.size() > 1 ? NumberOr0(parts[1]) : 0;
  const int64_t position = parts.size() > 2 ? NumberOr0(parts[2]) : 0;
  const std::string name = algoutils::ToLower(topic);
  auto matches = [&](const std::string& raw) {
    const std::string word = algoutils::ToLower(raw);
    // Also keeps the subtraction in the suffix comparison from wrapping below zero.
    if (word.size() > name.size()) return false;
    if (position == 0) return name.compare(0, word.size(), word) == 0;
    if (position == 1) return name.find(word) != std::string::npos;
    return name.compare(name.size() - word.size(), word.size(), word) == 0;
  };
  const auto words = SplitToStrings(parts[0], ',');
  if (logic == 1) return std::all_of(words.begin(), words.end(), matches);
  return std::any_of(words.begin(), words.end(), matches);
}

// Adding 99 before the integer division rounds the increase up: 5 partitions with 50 percent give
// 5 + 349 / 100 = 8. A percentage of 0 or less leaves n as it is.
int64_t DestinationPartitions(int64_t n, int64_t perc) {
  int64_t out = n;
  if (perc > 0) out = n + (n * perc + 99) / 100;
  return std::max<int64_t>(out, 1);
}

// A change may be negative: 3 with -2 gives 1, raised to 2, but left at 1 on a single broker. With
// brokers 0 the floor is 2.
int64_t DestinationReplication(int64_t r, int64_t change, int64_t brokers) {
  // At least 2 where the destination can hold it: a topic of factor 2 cannot
  // be made on one broker.
  return std::max<int64_t>(r + change, brokers == 1 ? 1 : 2);
}

// The sources are joined as they come, so callers pass them in the form fit to show; only the
// filter is shortened here.
std::string UnmatchedFilterAnswer(const std::string& filter, const std::vector<std::string>& sources) {
  std::string out = "The filter " + algoutils::Excerpt(filter) + " selects no topic of broker";
  if (sources.size() > 1) out += "s";
  for (size_t i = 0; i < sources.size(); ++i) out += (i == 0 ? " " : ", ") + sources[i];
  return out + ": nothing of it was copied";
}

// An entry reads "topic=orders partition=2 at offset 40 of 100 (why)". A negative partition, end
// or offset leaves its part out, and without an offset the entry says "not copied".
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

std::string LostMessagesAnswer(const std::vector<LostMessages>& lost) {
  std::string out = "Messages gone from the source before they were copied, never to be copied:";
  algoutils::ItemSummary shown;
  for (const LostMessages& l : lost) {
    // Goes on instead of breaking off, so Take is called for each entry before More is asked about
    // the rest.
    if (!shown.Take()) continue;
    // The heading ends in ":" and an entry in ")", so the last character tells whether a separator
    // is due. Both offsets are included in the count: 5 to 9 is 5 messages.
    out += (out.back() == ':' ? " " : "; ") + std::string("topic=") + l.topic +
           " partition=" + std::to_string(l.partition) + " offsets " + std::to_string(l.first) +
           " to " + std::to_string(l.last) + " (" + std::to_string(l.last - l.first + 1) + ")";
  }
  const std::string more = shown.More("partitions");
  return more.empty() ? out : out + "; " + more;
}

}  // namespace zento::transport
