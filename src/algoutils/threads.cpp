#include "algoutils/threads.h"

#include <exception>
#include <string>

#include "algoutils/logline.h"

namespace algoutils {

Result<std::thread> TryStartThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::exception& e) {
    return Error{std::make_error_code(std::errc::resource_unavailable_try_again),
                 std::string("cannot start a thread: ") + e.what()};
  }
}

bool StartDetached(std::function<void()> body, std::string_view what) {
  auto t = TryStartThread(std::move(body));
  if (!t.ok()) {
    log::Error(std::string(what) + " " + t.error().text);
    return false;
  }
  t->detach();
  return true;
}

}  // namespace algoutils
