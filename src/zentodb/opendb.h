#pragma once
// Opendb: the one entry to the registry store. Each call opens and locks the
// store file, runs one registry operation (chosen by its number) on the named
// bucket, closes the file, and answers.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"
#include "zentodb/operations.h"

namespace zentodb {

inline constexpr const char* kStoreFile = "zento.db";

// What an operation found, beside its reply (which handlers answer in the
// registry's own words): callers branch on this, never on the reply's text.
enum class Verdict {
  kDone,      // done, or found and allowed ("SUCCESS", "OK", a value)
  kNotFound,  // the record it names does not exist
  kDenied,    // the record exists and says no ("NOTOK", not authorised)
  kExists,    // a registration of a record that is already there
};

struct Answer {
  // Set only by operations 51, 52 (an existing producer id) and 511 (the
  // producer id, or "Producerid not found. You can create a topic.").
  std::optional<std::string> error;
  std::string reply;
  Verdict verdict = Verdict::kDone;
};

// The store could not be opened (or is not a store), a transaction failed, or
// a write was refused (an empty bucket name, one past the key limit): the
// Result carries the error (RegistryErrc). Anything else is an Answer.
algoutils::Result<Answer> Opendb(const std::string& file, const std::string& bkname, Op operation,
                                 std::string_view request);
// The same by number, as the registry's callers outside the service know the
// operations; an unknown number does nothing and answers "".
algoutils::Result<Answer> Opendb(const std::string& file, const std::string& bkname, int operation,
                                 std::string_view request);

// Operation 51 for each topic, all in one transaction of one opening of the
// store (nothing is written when one fails): the answers in the same order.
struct TopicCreation {
  std::string topic;
  std::string request;  // as operation 51 takes it
};
algoutils::Result<std::vector<Answer>> OpendbCreateTopics(const std::string& file,
                                                          const std::vector<TopicCreation>& topics);

// Called with the topic after every operation that changes a topic record's
// Isactive or deletes a topic record, once the store is closed again. By
// default it drops the topic's cached producer decision (cleartopicactive).
using TopicChangeHook = std::function<void(const std::string& topic)>;
void SetTopicChangeHook(TopicChangeHook hook);

}  // namespace zentodb
