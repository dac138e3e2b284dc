#pragma once
// What the routes that query a window of joined streams ("/streamquery",
// "/streamcorr") share of their requests: the parameters they bind alike, the
// way a batch worker's call goes on after a binding error, and the stream
// reader of the request.
#include <cstdint>

#include "zento/analytics/windowread.h"
#include "zento/binder.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"

namespace zento::analytics {

// The stream reader of a request: its cluster address, TLS choice, "offset",
// "delay" and "maxrows".
// `failure` (when given; it must outlive the reader) says why nothing could
// be read, as StreamReadResult::failure does.
StreamReader RequestReader(const KafkaProduce& request, std::string* failure = nullptr);
// The same reader handing over each stream's envelope object as it is read;
// `unreachable` (when given; it must outlive the reader) is set when a read
// found the cluster not answering.
// `failure` (when given) says why nothing could be read.
StreamElementReader RequestElementReader(const KafkaProduce& request, bool* unreachable = nullptr,
                                         std::string* failure = nullptr);

// The defaults both routes share ("maxrows" and "delay" 100, "partition" -1,
// "topicid" -999).
KafkaProduce WindowRequestDefaults();
// Binds, in this order, "topicname" to "topicid" of the shared table.
ParamBinder& BindWindowRequest(ParamBinder& b, KafkaProduce& k);

// After the binding: true when the request goes on. A value that did not
// convert answers 400 with the ERROR line "<op> Error=..." and its log-stream
// record, unless the request carries "topicidbatch" (a batch worker's call),
// which then goes on with what was bound.
bool BoundOrBatch(Endpoint& ep, const ParamBinder& bound, KafkaProduce& k);

// False (answered) when a topic the request names breaks Kafka's rule: the
// topics read ("topicname", trimmed and read as a list when `list`, else the
// one main topic) and the output topic "preprocesstopic".
bool WindowTopicsNamed(Endpoint& ep, const KafkaProduce& k, bool list);

// The INFO line on the window a request rolls back.
void LogRollback(const Endpoint& ep, const KafkaProduce& k);

// The topic id of the request: "topicidbatch" (0 when it is not a whole
// number) when it is given, else "topicid".
int64_t RequestTopicId(const KafkaProduce& k);

}  // namespace zento::analytics
