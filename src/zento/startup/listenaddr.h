#pragma once
// Choosing the listen host and port from the command line, ZENTO_IP/ZENTO_PORT,
// KUBERNETES and the free-port finder.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zento {

// The first free port of "a:b" (inclusive), or the single port given; -1 when
// none is free. Free means a listener on every interface can be opened.
int isportfree(std::string_view ports);

// A free port from the system (on loopback) and the machine's last IPv4
// address; port 0 and an ERROR line when no port can be had.
std::pair<std::string, int> GetFreePort();

// ("prog", IP, PORT) from ZENTO_IP and ZENTO_PORT, "*" for the missing half;
// nothing when both are empty. The process environment is asked first.
std::optional<std::array<std::string, 3>> checkenvipport();

struct ListenInputs {
  std::string host;       // from the command line ("" when not given)
  int port = 8000;        // from the command line, else 8000
  bool port_arg = false;  // whether the command line had a port argument
  std::string port_text;  // that argument as written
  std::string kubernetes;
  std::optional<std::array<std::string, 3>> env;  // checkenvipport()
};

struct ListenChoice {
  std::string host;
  int port = 0;
  // The port or range asked for (command line or ZENTO_PORT) when it gave
  // the port -1: none of it is free, or it is not a port at all.
  std::string asked;
};

// Why the server cannot listen on the port -1 of a choice: the port asked for
// is taken, every port of the range is, or the text is not a port.
std::string ListenRefusal(const std::string& host, std::string_view asked);

// The choice rules; the finders are passed in so tests can fix their answers.
ListenChoice ChooseListenAddress(
    const ListenInputs& in,
    const std::function<std::pair<std::string, int>()>& free_port = GetFreePort,
    const std::function<int(std::string_view)>& port_free = isportfree);

}  // namespace zento
