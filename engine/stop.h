// Stop-all and clear: both bring the mixer back to silence; only stop-all resyncs and arms
// the restart from the top.
#pragma once

#include "engine/state.h"

namespace orv {

// Touch-begin on stopper and stopgen.
void fl_MouseClicka(State& st, const Event& event);
// The first step of the random mix.
void stoppa(State& st);

// Rest position of a channel's volume knob: the top of its groove (11.1 in row 1, 742.1 in row
// 2 on an 800-unit stage, lower on a taller one).
double restY(const State& st, int n);

}  // namespace orv
