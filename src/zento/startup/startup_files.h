#pragma once
// The files start-up keeps in the working folder.
#include <string>

namespace zento {

// Backs up a non-empty "zento.env" to "zento.env.bak" (mode 0600: it may hold
// credentials), or restores an empty one from the backup.
void copyzentoenv();

// Creates FULLPATHTOTRAININGDATA, PATHTOALGOS and PATHTOALGOS/deploy (0755),
// named by the process environment only.
void testdocker();

// Writes "zento.txt": host, comma, port (replaced whole, mode 0644).
void writeoutport(const std::string& ip, int port);

}  // namespace zento
