// The loop channel bank: starting all thirty voices together, the resync that restarts them
// together, and the two shared switch sequences.
#pragma once

#include "engine/state.h"

namespace orv {

// Makes s30..s1 with volume-0 settings, then starts fl_SC1..fl_SC30 from offset 0 with 9999
// plays, each given its setting. Runs once, inside the start-up sequence.
void startBank(State& st);

// The resync: stops all thirty voices, starts all thirty again from offset 0, and mutes every
// channel whose hup is true. Nothing else changes.
void fl_MouseClicka2(State& st, const Event& event);

// The nine-step switch sequences (lights, stutter buttons, starter, volume 1 or 0, hup).
void switchChannelOn(State& st, int n);
void switchChannelOff(State& st, int n);
// switchChannelOff with `afterButtons` run between hiding the stutter buttons and hiding the
// on-lights: the pad's stutter pause goes there. Null runs the plain sequence.
void switchChannelOff(State& st, int n, void (*afterButtons)(State&, int));

}  // namespace orv
