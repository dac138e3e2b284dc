#pragma once
// The median wall time of a few runs, in milliseconds; the median keeps one
// slow run on a shared machine from deciding the figure. `fn` gets the run's
// number.
#include <algorithm>
#include <chrono>
#include <vector>

template <class Fn>
double MedianMs(int runs, Fn fn) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    fn(r);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}
