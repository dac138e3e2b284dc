#pragma once
// Newest-offset sums of the consume route, shared with RTMS scoring: the sum
// of the latest "/consumefromtopic" call and the one before it that differed.
#include <atomic>
#include <cstdint>

namespace zento {

inline std::atomic<int64_t> MAINLASTOFFSETCOUNT{0};
inline std::atomic<int64_t> MAINPREVIOUSOFFSETCOUNT{0};

}  // namespace zento
