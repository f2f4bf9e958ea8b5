// The intro, the interstitial and banner advertising, and the exit on deactivation.
#pragma once

#include "engine/state.h"

namespace orv {

// Start-up, first thing: flags cleared; where the service is supported, initialise it, ask
// for an interstitial and start fl_TimerInstanceintro2; where it is not, hide intro and
// resync 4500 ms after launch as the supported path does.
void startAdvertising(State& st);
// Start-up, near the end: create and start fl_TimerInstanceintro3.
void startIntroTimer3(State& st);

void fl_TimerHandlerintro2(State& st);
void fl_TimerHandlerintro4(State& st);
void fl_TimerHandlerintro3(State& st);
void onScreenDismissed(State& st);
void onFailedReceiveAd2(State& st);
void onFailedReceiveAd(State& st);
void fl_Deactivate(State& st);
// Touch-begin on vcontrol.
void showVolume(State& st, const Event& event);

}  // namespace orv
