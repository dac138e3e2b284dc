#pragma once
// List helpers of the training datasets: shuffling, logarithms and synthetic
// values, all drawing from the process-wide generator.
#include <cstdint>
#include <vector>

#include "algoutils/randomgen.h"

namespace algoutils {

// The process-wide generator. `ShuffleSlice` and `Randomnormals` re-seed it
// from the service clock (nanoseconds) on every call, so tests that fix the
// clock get fixed draws.
SharedRandom& ProcessRandom();

// Uniformly random order, in place; returns the list.
std::vector<int64_t>& ShuffleSlice(std::vector<int64_t>& values);

// Natural logarithms; results that are not finite are left out.
std::vector<double> Dolog(const std::vector<double>& values);

// Appends `count` values m + m * z * u (z standard normal, u = 0.25 * uniform
// [0, 1)) around the mean m; unchanged when the list is empty or its mean or
// standard deviation is not finite.
std::vector<double>& Randomnormals(std::vector<double>& values, int64_t count);

}  // namespace algoutils
