#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algoutils/logline.h"
#include "algoutils/mallocarenas.h"
#include "zento/startup/startup.h"

int main(int argc, char** argv) {
  algoutils::LimitMallocArenas();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = zento::RunService(argv[0], args);
  algoutils::log::Flush();
  std::fflush(nullptr);
  // Background loops and handlers cut off at shutdown may still run: end
  // without destroying what they use.
  std::_Exit(status);
}
