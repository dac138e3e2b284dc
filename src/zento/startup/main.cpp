#include <string>
#include <vector>

#include "zento/startup/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zento::RunService(argv[0], args);
}
