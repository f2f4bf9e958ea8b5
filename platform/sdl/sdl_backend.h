// The SDL2 backend of the app: the window and its renderer, input translated into the control
// tree, the device life cycle, links, and the frame loop that advances the event loop on a
// steady clock, runs the frame callback, draws and presents.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/demo_ads.h"
#include "platform/device.h"
#include "platform/event_loop.h"
#include "platform/links.h"
#include "platform/listeners.h"
#include "platform/screen.h"
#include "platform/sdl/app_clock.h"
#include "platform/sdl/link_handlers.h"
#include "platform/sdl/sdl_input.h"
#include "screen/screen_model.h"

namespace orv::screen {
class Painter;
class ScreenPainter;
}  // namespace orv::screen

namespace orv::sdl {

// How the window is drawn: through the GPU (SDL's accelerated renderer), through SDL's
// software renderer, or the software one where no GPU is to be found (Auto), since a GL
// driver without one rasterises on the CPU with far more memory and far more work.
enum class RendererChoice { Auto, Gpu, Software };

// The most pixels a screenshot holds, four bytes each.
inline constexpr std::uint64_t kMaxScreenshotBytes = 256ull << 20;

struct SdlOptions {
  std::string title = "Orvane";
  RendererChoice renderer = RendererChoice::Auto;
  // Window size in points; 0 for the largest of the stage's shape that fits the display's
  // usable area (taskbars and the window's frame left out).
  int width = 0, height = 0;
  bool fullscreen = false;
  // Presents wait for the display's vertical blank. Off by default: a present that waits
  // holds input and timers back for up to a frame, so the loop paces frames itself instead.
  bool vsync = false;
  std::string assetDir;  // where glyphs.bmp and glyphs.txt lie; empty: no text
  // --screenshot FILE [--after-ms N]: run N ms, write the window as PNG, exit 0.
  std::string screenshotPath;
  double screenshotAfterMs = 1000;
  // Whether a minimised or hidden window sends the app to the background (a deactivation).
  // A page hidden in the browser is the phone's trip to the background and deactivates the
  // app; a desktop window minimised keeps playing, as a music app on a desktop is expected to.
#ifdef __EMSCRIPTEN__
  bool hiddenDeactivates = true;
#else
  bool hiddenDeactivates = false;
#endif
};

// The largest window of the stage's aspect (stageW:stageH) that fits `room`, no smaller than
// `minimum` points high (the width following the aspect).
SDL_Point fitWindow(const SDL_Rect& room, double stageW, double stageH, int minimumHeight = 200);

// Whether a GPU that GL can draw with is to be found; when not, says why. True where that
// cannot be told (other systems than desktop Linux).
bool gpuFound(std::string* why);

class SdlBackend;

class SdlScreen final : public Screen {
 public:
  SdlScreen(double stageW, double stageH) : tree_(stageW, stageH) {}
  ControlTree& controls() override { return tree_; }
  // SDL reports every finger's events on their own already.
  void setTouchPointsMode() override {}
  void raiseSoftKeyboard(Control& field) override;
  void clearFocus() override;
  Control* focus() const { return focus_; }

 private:
  ControlTree tree_;
  Control* focus_ = nullptr;
};

class SdlDevice final : public Device {
 public:
  explicit SdlDevice(SdlBackend& backend) : backend_(backend) {}
  void keepAwake(bool awake) override;
  void addDeactivateListener(const std::string& key, std::function<void()> handler) override;
  void removeDeactivateListener(const std::string& key) override;
  void exit(int code) override;
  // The app went to the background: each listener runs as its own event, in attach order.
  void deactivate(double timeMs);
  bool awake() const { return awake_; }

 private:
  SdlBackend& backend_;
  bool awake_ = false;
  KeyedListeners<std::function<void()>> listeners_;
};

class SdlLinks final : public Links {
 public:
  // How a URI is handed on: a backend that knows better than SDL (a browser page) sets its own.
  using Opener = void (*)(const std::string& uri, const std::string& target);

  // Hands the URI to the opener; by default to the system's URL handler (no shell), where the
  // target has no meaning. A link that nothing here opens, or that the system refuses, is
  // reported on stderr.
  void openUri(const std::string& uri, const std::string& target) override;
  bool canOpen(const std::string& scheme) const override;
  const std::vector<std::string>& opened() const { return opened_; }
  void setOpener(Opener opener) { opener_ = opener; }
  // Finds out in the background which apps open the links the app hands out, so that the
  // first link does not wait for the answer.
  void prefetch() { handlers_.prefetch({"market", "https"}); }
  // --verbose: also says which links are opened and where a store link goes to the web.
  void setVerbose(bool verbose) { verbose_ = verbose; }
  // Where the reports go (stderr by default).
  void setReport(std::function<void(const std::string&)> report) { report_ = std::move(report); }

 private:
  void report(const std::string& line) const;
  std::vector<std::string> opened_;
  Opener opener_ = nullptr;
  mutable LinkHandlers handlers_;
  bool verbose_ = false;
  std::function<void(const std::string&)> report_;
};

class SdlRenderer;

class SdlBackend {
 public:
  explicit SdlBackend(double stageWidth = 1280, double stageHeight = 800);
  ~SdlBackend();
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  // Opens the window. Without any display it fails with a message that points to
  // `orvane --headless`.
  bool init(const SdlOptions& options, std::string* error);

