// The two routes of the service core: the busy status and the fallback.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "algoutils/settings.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/processinfo.h"

namespace zento {

// The one ProcessInfo of the process, built on the first call. The reference stays valid until
// exit, but nothing here locks writes made through it.
ProcessInfo& MutableProcessInfo() {
  static ProcessInfo info;
  return info;
}

std::string ProgramName(const ProcessInfo& info) {
  // The first argument wins over program_path when there is one: "/opt/bin/zento" gives "zento",
  // and a name without a slash is kept whole.
  const std::string& path = info.args.empty() ? info.program_path : info.args.front();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void CounterStore::areyoubusy(ResponseWriter& w, const Request&) {
  const auto& s = algoutils::settings();
  std::string folder;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) != nullptr) {
    folder = buf;
  } else {
    // A failed getcwd, such as a path longer than the buffer, puts its error text in the folder's
    // place, so the answer keeps its order of fields.
    folder = std::string("getwd: ") + std::strerror(errno);
  }
  std::string answer = "zento,";
  answer += BUSY.load() == 1 ? "yes" : "no";
  answer += "," + s.MAINHOST + "," + std::to_string(s.MAINPORT) + "," + s.MAINOS + "," + folder +
            "/" + ProgramName(processinfo());
  w.Write(answer);
}

void CounterStore::serveerror(ResponseWriter& w, const Request&) {
  setCors(w);
  w.Write("Dont understand what you want?\n");
}

}  // namespace zento
