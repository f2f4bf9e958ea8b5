#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orv::sim {

void SimDevice::addDeactivateListener(const std::string& key, std::function<void()> handler) {
  listeners_.add(key, std::move(handler));
}

void SimDevice::removeDeactivateListener(const std::string& key) {
  listeners_.remove(key);
}

void SimDevice::exit(int code) {
  if (!exitCode) exitCode = code;
  loop_.halt();
}

void SimDevice::deactivate() {
  // Each listener is an event of its own; none runs once the app has exited.
  listeners_.dispatch([this](const std::function<void()>& handler) {
    if (!exitCode) loop_.deliver(loop_.nowMs(), handler);
  });
}

void SimAds::showPendingInterstitial() {
  if (!ready) return;
  ready = false;
  interstitialShown = true;
  ++interstitialShows;
}

void SimAds::showBanner(BannerSize, HAlign, VAlign) {
  ++bannerPutUps;
  bannerUp = true;
  bannerVisible = true;
}

void SimAds::addListener(AdEvent ev, const std::string& key, std::function<void()> h) {
  listeners_[static_cast<int>(ev)].add(key, std::move(h));
}

void SimAds::removeListener(AdEvent ev, const std::string& key) {
  listeners_[static_cast<int>(ev)].remove(key);
}

std::size_t SimAds::listenerCount(AdEvent ev) const {
  return listeners_[static_cast<int>(ev)].size();
}

void SimAds::fire(AdEvent ev) {
  listeners_[static_cast<int>(ev)].call();
}

SimPlatform::SimPlatform(SimAudioHooks audio, const SimOptions& options)
    : audio_(std::move(audio)),
      screen_(options.stageWidth, options.stageHeight),
      device_(loop_),
      ads_(options.adsSupported),
      platform_{*audio_.audio,
                screen_,
                loop_,
                device_,
                links_,
                ads_,
                audio_.recording != nullptr ? *audio_.recording : noRecording_,
                audio_.session != nullptr ? *audio_.session : noSession_},
      frameRate_(options.frameRate) {
  if (!audio_.audio) throw std::invalid_argument("SimPlatform needs an audio output");
  loop_.seed(options.seed);
  routeEvents(loop_, screen_.controls(), audio_.frameFor, audio_.publish);
}

double SimPlatform::nextFrameTime() const {
  return static_cast<double>(frames_) * 1000.0 / frameRate_;
}

void SimPlatform::runUntil(double timeMs) {
  while (!exited()) {
    const double frameAt = nextFrameTime();
    const double dueAt = loop_.nextDue();
    const double next = std::min(frameAt, dueAt);
    if (next > timeMs) break;
    if (audio_.renderUntil) audio_.renderUntil(next);
    if (dueAt <= frameAt) {
      loop_.advanceTo(dueAt);
    } else {
      loop_.advanceTo(frameAt);
      ++frames_;
      screen_.controls().frame(frameAt);
    }
  }
  if (exited()) return;
  if (audio_.renderUntil) audio_.renderUntil(timeMs);
  loop_.advanceTo(timeMs);
}

std::pair<double, double> SimPlatform::centre(const std::string& name) {
  Control& c = controls().find(name);
  return {c.stageX() + c.width / 2, c.stageY() + c.height / 2};
}

void SimPlatform::touch(const std::string& name) {
  auto [x, y] = centre(name);
  touchAt(x, y);
}
void SimPlatform::touchAt(double x, double y) {
  if (!exited()) controls().touchBegin(x, y, now());
}
void SimPlatform::click(const std::string& name) {
  auto [x, y] = centre(name);
  if (exited()) return;
  controls().pointerMove(x, y, now());
  controls().pointerDown(x, y, now());
  if (!exited()) controls().pointerUp(x, y, now());
}
void SimPlatform::press(const std::string& name) {
  auto [x, y] = centre(name);
  if (exited()) return;
  controls().pointerMove(x, y, now());
  if (!exited()) controls().pointerDown(x, y, now());
}
void SimPlatform::move(double x, double y) {
  if (!exited()) controls().pointerMove(x, y, now());
}
void SimPlatform::release() {
  if (!exited()) controls().pointerUp(controls().pointerX(), controls().pointerY(), now());
}
void SimPlatform::fingerDown(int finger, const std::string& name) {
  auto [x, y] = centre(name);
  fingerDownAt(finger, x, y);
}
void SimPlatform::fingerDownAt(int finger, double x, double y) {
  if (!exited()) controls().fingerDown(FingerId{0, finger}, x, y, now());
}
void SimPlatform::fingerMove(int finger, double x, double y) {
  if (!exited()) controls().fingerMove(FingerId{0, finger}, x, y, now());
}
void SimPlatform::fingerUp(int finger) {
  const int p = controls().pointerOf(FingerId{0, finger});
  if (p < 0 || exited()) return;
  controls().fingerUp(FingerId{0, finger}, controls().pointerX(p), controls().pointerY(p), now());
}
void SimPlatform::tap(const std::string& name) {
  // A finger number no test holds down.
  constexpr int kTapFinger = 1000;
  fingerDown(kTapFinger, name);
  fingerUp(kTapFinger);
}
void SimPlatform::over(const std::string& name) {
  Control& c = controls().find(name);
  if (!exited()) controls().over(c, now());
}
void SimPlatform::out(const std::string& name) {
  Control& c = controls().find(name);
  if (!exited()) controls().out(c, now());
}
void SimPlatform::keyDown(int keyCode, int charCode) {
  if (!exited()) controls().keyDown(keyCode, charCode, now());
}
void SimPlatform::keyUp(int keyCode, int charCode) {
  if (!exited()) controls().keyUp(keyCode, charCode, now());
}
void SimPlatform::key(int keyCode, int charCode) {
  keyDown(keyCode, charCode);
  keyUp(keyCode, charCode);
}
void SimPlatform::type(const std::string& text) {
  Control* tf = controls().tryFind("tf");
  if (!tf) throw std::runtime_error("no text field tf to type into");
  if (!exited()) controls().textInput(*tf, text, now());
}
void SimPlatform::select(const std::string& name) {
  Control& c = controls().find(name);
  controls().select(c);
}
void SimPlatform::deactivate() {
  if (!exited()) device_.deactivate();
}
void SimPlatform::adDismiss() {
  if (!exited()) loop_.deliver(now(), [this] { ads_.fire(AdEvent::ScreenDismissed); });
}
void SimPlatform::adFail() {
  if (!exited()) loop_.deliver(now(), [this] { ads_.fire(AdEvent::FailedToReceiveAd); });
}

}  // namespace orv::sim
