// The key recorder on key-up and its replay with the recorded gaps.
#pragma once

#include "engine/state.h"

namespace orv {

void addEventListeners(State& st);
void fl_KeyboardDownHandlerq(State& st, const Event& event);
// Touch-begin on playarray: the play action.
void fl_MouseClickHandler(State& st, const Event& event);
void playNote(State& st, int index);
// Touch-begin on reset.
void fl_MouseClickHandlery(State& st, const Event& event);

}  // namespace orv
