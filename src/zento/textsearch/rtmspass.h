#pragma once
// One RTMS scoring pass over windows that the handler has already read: the
// entities, the search units, the window files, the scores and the score
// messages. The handler binds, checks the token, decodes the search terms,
// checks the names, sums the newest offsets, reads the windows and then
// calls runrtms once; everything after the reads happens here, under the
// lock of the RTMS folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algoutils/logstream.h"
#include "zento/textsearch/rtmsfiles.h"
#include "zento/textsearch/rtmsmessage.h"
#include "zento/textsearch/rtmsoffsets.h"
#include "zento/textsearch/rtmsrecords.h"
#include "zento/textsearch/rtmsterms.h"

namespace zento::textsearch {

struct RtmsSettings {
  RtmsPaths paths;
  std::string docurl = "README.md#rtms-scoring";  // RTMSDOCURL
  int64_t maxunits = 10000;                       // RTMSMAXUNITS
  size_t workers = 1;                             // threads of each fan-out
};
// RTMSROOT, RTMSSETTINGSDIR, RTMSREPOHOST, RTMSDOCURL and RTMSMAXUNITS from the
// configuration, GITUSERNAME from the process environment.
RtmsSettings LoadRtmsSettings();

// Everything the handler gathered for one call.
struct RtmsCall {
  std::string cluster;
  std::string rtmsstream;          // the parameter as given (shown in the messages)
  std::vector<StreamRead> reads;   // one per RTMS stream
  std::string entitytopic;         // "topicname"; empty: no entities
  std::string entityenvelope;      // the entity topics' stream envelope
  SearchTerms terms;
  int64_t rememberpastwindows = 0;
  int64_t patternwindowthreshold = 0;
  std::string rtmsmaxwindows;      // the parameter as given
  std::string preprocesstopic;
  ScoreThreshold rtms, attack, pattern;
  int64_t offsetsum = 0;           // newest offsets of the RTMS streams, summed
  int64_t lastoffset = 0;          // MAINLASTOFFSET
  int64_t lastpartition = 0;       // MAINLASTPARTITION
  std::string datestamp;           // RtmsDateStamp of the call
  std::string foldername;          // rtmsfoldername
};

struct RtmsOutcome {
  std::string error;               // not empty: answer {"ERROR":error}
  std::vector<Published> messages; // everything sent, copies included
  size_t units = 0;
  size_t rows = 0;
  // The searches were scored and the set's offset sum recorded; the handler
  // then sets MAINPREVIOUSOFFSETCOUNT to MAINLASTOFFSETCOUNT when they differ.
  bool scored = false;
  bool new_data = false;
  bool folder_cleared = false;
};

// `send` produces one message (the shared producer the request's enabletls
// chooses); `sums` is RtmsOffsetSums() outside tests.
RtmsOutcome runrtms(const RtmsCall& call, const RtmsSettings& settings,
                    const algoutils::MessageSender& send, OffsetSums& sums);

}  // namespace zento::textsearch
