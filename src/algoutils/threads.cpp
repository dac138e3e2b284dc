/*
 * Starts threads whose failures stay contained: StartDetached builds on TryStartThread, and the
 * thread made there runs its body through RunCatchingAll.
 */
#include "algoutils/threads.h"

#include <exception>
#include <string>

#include "algoutils/logline.h"

namespace algoutils {

bool RunCatchingAll(const std::function<void()>& body, std::string_view what) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    log::ErrorNoThrow({what, " failed: ", e.what()});
  } catch (...) {
    log::ErrorNoThrow({what, " failed: an exception that is not a standard one"});
  }
  return false;
}

Result<std::thread> TryStartThread(std::function<void()> body, std::string_view what) {
  try {
    // The thread gets its own copy of the name, because the text behind `what` may be gone before
    // the body ends.
    return std::thread([body = std::move(body), name = std::string(what)] {
      (void)RunCatchingAll(body, name);
    });
  } catch (const std::exception& e) {
    return Error{std::make_error_code(std::errc::resource_unavailable_try_again),
                 std::string("cannot start a thread: ") + e.what()};
  }
}

bool StartDetached(std::function<void()> body, std::string_view what) {
  auto t = TryStartThread(std::move(body), what);
  if (!t.ok()) {
    log::Error(std::string(what) + " " + t.error().text);
    return false;
  }
  // Destroying a std::thread that is still joinable calls std::terminate, so it has to be detached
  // before `t` goes out of scope.
  t->detach();
  return true;
}

}  // namespace algoutils
