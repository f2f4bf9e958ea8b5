// The thirty pads: a touch toggles the pad's channel; the first switch-on after start-up or
// stop-all resyncs every loop first.
#pragma once

#include "engine/state.h"

namespace orv {

// Touch-begin on happer<N>.
void fl_MouseClickHandler(State& st, int n, const Event& event);

}  // namespace orv
