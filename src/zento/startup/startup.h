#pragma once
// The process entry: start-up in its fixed order, then serving until SIGTERM
// or SIGINT (or a server that cannot listen). Returns the exit status.
#include <string>
#include <vector>

#include "algoutils/settings.h"

namespace zento {

int RunService(const std::string& program_path, const std::vector<std::string>& args);

// Reads the credential, TLS-file and MySQL settings into `s`, passing the
// secret ones through the vault; refreshes "zento.env.bak" when a line was
// masked.
void getcreds(algoutils::Settings& s);

// Prints the help screen.
void dohelpfile();

}  // namespace zento
