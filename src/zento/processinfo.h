#pragma once
// What the process was started with, kept for "/areyoubusy".
#include <string>
#include <vector>

namespace zento {

struct ProcessInfo {
  std::string program_path;        // argv[0]
  std::vector<std::string> args;   // argv[1..]
};

ProcessInfo& MutableProcessInfo();
inline const ProcessInfo& processinfo() { return MutableProcessInfo(); }

// The last path element of the first argument when there are arguments, else
// of the program's own path.
std::string ProgramName(const ProcessInfo& info);

}  // namespace zento
