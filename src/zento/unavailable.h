#pragma once
// Routes whose subsystem is not part of this build answer, after the token
// check their route asks for, that they are not available yet.
#include "zento/http/request.h"
#include "zento/http/response.h"

namespace zento {

void ServeUnavailable(std::string_view path, http::ResponseWriter& w, const http::Request& r);

}  // namespace zento
