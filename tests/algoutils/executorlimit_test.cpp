// The bounded executor when no thread can be started, under an address-space
// limit. Only the plain build makes this binary: a sanitizer's shadow memory
// and its own thread stacks lie outside any limit a test could set.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "algoutils/executor.h"

namespace {
using namespace algoutils;
using namespace std::chrono_literals;

size_t AddressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Under an address-space limit no thread can be started: the executor
// refuses, Submit runs the task on the caller, and the process lives on.
TEST(ExecutorDeathTest, NoThreadsNeverEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct rlimit rl {};
        rl.rlim_cur = rl.rlim_max = AddressSpaceBytes() + (2 << 20);
        ::setrlimit(RLIMIT_AS, &rl);
        Executor ex(ExecutorOptions{"test", 2, 4, 8, 10s});
        bool refused = !ex.TrySubmit([] {});
        bool ran = false;
        ex.Submit([&] { ran = true; });
        std::exit(refused && ran && ex.counts().workers == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
