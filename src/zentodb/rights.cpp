/*
 * Answers whether a producer may write, a consumer may read or a group is active by asking the
 * registry through Opendb; a registry failure in these lookups counts as a refusal. Producer
 * decisions are cached by topic, and one mutex orders cache misses, the batch write and the
 * clearing of decisions. A topic the registry does not know is registered at once by setuptopic,
 * or, when the caller brings a Registrations object, only gathered; the caller must then call
 * Register after its checks to write the names.
 */
#include "zentodb/rights.h"

#include <openssl/sha.h>

#include <mutex>

#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/registryerror.h"

namespace zentodb {
namespace {

namespace log = algoutils::log;

// Held by a cache miss from before its registry call until after its cache
// write, and by cleartopicactive: a decision read before a change can never
// be stored after the clearing that follows the change.
std::mutex& MissMutex() {
  static std::mutex m;
  return m;
}

// The cache keeps a digest of the producer id, not the id: a request's
// producer id may be of any length its bound allows.
std::string Digest(const std::string& producerid) {
  // The digest is kept as raw bytes, not as hex text, so it may hold zero bytes and is not fit for
  // logging.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(producerid.data()), producerid.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// 1 or 0 from a cached decision for the same producer id; none otherwise.
std::optional<int> Cached(const std::string& topic, const std::string& producer) {
  // A decision made for another producer id yields -1 and counts as a miss, so the registry is
  // asked again and the new decision takes the topic's place.
  auto hit = produceridmapcmap().Visit(topic, [&](const TopicDecision& d) -> int {
    if (d.producer != producer) return -1;
    return d.may_produce ? 1 : 0;
  });
  if (!hit || *hit < 0) return std::nullopt;
  return *hit;
}

// Takes the digest, not the producer id: Cached compares digests, so an entry stored with the
// plain id would not match. Callers hold MissMutex.
void Remember(const std::string& topic, const std::string& producer, bool may_produce) {
  produceridmapcmap().SetCapped(topic, TopicDecision{producer, may_produce}, kCachedTopics);
}

// Hits are answered without the lock; a miss takes it and looks again before it asks the registry.
// The refusal pointer must be set whenever registrations is: the public overloads pass both or
// neither.
int CheckTopic(const std::string& topic, const std::string& producerid, const std::string& brokers, int enabletls,
               Registrations* registrations, std::string* refusal) {
  const std::string producer = Digest(producerid);
  if (auto hit = Cached(topic, producer)) return *hit;

  // Held to the end of the function, through setuptopic as well. The mutex is not recursive, so
  // nothing called from here may call cleartopicactive on the same thread.
  std::lock_guard<std::mutex> lock(MissMutex());
  if (auto hit = Cached(topic, producer)) return *hit;  // stored meanwhile

  const std::string record = "TopicId-" + topic;
  log::Info("checktopicactive " + record);
  auto answer = Opendb(kStoreFile, record, Op::kProducerMayWrite, ProducerCheck{producerid}.ToJson());
  if (!answer.ok()) return 0;  // nothing cached: the next call asks again
  // Both are definite answers, so a refusal is cached like a permission and stands until it is
  // cleared, replaced or pushed out by the cap.
  if (answer->verdict == Verdict::kDone || answer->verdict == Verdict::kDenied) {
    bool ok = answer->verdict == Verdict::kDone;
    Remember(topic, producer, ok);
    return ok ? 1 : 0;
  }
  if (answer->verdict == Verdict::kNotFound) {
    // Nothing is cached: a later request may register the name.
    if (producerid.size() > kKeptProducerIdBytes) {
      if (refusal != nullptr) {
        *refusal = "a topic registered by its first producer keeps its producer id, of at most " +
                   algoutils::GroupedDigits(kKeptProducerIdBytes) + " bytes; this one has " +
                   algoutils::GroupedDigits(producerid.size());
      }
      return 0;
    }
    // Looking for a gathered name comes before Take, so a repeated name uses up no room. Nothing
    // is cached yet, because the record does not exist until Register has run.
    if (registrations != nullptr) {
      // A name met twice in one request is gathered once.
      if (auto gathered = registrations->Gathered(topic)) return *gathered == producerid ? 1 : 0;
      if (!registrations->Take(*refusal)) return 0;
      registrations->Gather(topic, producerid);
      return 1;
    }
    auto registered = setuptopic(topic, brokers, enabletls, producerid);
    if (!registered.ok()) log::Warn("checktopicactive setuptopic " + topic + " - " + registered.error().text);
    Remember(topic, producer, true);
    return 1;
  }
  // Any other verdict refuses without being cached.
  return 0;
}

}  // namespace

std::string ProducerRefusalText(const std::string& topic, const std::string& producerid) {
  return "Topic=" + algoutils::Excerpt(topic) + " not active or deleted or you are using the wrong producerid=" +
         algoutils::Excerpt(producerid) + " Contact your QUILD-ZENTO administrator for details.";
}

concurrentmap::ConcurrentMap<TopicDecision>& produceridmapcmap() {
  static auto map = concurrentmap::ConcurrentMap<TopicDecision>::New();
  return map;
}

int checktopicactive(const std::string& topic, const std::string& producerid,
                     const std::string& brokers, int enabletls) {
  return CheckTopic(topic, producerid, brokers, enabletls, nullptr, nullptr);
}

int checktopicactive(const std::string& topic, const std::string& producerid, const std::string& brokers,
                     int enabletls, Registrations& registrations, std::string& refusal) {
  // Emptied first, so that text left from an earlier topic is not read as the reason for this one.
  refusal.clear();
  return CheckTopic(topic, producerid, brokers, enabletls, &registrations, &refusal);
}

// Not cached: each call asks the registry, and any verdict but kDone gives 0.
int checkconsumeractive(const std::string& consumerid, const std::string& topic) {
  log::Info("checkconsumeractive Checking Topic=" + algoutils::Excerpt(topic) +
            ", Consumer ID=" + algoutils::Excerpt(consumerid));
  auto answer = Opendb(kStoreFile, "", Op::kConsumerMayRead, ConsumerCheck{consumerid, topic}.ToJson());
  log::Info("checkconsumeractive");
  return answer.ok() && answer->verdict == Verdict::kDone ? 1 : 0;
}

// The group id is used as the record name as it stands, so the caller passes the full name with
// its prefix.
int checkgroupactive(const std::string& groupid) {
  auto answer = Opendb(kStoreFile, groupid, Op::kGroupActive, "");
  log::Info("checkgroupactive " + algoutils::Excerpt(groupid));
  return answer.ok() && answer->verdict == Verdict::kDone ? 1 : 0;
}

namespace {

// The registration of a topic with default details, as operation 51 takes it.
algoutils::Result<std::string> RegistrationRequest(const std::string& topic, const std::string& producerid) {
  auto [host, port] = BootstrapHostPort(algoutils::settings().KAFKA_CONNECT_BOOTSTRAP_SERVERS);
  TopicRegistration r;
  r.Companyname = "Not Specified";
  r.Brokerhost = host;
  r.Brokerport = port;
  r.Created = Rfc3339Now();
  r.Algotopic = topic;
  r.Replicationfactor = 3;
  r.Partitions = 1;
  r.Contactname = "Not Specified";
  // No contact e-mail: "/zentostats" counts such a record but leaves it out of
  // its details, as records registered this way always were.
  r.Location = "Not Specified";
  r.Description = "Not Specified";
  std::string request = r.ToJson();
  // TopicRegistration has no Producerid field, so the id is added to the finished JSON. With an
  // empty id the key stays out altogether.
  if (!producerid.empty()) {
    auto parsed = algoutils::ParseJson(request);
    if (!parsed.ok()) return parsed.error();
    (*parsed)["Producerid"] = producerid;
    request = algoutils::DumpJsonIndented(*parsed, 1);
  }
  return request;
}

}  // namespace

algoutils::PeriodBudget& RegisteredNames() {
  static algoutils::PeriodBudget budget("names registered on the spot",
                                        {kRegisteredPerHour, kRegisteredPerClientHour, 0}, std::chrono::hours(1));
  return budget;
}

bool Registrations::Take(std::string& refusal) {
  // fetch_sub returns the count before the subtraction, so tasks sharing the object cannot overrun
  // it: the 100th call sees 1 and passes, the 101st sees 0 and is refused.
  if (left_.fetch_sub(1) <= 0) {
    refusal = "a request registers at most " + std::to_string(kRegisteredPerRequest) +
              " topics the registry does not know";
    return false;
  }
  // Asked only after the request's own limit, so a request past that limit does not use up its
  // client's hourly share.
  const auto refused = RegisteredNames().Take(algoutils::CurrentClient(), 1);
  if (refused == algoutils::SharedBudget::Refusal::kNone) return true;
  refusal = RegisteredNames().RefusalText(refused);
  return false;
}

// A plain search is enough: CheckTopic gathers a name only after Take, which bounds the list at
// kRegisteredPerRequest.
std::optional<std::string> Registrations::Gathered(const std::string& topic) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [name, producerid] : gathered_) {
    if (name == topic) return producerid;
  }
  return std::nullopt;
}

