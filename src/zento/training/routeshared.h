#pragma once
// What the training routes share: their route-table entries and the log
// e-mail of a refused binding.
#include <cstdint>
#include <string>
#include <string_view>

#include "zento/http/request.h"
#include "zento/routetable.h"

namespace zento::training {

// The route's entry, looked up at run time (the compile-time lookup does not
// build in the sanitizer build).
const RouteInfo& TrainingRoute(std::string_view path);

// Mails the log-stream record of `line` when LOGSTREAMTOPIC is set and the
// request's "zentotoken" has a role; without a role anyone could have the
// service send administrator mails.
void MailBindingFailure(const http::FormValues& form, const std::string& line);

// "topicid<N>_<name>" for every comma piece of `names`, blanks kept, joined
// by ",": the sub-stream names of topic id N.
std::string PrefixedNames(int64_t topicid, std::string_view names);

}  // namespace zento::training
