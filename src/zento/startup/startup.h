#pragma once
// The process entry: start-up in its fixed order, then serving until the
// server fails. Returns the exit status.
#include <string>
#include <vector>

namespace zento {

int RunService(const std::string& program_path, const std::vector<std::string>& args);

// Reads the credential, TLS-file and MySQL settings, passing the secret ones
// through the vault; refreshes "zento.env.bak" when a line was masked.
void getcreds();

// Prints the help screen.
void dohelpfile();

}  // namespace zento
