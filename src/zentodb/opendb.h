#pragma once
// Opendb: the one entry to the registry store. Each call opens and locks the
// store file, runs one registry operation (chosen by its number) on the named
// bucket, closes the file, and answers.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace zentodb {

inline constexpr const char* kStoreFile = "zento.db";

struct Answer {
  // Set only by operations 51, 52 (an existing producer id) and 511 (the
  // producer id, or "Producerid not found. You can create a topic.").
  std::optional<std::string> error;
  std::string reply;
};

// The store could not be opened (or is not a store), a transaction failed, or
// a write was refused (an empty bucket name, one past the key limit): the
// Result carries the error text. Anything else, an unknown operation number
// included, is an Answer.
algoutils::Result<Answer> Opendb(const std::string& file, const std::string& bkname, int operation,
                                 std::string_view request);

// Called with the topic after every operation that changes a topic record's
// Isactive or deletes a topic record, once the store is closed again. By
// default it drops the topic's cached producer decision (cleartopicactive).
using TopicChangeHook = std::function<void(const std::string& topic)>;
void SetTopicChangeHook(TopicChangeHook hook);

}  // namespace zentodb
