// The stutter gate: a per-channel timer that flips the volume knob between its top and a low
// position at every tick, applying the volume at once.
#pragma once

#include "engine/state.h"

namespace orv {

// Touch-begin on studderControl: shows or hides the stutter panel.
void studclick(State& st, const Event& event);
// blinker<N>: starts the gate.
void blinkme(State& st, int n, const Event& event);
// blinkerstop<N>: stops and resets the gate, knob back to rest.
void blinkmestop(State& st, int n, const Event& event);
// Each tick of blinktime<N>.
void blinkvolume(State& st, int n);

// Whether channel N's stutter buttons act on click (true) or touch-begin (false).
bool stutterOnClick(int n);

}  // namespace orv
