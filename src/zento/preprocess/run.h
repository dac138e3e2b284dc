#pragma once
// What "/preprocessproducetotopicstream" does once its request is bound and
// checked: the lists of the request, their count checks, and the reads and
// passes by topic id (-999: the listed topics whole; -1: every topic id found
// in the main topic; N: the sub-streams of topic id N). The stream reader
// and the senders come in as functions, so this runs without Kafka in tests.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zento/preprocess/pass.h"

namespace zento::preprocess {

// The lists a preprocessing request makes of its parameters.
struct PreprocessLists {
  std::vector<std::string> topics;      // "topicname" trimmed, cut at ","
  std::vector<std::string> streams;     // "streamstojoin" trimmed, cut at ","
  std::vector<std::string> keywords;    // "preprocesslogic" cut at ","
  std::vector<std::string> conditions;  // "preprocessconditions" cut at ":"; none when empty
};
PreprocessLists MakeLists(const std::string& topicname, const std::string& streamstojoin,
                          const std::string& preprocesslogic,
                          const std::string& preprocessconditions);

// The text of the ERROR line (after the operation name) when the conditions
// or keywords do not match the `expected` number of streams, or no keyword
// is given; nothing when the request may go on.
std::optional<std::string> CheckCounts(const PreprocessLists& lists, size_t expected,
                                       const std::string& topicname,
                                       const std::string& preprocesslogic,
                                       const std::string& preprocessconditions);

// The text of the ERROR line when no keyword selects a statistic of the
// kernel (the array-layout one with `array`): such a request can never
// publish anything. A list that names one keeps its other keywords, which
// publish nothing.
std::optional<std::string> CheckKeywords(const PreprocessLists& lists, const std::string& preprocesslogic,
                                         bool array);

// One call of the stream reader; the request's offset, cluster, TLS choice,
// delay, window size and keywords are bound into the reader.
struct WindowRead {
  std::vector<std::string> topics;
  int formattype = 4;
  int64_t topicid = -999;
  std::vector<std::string> streams;
  // When set, each object also goes to it, with the reader task that read
  // it, as that read ends (a reader may leave it unused).
  std::function<void(size_t task, const std::string& element)> each;
};
// The objects of the stream envelope, one text each, in its order (none when
// nothing was read), so that they are parsed apart.
struct WindowObjects {
  WindowObjects(std::vector<std::string> texts = {}) : elements(std::move(texts)) {}
  std::vector<std::string> elements;
  std::vector<size_t> tasks;  // the task of each object when `each` saw them
  std::string failure;        // why nothing could be read; "" when the read ran
};
using WindowReader = std::function<WindowObjects(const WindowRead&)>;

struct StreamPreprocessing {
  PassRequest pass;  // its streams and topic id are set per pass
  PreprocessLists lists;
  int64_t topicid = -999;
  std::string kubernetes;  // "1": read and run in the ways of a cluster deployment
};

// Reads and runs the passes. Work that the request does not wait for runs in
// background tasks that own copies of everything they use. Returns once the
// request may end: with why the window could not be read, or "" (also when
// a cluster deployment reads in the background).
std::string RunStreamPreprocessing(const StreamPreprocessing& run, const WindowReader& read,
                                   const PassSenders& senders);

// The batch: the pass of one topic id over the streams of the request, with
// the identifier at the id's position in "identifier" (cut at "|"; "" past
// its end). A topic id item that is not a whole number is topic id 0.
PassRequest BatchPass(const StreamPreprocessing& run, std::string_view topicid, size_t position,
                      const std::string& identifiers);

}  // namespace zento::preprocess
