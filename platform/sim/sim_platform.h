// The simulated platform: a virtual clock stepped by the caller that runs due timers, delayed
// calls and the frame callback (60 per virtual second) in time order, scripted input through
// the real control tree, recorded links, a scripted advertising service and a device whose
// exit is recorded. Audio goes to whatever Audio the caller supplies (the offline renderer).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/listeners.h"
#include "platform/platform.h"

namespace orv::sim {

class SimScreen final : public Screen {
 public:
  SimScreen(double w, double h) : tree_(w, h) {}
  ControlTree& controls() override { return tree_; }
  void setTouchPointsMode() override { touchPoints = true; }
  void raiseSoftKeyboard(Control& field) override {
    focus = &field;
    softKeyboardUp = true;
  }
  void clearFocus() override {
    focus = nullptr;
    softKeyboardUp = false;
  }

  bool touchPoints = false;
  bool softKeyboardUp = false;
  Control* focus = nullptr;

 private:
  ControlTree tree_;
};

class SimDevice final : public Device {
 public:
  explicit SimDevice(EventLoop& loop) : loop_(loop) {}
  void keepAwake(bool a) override { awake = a; }
  void addDeactivateListener(const std::string& key, std::function<void()> handler) override;
  void removeDeactivateListener(const std::string& key) override;
  void exit(int code) override;
  // Runs the deactivation listeners (in attach order).
  void deactivate();
  std::size_t deactivateListenerCount() const { return listeners_.size(); }

  bool awake = false;
  std::optional<int> exitCode;

 private:
  EventLoop& loop_;
  KeyedListeners<std::function<void()>> listeners_;
};

struct OpenedLink {
  std::string uri;
  std::string target;
};

class SimLinks final : public Links {
 public:
  void openUri(const std::string& uri, const std::string& target) override {
    opened.push_back({uri, target});
  }
  // Every scheme is opened but those listed (a desktop lists "market").
  bool canOpen(const std::string& scheme) const override {
    return unhandledSchemes.count(scheme) == 0;
  }
  std::vector<OpenedLink> opened;
  std::set<std::string> unhandledSchemes;
};

// A scripted advertising service: supported or not; the script makes the interstitial ready
// and reports dismissals and failures.
class SimAds final : public Advertising {
 public:
  explicit SimAds(bool supported) : supported_(supported) {}
  bool isSupported() const override { return supported_; }
  void initialise(const std::string& unitId) override { initialisedWith = unitId; }
  void loadInterstitial(const std::string& unitId, bool show) override {
    requested.push_back(unitId);
    showWhenLoaded = show;
  }
  bool isInterstitialReady() const override { return ready; }
  void showPendingInterstitial() override;
  void setBannerUnit(const std::string& unitId) override { bannerUnit = unitId; }
  void showBanner(BannerSize, HAlign, VAlign) override;
  void setBannerVisible(bool v) override { bannerVisible = v; }
  void addListener(AdEvent ev, const std::string& key, std::function<void()> h) override;
  void removeListener(AdEvent ev, const std::string& key) override;
  std::size_t listenerCount(AdEvent ev) const override;
  // Script side: fire an event's listeners in attach order.
  void fire(AdEvent ev);

  bool ready = false;
  bool showWhenLoaded = false;
  bool interstitialShown = false;
  int interstitialShows = 0;
  int bannerPutUps = 0;
  bool bannerUp = false;
  bool bannerVisible = false;
  std::string initialisedWith;
  std::string bannerUnit;
  std::vector<std::string> requested;

 private:
  bool supported_;
  KeyedListeners<std::function<void()>> listeners_[2];
};

struct SimOptions {
  double stageWidth = 1280;
  double stageHeight = 800;
  bool adsSupported = false;
  std::uint64_t seed = 1;
  double frameRate = 60;
};

// Audio hooks: the Audio the core is given; the output frame of an event time and the
// publishing of a handler's batch on it (routeEvents); rendering the output up to a time.
struct SimAudioHooks {
  Audio* audio = nullptr;
  FrameMapper frameFor;
  std::function<void(std::int64_t frame)> publish;
  std::function<void(double)> renderUntil;
  // The mix recording; none when null.
  MixRecording* recording = nullptr;
  // The session journal; none when null.
  SessionHistory* session = nullptr;
};

class SimPlatform {
 public:
  SimPlatform(SimAudioHooks audio, const SimOptions& options);
  Platform& platform() { return platform_; }
  EventLoop& loop() { return loop_; }
  ControlTree& controls() { return screen_.controls(); }
  SimScreen& screen() { return screen_; }
  SimDevice& device() { return device_; }
  SimLinks& links() { return links_; }
  SimAds& ads() { return ads_; }
  double now() const { return loop_.nowMs(); }
  bool exited() const { return device_.exitCode.has_value(); }
  std::uint64_t framesDelivered() const { return frames_; }

  // Advances virtual time to `timeMs`: renders audio up to each due moment, then runs the due
  // timers and calls, and the frame callback every 1/60 s, in time order. Stops early once the
  // app has exited.
  void runUntil(double timeMs);

  // Scripted input at the current virtual time. Names are looked up in the layout (throws
  // when missing); touches land at the control's centre through hit testing.
  void touch(const std::string& name);
  void touchAt(double x, double y);
  void click(const std::string& name);  // press and release at the control's centre
  void press(const std::string& name);  // pointer moves there and goes down
  void move(double x, double y);
  void release();  // pointer up where it stands
  // Fingers, as the window and the browser report them: a finger landing gives the pointer
  // events and the touch-begin of a real tap. `finger` tells fingers apart.
  void fingerDown(int finger, const std::string& name);  // at the control's centre
  void fingerDownAt(int finger, double x, double y);
  void fingerMove(int finger, double x, double y);
  void fingerUp(int finger);          // lifted where it stands
  void tap(const std::string& name);  // a finger lands on the control's centre and lifts
  void over(const std::string& name);
  void out(const std::string& name);
  void keyDown(int keyCode, int charCode = 0);
  void keyUp(int keyCode, int charCode);
  void key(int keyCode, int charCode);   // key-down, then key-up
  void type(const std::string& text);    // typed into the text field tf
  void select(const std::string& name);  // selects a radio button
  void deactivate();
  void adReady(bool ready) { ads_.ready = ready; }
  void adDismiss();
  void adFail();

  // Centre of a control on the stage.
  std::pair<double, double> centre(const std::string& name);

 private:
  void deliver(const std::function<void()>& fn);
  double nextFrameTime() const;

  SimAudioHooks audio_;
  EventLoop loop_;
  SimScreen screen_;
  SimDevice device_;
  SimLinks links_;
  SimAds ads_;
  NoMixRecording noRecording_;
  NoSessionHistory noSession_;
  Platform platform_;
  double frameRate_;
  std::uint64_t frames_ = 0;
};

}  // namespace orv::sim
