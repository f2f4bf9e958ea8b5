// The performance key map on key-down of the whole screen, and the key-map overlay toggle.
#pragma once

#include "engine/state.h"

namespace orv {

void fl_KeyboardDownHandler(State& st, const Event& event);
void fl_MouseClickHandlerbop(State& st, const Event& event);
// The keyboard's volume-only toggle of channel N.
void keyToggleChannel(State& st, int n);
// Silences every channel by volume and hup only.
void muteAllChannels(State& st);
// Starts the bd one-shot once; its voice goes into myne.
void playBd(State& st);

}  // namespace orv
