#pragma once
// Inside the HTTP front: one client connection from accept to close.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "zento/http/frontcore.h"

namespace zento::http::detail {

// Registers a connection for the accepted socket (from `peer`) and starts
// serving it on the socket's own I/O thread (number `io_thread`); with `tls`
// it speaks HTTPS.
void OpenConnection(FrontCore& core, size_t io_thread, boost::asio::ip::tcp::socket socket,
                    const boost::asio::ip::tcp::endpoint& peer, boost::asio::ssl::context* tls);

}  // namespace zento::http::detail
