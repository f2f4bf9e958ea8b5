// The session kept as it is played: its state handed to the journal every frame; `restore`,
// offered at start when an earlier session was kept, brings that session's last state back;
// `keeplast` (SAVE 2:00) saves the last two minutes as heard.
#pragma once

#include "engine/state.h"

namespace orv {

// At the end of start-up: `restore` and its `restorex` shown when the session before this
// one had something playing, hidden otherwise; `keeplast` only where sessions are kept.
void offerRestore(State& st);

// Click on `restore`: every channel that was on comes in at its knobs through the pad's
// switch-on (a channel a key had brought in at volume 1, as a key does), at the position the
// loops are at now, with no resync; the mix size, the key recording and the pack come back too.
void restoreClick(State& st, const Event& e);
// Click on `restorex`: the offer goes.
void restoreDismiss(State& st, const Event& e);

// Click on `keeplast`: saves the last two minutes, ending on this handler's sample.
void keeplastClick(State& st, const Event& e);

// Each frame: the state to the journal; the offer goes once anything plays; the note line
// says where a save went or why the session is not being kept.
void sessionFrame(State& st, double nowMs);

}  // namespace orv
