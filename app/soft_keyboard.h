// The hidden text field that raises the soft keyboard on a device without keys.
#pragma once

#include "engine/state.h"

namespace orv {

// Mouse-down on show: swaps the buttons and raises the soft keyboard for tf.
void showKeyboard(State& st, const Event& event);
// Mouse-down on hide: swaps the buttons back and clears the keyboard focus.
void hideKeyboard(State& st, const Event& event);
// Every change of tf's text: the field never keeps any text.
void onTFChange(State& st, const Event& event);

}  // namespace orv
