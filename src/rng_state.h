// Saving and restoring R's random-number state within an entry point's
// random-number scope, so that a multi-threaded call that has drawn ahead
// can leave R's stream where a single-threaded call would have left it.
// Main thread only.
#ifndef VELBRINOX_RNG_STATE_H
#define VELBRINOX_RNG_STATE_H

#include "velbrinox_types.h"
#include <vector>

// The current generator state (R's .Random.seed after writing it back).
std::vector<int> rng_save();

// Makes `state` (from rng_save()) the current generator state.
void rng_restore(const std::vector<int>& state);

#endif
