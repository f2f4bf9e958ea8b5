// The song generator: a seed channel, then a random channel every 3750 ms, each held for
// 40626 ms.
#pragma once

#include "engine/state.h"

namespace orv {

// Second handler of touch-begin on songgen (after the resync).
void gensong(State& st, const Event& event);
// Each tick of the clock fl_CountDownTimerInstance.
void fl_CountDownTimerHandler(State& st);
// End of channel N's hold.
void fl_CountDownTimerHandler(State& st, int n);

}  // namespace orv
