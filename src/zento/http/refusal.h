#pragma once
// Inside the HTTP front: a connection there is no room for.
#include <boost/asio/ip/tcp.hpp>

#include "zento/http/frontcore.h"

namespace zento::http::detail {

// Answers 503 at once without reading the request (no room for another
// connection) and closes; HTTPS connections are closed without an answer.
void RefuseConnection(FrontCore& core, boost::asio::ip::tcp::socket socket, bool tls);

}  // namespace zento::http::detail
