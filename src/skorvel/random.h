#pragma once
// The scorer's generator: one for the whole process, seeded once from the
// time, drawn under its lock. Each permutation test takes one seed from it
// and shuffles with a generator of its own, so long tests hold no lock.
#include "algoutils/randomgen.h"

namespace skorvel {

algoutils::SharedRandom& ScorerRandom();

}  // namespace skorvel