// Does not look for duplicates itself. CheckTopic holds MissMutex across Gathered, Take and
// Gather, so two tasks cannot both add the same name.
void Registrations::Gather(const std::string& topic, const std::string& producerid) {
  std::lock_guard<std::mutex> lock(mutex_);
  gathered_.emplace_back(topic, producerid);
}

size_t Registrations::gathered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gathered_.size();
}

std::vector<std::string> Registrations::Register() {
  std::vector<std::pair<std::string, std::string>> names;
  {
    // The names are moved out and the lock released before MissMutex is taken below. CheckTopic
    // locks MissMutex first and this mutex inside it, so nesting them the other way round here
    // could deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    names.swap(gathered_);
  }
  std::vector<std::string> taken_meanwhile;
  if (names.empty()) return taken_meanwhile;
  std::vector<TopicCreation> creations;
  for (const auto& [topic, producerid] : names) {
    auto request = RegistrationRequest(topic, producerid);
    // Cannot fail: the request is made of the service's own JSON.
    creations.push_back({topic, request.ok() ? std::move(*request) : std::string()});
  }
  log::InfoAlways("addtopicinbolt " + algoutils::GroupedDigits(creations.size()) + " topic(s)");
  // Held over both the registry write and the caching, so a clearing cannot fall between them and
  // be undone by an older decision.
  std::lock_guard<std::mutex> lock(MissMutex());
  auto answers = OpendbCreateTopics(kStoreFile, creations);
  if (!answers.ok()) log::Warn("checktopicactive setuptopic of " + algoutils::GroupedDigits(creations.size()) +
                               " topic(s) - " + answers.error().text);
  // Answers are matched to names by position, so creations must keep the order of names. A record
  // that exists with the same producer id is no conflict and is cached as allowed.
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& [topic, producerid] = names[i];
    // A name that another request registered meanwhile is that producer's.
    if (answers.ok() && (*answers)[i].verdict == Verdict::kExists &&
        (*answers)[i].reply != producerid) {
      taken_meanwhile.push_back(topic);
      continue;
    }
    // The gathered list holds plain ids, hence the digest here.
    Remember(topic, Digest(producerid), true);
  }
  return taken_meanwhile;
}

algoutils::Result<std::string> setuptopic(const std::string& topic, const std::string& /*brokers*/,
                                          int /*enabletls*/, const std::string& producerid) {
  log::InfoAlways("addtopicinbolt");
  auto request = RegistrationRequest(topic, producerid);
  if (!request.ok()) return request.error();
  // The bare topic is passed here, whereas CheckTopic looks the record up as "TopicId-" plus the
  // topic.
  auto answer = Opendb(kStoreFile, topic, Op::kCreateTopic, *request);
  if (!answer.ok()) return answer.error();
  // An existing record answers its producer id as the error text.
  if (answer->verdict == Verdict::kExists) {
    return algoutils::Error{RegistryErrc::kExists, "topic already registered with " + *answer->error};
  }
  return answer->reply;
}

// Call it after the registry change is written: it waits for a running miss and then removes what
// that miss stored. Called earlier, a new miss could cache the old state again.
void cleartopicactive(const std::string& topic) {
  std::lock_guard<std::mutex> lock(MissMutex());
  produceridmapcmap().Remove(topic);
}

}  // namespace zentodb
