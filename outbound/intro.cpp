#include "outbound/intro.h"

#include "engine/bank.h"

namespace orv {

namespace {

// Where the intro sequence's resync falls: the 4000 ms timer plus the 500 ms one.
constexpr double kIntroGoneMs = 4000 + 500;

using FailureHandler = void (*)(State&);

// Puts up the banner: unit set, a smart banner centred at the top, hidden at once when the
// user has already opened the mixer, and this path's failure handler attached (once).
void bannerPutUp(State& st, const char* failureKey, FailureHandler onFailure) {
  st.ads.setBannerUnit(st.settings.bannerUnitId);
  st.ads.showBanner(BannerSize::Smart, HAlign::Center, VAlign::Top);
  if (st.adis3) st.ads.setBannerVisible(false);
  st.ads.addListener(AdEvent::FailedToReceiveAd, failureKey, [&st, onFailure] { onFailure(st); });
}

Event eventNow(State& st) {
  Event e;
  e.timeMs = st.time.nowMs();
  return e;
}

}  // namespace

void startAdvertising(State& st) {
  st.adis = false;
  st.adis2 = false;
  st.adis3 = false;
  if (st.ads.isSupported()) {
    st.ads.initialise(st.settings.interstitialUnitId);
    st.ads.loadInterstitial(st.settings.interstitialUnitId, false);
    st.fl_TimerInstanceintro2 = &st.time.createTimer("fl_TimerInstanceintro2", 4000, 1);
    st.fl_TimerInstanceintro2->addTickListener("fl_TimerHandlerintro2",
                                               [&st] { fl_TimerHandlerintro2(st); });
    st.fl_TimerInstanceintro2->start();
    return;
  }
  // Without the service nothing else would ever lift the intro: lift it and resync at the
  // moment the supported path does, so the app looks and sounds the same either way.
  st.time.callLater(kIntroGoneMs, [&st] { fl_TimerHandlerintro4(st); });
}

void startIntroTimer3(State& st) {
  st.fl_TimerInstanceintro3 = &st.time.createTimer("fl_TimerInstanceintro3", 12000, 1);
  st.fl_TimerInstanceintro3->addTickListener("fl_TimerHandlerintro3",
                                             [&st] { fl_TimerHandlerintro3(st); });
  st.fl_TimerInstanceintro3->start();
}

void fl_TimerHandlerintro2(State& st) {
  if (st.ads.isInterstitialReady()) {
    st.ads.showPendingInterstitial();
    st.ads.addListener(AdEvent::ScreenDismissed, "onScreenDismissed",
                       [&st] { onScreenDismissed(st); });
  }
  // The 500 ms timer is made once and started from zero; this handler runs once per launch.
  if (!st.fl_TimerInstanceintro4) {
    st.fl_TimerInstanceintro4 = &st.time.createTimer("fl_TimerInstanceintro4", 500, 1);
    st.fl_TimerInstanceintro4->addTickListener("fl_TimerHandlerintro4",
                                               [&st] { fl_TimerHandlerintro4(st); });
  }
  st.fl_TimerInstanceintro4->reset();
  st.fl_TimerInstanceintro4->start();
}

void fl_TimerHandlerintro4(State& st) {
  st.control("intro").visible = false;
  fl_MouseClicka2(st, eventNow(st));
}

void fl_TimerHandlerintro3(State& st) {
  // Without the service there is no banner: the logo header stays up and adis stays false,
  // so stop-all never asks for a banner either.
  if (st.ads.isSupported() && !st.adis2) {
    st.control("logohead").visible = false;
    st.adis = true;
    bannerPutUp(st, "onFailedReceiveAd", onFailedReceiveAd);
  }
  st.device.addDeactivateListener("fl_Deactivate", [&st] { fl_Deactivate(st); });
}

void onScreenDismissed(State& st) {
  st.adis = true;
  st.adis2 = true;
  st.control("logohead").visible = false;
  bannerPutUp(st, "onFailedReceiveAd2", onFailedReceiveAd2);
}

void onFailedReceiveAd2(State& st) {
  st.adis = false;
  st.adis2 = false;
}

void onFailedReceiveAd(State& st) {
  st.adis = false;
  st.control("logohead").visible = true;
  st.control("covers").visible = true;
}

void fl_Deactivate(State& st) {
  st.device.exit(0);
}

void showVolume(State& st, const Event& /*event*/) {
  st.adis3 = true;
  st.control("logohead").visible = false;
  st.control("vcontrol").visible = false;
  st.control("covers").visible = false;
  if (st.adis) st.ads.setBannerVisible(false);
}

}  // namespace orv