  SdlScreen& screen() { return screen_; }
  ControlTree& controls() { return screen_.controls(); }
  SdlDevice& device() { return device_; }
  SdlLinks& links() { return links_; }
  EventLoop& loop() { return loop_; }

  // The demo advertising service to draw and to route taps to; null for none.
  void setAds(DemoAds* ads) { ads_ = ads; }
  // Describes what the screen shows each frame, before it is drawn; the backend adds the
  // advertising.
  void setScreenModel(std::function<void(screen::ScreenModel&)> describe) {
    describeScreen_ = std::move(describe);
  }
  // What the last frame showed.
  const screen::ScreenModel& screenModel() const { return model_; }
  // Receives SDL's audio device events (added, removed).
  void setAudioDeviceListener(std::function<void(const SDL_AudioDeviceEvent&)> listener) {
    audioListener_ = std::move(listener);
  }

  // One iteration of the main loop: until the next frame is due, deliver input as it arrives
  // and run timers when they fall due; then run the frame callback, draw and present. Frames
  // come at the display's rate (60 a second where it is not known). False once the app
  // should end.
  bool runFrame();

  // Handles at once the input SDL has queued so far, rather than at the next frame: a browser
  // queues it from the page's events, which its page hands over as they come. No event is
  // taken as later than `arrivedMs` (on clockMs()), the time the page's event was stamped. A
  // key-up waiting for its key's text goes out at the next frame.
  void handleInputNow(double arrivedMs);

  void requestExit(int code);
  // Full screen on, or back to the window it was (F11 does it).
  void toggleFullscreen();
  bool fullscreen() const;
  // The next frame is drawn whole, every pixel, as the first one is.
  void redrawAll();
  bool exitRequested() const { return exit_; }
  int exitCode() const { return exitCode_; }

  // The app's one clock (appClockMs): the event loop's time and the events' stamps.
  double clockMs() const;
  SDL_Window* window() const { return window_; }
  SDL_Renderer* renderer() const { return renderer_; }
  // The renderer drawing the window and why it was chosen, for --verbose.
  const std::string& rendererText() const { return rendererText_; }
  // Writes what the renderer holds now as PNG.
  bool writeScreenshot(const std::string& path, std::string* error);
  std::uint64_t framesDrawn() const { return frames_; }
  // Draws every frame as at `ms` on the clock (the pictures that move stand still), so that
  // screenshots of a state can be compared pixel by pixel; negative: the clock's own time.
  void pinDrawTime(double ms) { drawTimeMs_ = ms; }
  // clockMs() when the first frame was presented; negative before.
  double firstPresentMs() const { return firstPresentMs_; }
  // The screen's painter once the window is open (null before).
  const screen::ScreenPainter* screenPainter() const { return screenPainter_.get(); }
  // Where the stage lies in the window.
  const StageView& view() const { return view_; }

 private:
  void updateView();
  // Handles every queued event; `endOfBatch` also lets a key-up still waiting for its key's
  // text go out.
  void pollEvents(bool endOfBatch = true);
  void handleEvent(const SDL_Event& e);
  // Waits for input until `timeMs` on clockMs(), handling the first event that comes.
  void waitUntil(double timeMs);
  void handleSystemEvent(const SDL_Event& e);
  void apply(const std::vector<InputAction>& actions, double timeMs);
  bool adsTakePointer(const InputAction& a, double timeMs);
  // Stamps every event as SDL queues it, on whichever thread queues it: microseconds on
  // clockMs()'s clock, in place of SDL's whole milliseconds.
  static int SDLCALL stampEvent(void* self, SDL_Event* e);
  double eventTime(Uint32 timestamp) const;
  void draw();
  void scheduleNextFrame(double frameStart);
  void updateCursor();

  SdlOptions options_;
  EventLoop loop_;
  SdlScreen screen_;
  SdlDevice device_{*this};
  SdlLinks links_;
  DemoAds* ads_ = nullptr;
  std::function<void(screen::ScreenModel&)> describeScreen_;
  screen::ScreenModel model_;
  std::function<void(const SDL_AudioDeviceEvent&)> audioListener_;
  InputTranslator input_;
  std::vector<InputAction> actions_;
  StageView view_;
  SDL_Window* window_ = nullptr;
  std::vector<SDL_Rect> presentRects_;  // the page's software renderer: what a frame puts out
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<SdlRenderer> screenRenderer_;
  std::unique_ptr<screen::Painter> painter_;
  std::unique_ptr<screen::ScreenPainter> screenPainter_;
  SDL_Cursor* arrow_ = nullptr;
  SDL_Cursor* hand_ = nullptr;
  bool handShown_ = false;
  bool videoInited_ = false;
  std::string rendererText_;
  double initMs_ = 0;  // clockMs() when init() finished
  bool stamping_ = false;
  double inputArrivedMs_ = -1;  // while handleInputNow runs
  bool exit_ = false;
  int exitCode_ = 0;
  bool deactivated_ = false;
  bool bannerPress_ = false;
  std::uint64_t frames_ = 0;
  // Pacing: with --vsync, presents pace frames until they turn out not to wait for the
  // display; otherwise (and then) the loop waits for the next frame's time.
  bool vsyncPaces_ = false;
  int quickFrames_ = 0;
  double framePeriodMs_ = 1000.0 / 60.0;
  double nextFrameMs_ = 0;
  double firstPresentMs_ = -1;
  double drawTimeMs_ = -1;
};

}  // namespace orv::sdl
