#include "mixer/stutter.h"

#include <string>

#include "engine/knobs.h"
#include "engine/slider_geometry.h"
#include "engine/stop.h"
#include "mixer/strip.h"

namespace orv {

namespace {

// A row-1 knob at most 0.1 below the top still counts as at the top; in row 2 only the top
// itself does.
double gateThreshold(const State& st, int n) {
  return n <= 15 ? 11.2 : restY(st, n);
}

// Where a tick sends a knob that stands at the top; in row 2 as far below its groove's top as
// on an 800-unit stage, wherever the taller stage puts the groove.
double lowY(const State& st, int n) {
  if (n == 2) return 42;
  return n <= 15 ? 49 : 780.1 + (restY(st, n) - kRow2RestY);
}

}  // namespace

bool stutterOnClick(int n) {
  return n == 1 || (n >= 3 && n <= 15);
}

void studclick(State& st, const Event& /*event*/) {
  st.studderHold->visible = !st.studderHold->visible;
}

void blinkme(State& st, int n, const Event& /*event*/) {
  LoopChannel& ch = st.channel(n);
  ch.blinker->visible = false;
  ch.blinkerstop->visible = true;
  ch.blinktime->start();
  // One key per channel: a second press never attaches the step twice.
  ch.blinktime->addTickListener("blinkvolume" + std::to_string(n),
                                [&st, n] { blinkvolume(st, n); });
}

void blinkmestop(State& st, int n, const Event& /*event*/) {
  LoopChannel& ch = st.channel(n);
  ch.blinker->visible = true;
  ch.blinkerstop->visible = false;
  ch.blinktime->stop();
  ch.blinktime->reset();
  ch.volume_mc->y = restY(st, n);
}

void blinkvolume(State& st, int n) {
  LoopChannel& ch = st.channel(n);
  if (!ch.starter) return;
  const double y = ch.volume_mc->y;
  if (y > gateThreshold(st, n)) {
    // The knob has just moved: the voice hears it now rather than at the next frame.
    ch.volume_mc->y = restY(st, n);
    applyChannelSetting(st, ch);
    return;
  }
  if (y < lowY(st, n)) {
    ch.volume_mc->y = lowY(st, n);
    applyChannelSetting(st, ch);
  }
}

}  // namespace orv
