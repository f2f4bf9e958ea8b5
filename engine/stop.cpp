#include "engine/stop.h"

#include "engine/bank.h"
#include "engine/knobs.h"

namespace orv {

namespace {

// Stutter clocks stopped at count 0 and every volume knob at rest.
void resetGatesAndKnobs(State& st) {
  for (int n = 1; n <= kChannels; ++n) {
    LoopChannel& ch = st.channel(n);
    ch.blinktime->stop();
    ch.blinktime->reset();
    ch.volume_mc->y = restY(st, n);
  }
}

// The switch-off of every channel as passes: stutter buttons, lights, the strip's hold.
void hideButtonsAndLights(State& st) {
  for (int n = 1; n <= kChannels; ++n) st.channel(n).blinker->visible = false;
  for (int n = 1; n <= kChannels; ++n) st.channel(n).blinkerstop->visible = false;
  for (int n = 1; n <= kChannels; ++n) {
    st.channel(n).g->visible = false;
    st.channel(n).gg->visible = false;
  }
  for (int n = 1; n <= kChannels; ++n) st.channel(n).starter = false;
}

void showSongStart(State& st) {
  st.control("stopgen").visible = false;
  st.control("songgen").visible = true;
}

// Last pass of both: every voice at volume 0, centre pan, every channel off.
void muteAll(State& st) {
  for (int n = 1; n <= kChannels; ++n) {
    LoopChannel& ch = st.channel(n);
    ch.myVolume = 0;
    ch.myTransform = SoundSetting{0.0, 0.0};
    applyChannelSetting(st, ch);
    ch.hup = true;
  }
}

}  // namespace

double restY(const State& st, int n) {
  return st.channel(n).volumegroove_mc->y;
}

void fl_MouseClicka(State& st, const Event& event) {
  st.control("vcontrol").visible = true;
  st.control("covers").visible = true;
  if (st.adis) st.ads.setBannerVisible(true);
  fl_MouseClicka2(st, event);
  st.restarter = true;
  resetGatesAndKnobs(st);
  st.studderControl->visible = false;
  st.studderHold->visible = false;
  hideButtonsAndLights(st);
  showSongStart(st);
  for (int n = 1; n <= kChannels; ++n) {
    Timer& hold = *st.channel(n).fl_CountDownTimerInstance;
    hold.stop();
    hold.reset();
  }
  st.fl_CountDownTimerInstance->stop();
  st.fl_CountDownTimerInstance->reset();
  muteAll(st);
}

void stoppa(State& st) {
  resetGatesAndKnobs(st);
  st.studderControl->visible = false;
  hideButtonsAndLights(st);
  showSongStart(st);
  // The clock keeps its count: a later start goes on counting towards its limit.
  st.fl_CountDownTimerInstance->stop();
  muteAll(st);
}

}  // namespace orv
