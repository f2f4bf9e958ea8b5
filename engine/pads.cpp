#include "engine/pads.h"

#include "engine/bank.h"

namespace orv {

namespace {

// Where channel 1's pad leaves its volume knob on switch-off.
constexpr double kChannel1OffY = 32;

// Between the stutter buttons and the lights of a pad's switch-off: the gate pauses (its count
// and listener stay), and channel 1's knob goes to its switch-off position.
void pauseGate(State& st, int n) {
  LoopChannel& ch = st.channel(n);
  ch.blinktime->stop();
  if (n == 1) ch.volume_mc->y = kChannel1OffY;
}

}  // namespace

void fl_MouseClickHandler(State& st, int n, const Event& event) {
  st.studderControl->visible = true;
  if (st.channel(n).hup) {
    if (st.restarter) {
      // Resync while the touched channel is still off, so its new voice starts muted too.
      fl_MouseClicka2(st, event);
      st.restarter = false;
    }
    switchChannelOn(st, n);
    return;
  }
  switchChannelOff(st, n, pauseGate);
}

}  // namespace orv
