#pragma once
// The command line: nothing, "help", "maketokens", or a listen host and port;
// in HTTPS mode also -addr, -certfile and -keyfile.
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace zento {

struct CommandLine {
  enum class Mode { kRun, kHelp, kMakeTokens };
  Mode mode = Mode::kRun;
  std::string host;       // "" when not given
  int port = 8000;
  bool port_arg = false;  // a second argument was given
  std::string port_text;
};

// args excludes the program name.
CommandLine ReadCommandLine(const std::vector<std::string>& args);

struct HttpsOptions {
  std::string addr;
  std::string certfile;
  std::string keyfile;
};

// Parses the HTTPS options up to the first argument that is not an option.
// An unknown option is an error whose text is the usage message.
algoutils::Result<HttpsOptions> ParseHttpsOptions(const std::vector<std::string>& args,
                                                  HttpsOptions defaults);

}  // namespace zento
