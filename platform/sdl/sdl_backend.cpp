#include "platform/sdl/sdl_backend.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/printable.h"
#include "platform/sdl/png_writer.h"
#include "platform/sdl/sdl_renderer.h"
#include "screen/draw/painter.h"
#include "screen/screen_painter.h"

namespace orv::sdl {

SDL_Point fitWindow(const SDL_Rect& room, double stageW, double stageH, int minimumHeight) {
  const double aspect = stageW / stageH;
  int h = std::min(room.h, static_cast<int>(std::floor(room.w / aspect)));
  h = std::max(h, minimumHeight);
  return SDL_Point{static_cast<int>(std::lround(h * aspect)), h};
}

bool gpuFound(std::string* why) {
#if defined(__linux__) && !defined(__ANDROID__) && !defined(__EMSCRIPTEN__)
  // An SDL_RENDER_DRIVER of the user's own is theirs to keep.
  if (SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr) return true;
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && *forced && std::string(forced) != "0") {
    *why = "LIBGL_ALWAYS_SOFTWARE is set";
    return false;
  }
  // A GPU that GL can draw with shows as a DRM render node (or NVIDIA's own device).
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  if (std::filesystem::exists("/dev/nvidia0", ec)) return true;
  *why = "no GPU: /dev/dri has no render node";
  return false;
#elif defined(__EMSCRIPTEN__)
  // A browser without a GPU for the page draws WebGL on the CPU (SwiftShader, llvmpipe) and
  // names that renderer.
  // clang-format off
  const int cpu = EM_ASM_INT({
    var gl = document.createElement('canvas').getContext('webgl');
    if (!gl) return 1;
    var info = gl.getExtension('WEBGL_debug_renderer_info');
    var name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    var lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    return /swiftshader|llvmpipe|softpipe|software/i.test(name) ? 1 : 0;
  });
  // clang-format on
  if (cpu != 0) *why = "no GPU: the browser draws WebGL on the CPU";
  return cpu == 0;
#else
  (void)why;
  return true;
#endif
}

void SdlScreen::raiseSoftKeyboard(Control& field) {
  focus_ = &field;
  SDL_StartTextInput();
}

void SdlScreen::clearFocus() {
  focus_ = nullptr;
  SDL_StopTextInput();
}

void SdlDevice::keepAwake(bool awake) {
  awake_ = awake;
  if (awake)
    SDL_DisableScreenSaver();
  else
    SDL_EnableScreenSaver();
}

void SdlDevice::addDeactivateListener(const std::string& key, std::function<void()> handler) {
  listeners_.add(key, std::move(handler));
}

void SdlDevice::removeDeactivateListener(const std::string& key) {
  listeners_.remove(key);
}

void SdlDevice::exit(int code) {
  backend_.requestExit(code);
}

void SdlDevice::deactivate(double timeMs) {
  listeners_.dispatch(
      [&](const std::function<void()>& handler) { backend_.loop().deliver(timeMs, handler); });
}

void SdlLinks::report(const std::string& line) const {
  if (report_)
    report_(line);
  else
    std::fprintf(stderr, "orvane: %s\n", printableMessage(line).c_str());
}

bool SdlLinks::canOpen(const std::string& scheme) const {
  const bool yes = handlers_.opens(scheme);
  if (!yes && verbose_)
    report("no app here opens " + scheme + ": links; its store links open the store's web page");
  return yes;
}

void SdlLinks::openUri(const std::string& uri, const std::string& target) {
  opened_.push_back(uri);
  // SDL hands the address to the system's opener as one argument, never through a shell.
  // Only web and store addresses leave the app (the build settings are checked so), and
  // none an opener could take for an option.
  const auto starts = [&uri](const char* scheme) { return uri.rfind(scheme, 0) == 0; };
  if (!starts("https://") && !starts("http://") && !starts("market://")) {
    report("could not open " + uri + ": only web and store addresses leave the app");
    return;
  }
  const std::string scheme = uri.substr(0, uri.find(':'));
  if (!handlers_.opens(scheme)) {
    report("could not open " + uri + ": no app here opens " + scheme + ": links");
    return;
  }
  if (opener_ != nullptr) {
    opener_(uri, target);
  } else if (SDL_OpenURL(uri.c_str()) != 0) {
    report("could not open " + uri + ": " + SDL_GetError());
    return;
  }
  if (verbose_) report("opened " + uri);
}

SdlBackend::SdlBackend(double stageWidth, double stageHeight) : screen_(stageWidth, stageHeight) {
  view_.stageW = stageWidth;
  view_.stageH = stageHeight;
  // No sound yet: the runner routes the events again with the audio output's frames.
  routeEvents(loop_, screen_.controls(), nullptr, nullptr);
}

SdlBackend::~SdlBackend() {
  if (stamping_) SDL_SetEventFilter(nullptr, nullptr);
  screenPainter_.reset();
  painter_.reset();
  screenRenderer_.reset();
  if (hand_) SDL_FreeCursor(hand_);
  if (arrow_) SDL_FreeCursor(arrow_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (videoInited_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

bool SdlBackend::init(const SdlOptions& options, std::string* error) {
  options_ = options;
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");  // fingers drive pointers of their own
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");  // the mouse is not made into touches
  SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
  SDL_SetHint(SDL_HINT_APP_NAME, options.title.c_str());
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    if (error)
      *error = std::string("no display to open a window on (") + SDL_GetError() +
               "); run `orvane --headless` to play a script without a window";
    return false;
  }
  videoInited_ = true;
  // With no display SDL falls back to drawing off screen; only take that when asked for it.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* wanted = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if ((driver == "offscreen" || driver == "dummy") &&
      (!wanted || std::string(wanted).find(driver) == std::string::npos)) {
    if (error)
      *error =
          "no display to open a window on; run `orvane --headless` to play a script "
          "without a window";
    return false;
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // Unless a size is asked for, the largest window of the stage's shape that the display's
  // usable area holds: a laptop's 1280x800 gets 1280x800, a 960x540 screen 864x540.
  SDL_Rect room{0, 0, 1280, 800};
  const bool fit = options.width <= 0 || options.height <= 0;
  if (SDL_GetDisplayUsableBounds(0, &room) != 0 || room.w <= 0 || room.h <= 0)
    SDL_GetDisplayBounds(0, &room);
  const SDL_Point size =
      fit ? fitWindow(room, view_.stageW, view_.stageH) : SDL_Point{options.width, options.height};
  window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             size.x, size.y, flags);
  if (!window_) {
    if (error)
      *error = std::string("cannot open a window (") + SDL_GetError() +
               "); run `orvane --headless` to play a script without a window";
    return false;
  }
  SDL_SetWindowMinimumSize(window_, 320, 200);
  int top = 0, left = 0, bottom = 0, right = 0;
  if (fit && SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0 &&
      top + left + bottom + right > 0) {
    // The frame the window manager puts round the window must fit as well.
    const SDL_Rect inside{room.x + left, room.y + top, room.w - left - right,
                          room.h - top - bottom};
    const SDL_Point framed = fitWindow(inside, view_.stageW, view_.stageH);
    SDL_SetWindowSize(window_, framed.x, framed.y);
    SDL_SetWindowPosition(window_, inside.x + (inside.w - framed.x) / 2,
                          inside.y + (inside.h - framed.y) / 2);
  }
  const Uint32 vsync = options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
  std::string why;
  bool software = options.renderer == RendererChoice::Software;
  if (options.renderer == RendererChoice::Auto && !gpuFound(&why)) software = true;
  if (software && why.empty()) why = "asked for";
  if (!software) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | vsync);
  if (!renderer_) {
    if (!software) why = std::string("no GPU renderer (") + SDL_GetError() + ")";
    // Straight into the window's own pixels, which X11 or Wayland are handed each frame:
    // not through a texture of a GL context, which would load the GL driver after all.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!renderer_) {
    if (error) *error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer_, &info);
  const std::string name = info.name ? info.name : "?";
  rendererText_ = "video: " + std::string(SDL_GetCurrentVideoDriver()) + ", " + name + " renderer" +
                  (why.empty() ? "" : " (" + why + ")");
  vsyncPaces_ = options.vsync;
  // Frames follow the display's rate, paced by the loop itself unless presents wait for it.
  SDL_DisplayMode mode;
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate >= 30 &&
      mode.refresh_rate <= 240)
    framePeriodMs_ = 1000.0 / mode.refresh_rate;
  SDL_DisableScreenSaver();
  screenRenderer_ = std::make_unique<SdlRenderer>(renderer_);
  painter_ = std::make_unique<screen::Painter>(*screenRenderer_);
  if (!options.assetDir.empty()) {
    std::string glyphError;
    if (!loadGlyphs(*painter_, options.assetDir, &glyphError))
      std::fprintf(stderr, "orvane: text not drawn: %s\n", glyphError.c_str());
  }
  screenPainter_ = std::make_unique<screen::ScreenPainter>(*painter_);
  // SDL's software renderer keeps the window's pixels from frame to frame: each frame draws
  // again only what changed.
  if (name == "software") screenPainter_->setIncremental(true);
  arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  hand_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  // Making the renderer may hide and show the window again; that is no trip to the
  // background.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_WINDOWEVENT);
  initMs_ = clockMs();
  SDL_SetEventFilter(&SdlBackend::stampEvent, this);
  stamping_ = true;
  updateView();
  return true;
}

double SdlBackend::clockMs() const {
  return appClockMs();
}

// Called by SDL on the thread that queues the event, before it is queued.
int SDLCALL SdlBackend::stampEvent(void* self, SDL_Event* e) {
  (void)self;
  // Kept modulo 2^32 microseconds (71 minutes): an event is read long before that.
  e->common.timestamp =
      static_cast<Uint32>(static_cast<std::uint64_t>(appClockMs() * 1000.0) & 0xffffffffu);
  return 1;
}

double SdlBackend::eventTime(Uint32 timestamp) const {
  // The stamp is the low 32 bits of the microsecond it was queued on; it lies in the past.
  const double now = clockMs();
  const auto nowUs = static_cast<Uint64>(now * 1000.0);
  const Uint32 ageUs = static_cast<Uint32>(nowUs) - timestamp;
  double t = double(nowUs - std::min<Uint64>(ageUs, nowUs)) / 1000.0;
  if (inputArrivedMs_ >= 0) t = std::min(t, inputArrivedMs_);
  // Keep the loop's clock monotonic: an event read after a timer that was due later runs then.
  return std::clamp(t, loop_.nowMs(), std::max(loop_.nowMs(), now));
}

void SdlBackend::requestExit(int code) {
  if (exit_) return;
  exit_ = true;
  exitCode_ = code;
  loop_.halt();
}

bool SdlBackend::fullscreen() const {
  return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}

void SdlBackend::toggleFullscreen() {
  if (!window_) return;
  SDL_SetWindowFullscreen(window_, fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  updateView();
  redrawAll();
}

void SdlBackend::redrawAll() {
  if (screenPainter_) screenPainter_->redrawAll();
}

void SdlBackend::updateView() {
  if (!window_ || !renderer_) return;
  SDL_GetWindowSize(window_, &view_.windowW, &view_.windowH);
  if (SDL_GetRendererOutputSize(renderer_, &view_.pixelW, &view_.pixelH) != 0) {
    view_.pixelW = view_.windowW;
    view_.pixelH = view_.windowH;
  }
#ifdef __EMSCRIPTEN__
  // The page's software renderer draws into the window's surface, which has the canvas's
  // pixels (web/sdl2_framebuffer.c). Told of a new size, SDL lets go of that surface before it
  // asks the renderer for its size, and so takes the window's CSS size for the output and its
  // viewport: both come from the surface itself here.
  if (screenPainter_ && screenPainter_->incremental()) {
    if (const SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
      view_.pixelW = surface->w;
      view_.pixelH = surface->h;
      SDL_Rect viewport{};
      SDL_RenderGetViewport(renderer_, &viewport);
      if (viewport.x != 0 || viewport.y != 0 || viewport.w != surface->w ||
          viewport.h != surface->h) {
        const SDL_Rect all{0, 0, surface->w, surface->h};
        SDL_RenderSetViewport(renderer_, &all);
      }
    }
  }
#endif
  input_.setView(view_);
  painter_->setView(view_);
  // Every control a finger uses is hit in at least kFingerPoints square, however small the
  // stage is drawn.
  const double points = view_.points();
  if (points > 0) screen_.controls().setFingerReach(kFingerPoints / points, kFingerPoints / points);
}

void SdlBackend::handleSystemEvent(const SDL_Event& e) {
  const double now = std::max(loop_.nowMs(), clockMs());
  switch (e.type) {
    case SDL_QUIT:
    case SDL_APP_TERMINATING:
      requestExit(0);
      return;
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND:
      if (!deactivated_) {
        deactivated_ = true;
        device_.deactivate(now);
      }
      return;
    case SDL_APP_DIDENTERFOREGROUND:
      deactivated_ = false;
      return;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
          // Backgrounded, where the options say so (a page); a mere loss of focus to another
          // window never is.
          if (options_.hiddenDeactivates && !deactivated_) {
            deactivated_ = true;
            device_.deactivate(now);
          }
          return;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MAXIMIZED:
          deactivated_ = false;
          return;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
          // A new size gives the window new pixels: every one of them is drawn again.
          updateView();
          redrawAll();
          return;
        default:
          return;
      }
    case SDL_AUDIODEVICEADDED:
    case SDL_AUDIODEVICEREMOVED:
      if (audioListener_) audioListener_(e.adevice);
      return;
    default:
      return;
  }
}

bool SdlBackend::adsTakePointer(const InputAction& a, double timeMs) {
  using Kind = InputAction::Kind;
  if (!ads_) return false;
  const bool finger =
      a.kind == Kind::FingerDown || a.kind == Kind::FingerMove || a.kind == Kind::FingerUp;
  const bool pointer = a.kind == Kind::TouchBegin || a.kind == Kind::PointerDown ||
                       a.kind == Kind::PointerMove || a.kind == Kind::PointerUp;
  if (!pointer && !finger) return false;
  if (ads_->interstitialShowing()) {
    // Full screen and modal: only its close button reacts.
    const bool lands = a.kind == Kind::TouchBegin || a.kind == Kind::FingerDown;
    if (lands && ads_->closeButtonRect().contains(a.x, a.y)) {
      DemoAds* ads = ads_;
      loop_.deliver(timeMs, [ads] { ads->closeInterstitial(); });
    }
    // A finger that landed on the app before the advertisement came lifts on the
    // advertisement: the app lets go of it without a release.
    if (a.kind == Kind::FingerUp) controls().forgetFinger(FingerId{a.touchDevice, a.finger});
    return true;
  }
  if (!ads_->bannerShown()) return false;
  // The banner lies over the app and keeps the presses that land on it. A finger that lands
  // there is never followed by the app, so its moves and lift pass by unnoticed.
  if (finger) return a.kind == Kind::FingerDown && ads_->bannerRect().contains(a.x, a.y);
  if (a.kind == Kind::TouchBegin || a.kind == Kind::PointerDown) {
    if (ads_->bannerRect().contains(a.x, a.y)) {
      bannerPress_ = true;
      return true;
    }
    bannerPress_ = false;
  }
  if (a.kind == Kind::PointerUp && bannerPress_) {
    bannerPress_ = false;
    return true;
  }
  return false;
}

void SdlBackend::apply(const std::vector<InputAction>& actions, double t) {
  using Kind = InputAction::Kind;
  ControlTree& tree = screen_.controls();
  for (const InputAction& a : actions) {
    if (exit_) return;
    if (adsTakePointer(a, t)) continue;
    switch (a.kind) {
      case Kind::TouchBegin:
        tree.touchBegin(a.x, a.y, t);
        break;
      case Kind::PointerDown:
        tree.pointerDown(a.x, a.y, t);
        break;
      case Kind::PointerMove:
        tree.pointerMove(a.x, a.y, t);
        break;
      case Kind::PointerUp:
        tree.pointerUp(a.x, a.y, t);
        break;
      case Kind::FingerDown:
        tree.fingerDown(FingerId{a.touchDevice, a.finger}, a.x, a.y, t);
        break;
      case Kind::FingerMove:
        tree.fingerMove(FingerId{a.touchDevice, a.finger}, a.x, a.y, t);
        break;
      case Kind::FingerUp:
        tree.fingerUp(FingerId{a.touchDevice, a.finger}, a.x, a.y, t);
        break;
      case Kind::KeyDown:
        tree.keyDown(a.keyCode, a.charCode, t);
        break;
      case Kind::KeyUp:
        tree.keyUp(a.keyCode, a.charCode, t);
        break;
      case Kind::Text:
        if (Control* field = screen_.focus()) tree.textInput(*field, a.text, t);
        break;
    }
  }
}

void SdlBackend::handleEvent(const SDL_Event& e) {
  handleSystemEvent(e);
  if (exit_) return;
  // F11 is the window's own key, as in a browser: full screen on and off, never the app's.
  if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && e.key.keysym.sym == SDLK_F11) {
    if (e.type == SDL_KEYDOWN && !e.key.repeat) toggleFullscreen();
    return;
  }
  actions_.clear();
  input_.setTextInputActive(SDL_IsTextInputActive() == SDL_TRUE);
  input_.translate(e, actions_);
  if (actions_.empty()) return;
  const double t = eventTime(e.common.timestamp);
  loop_.advanceTo(t);  // what was due before the event runs first
  apply(actions_, t);
}

void SdlBackend::pollEvents(bool endOfBatch) {
  SDL_Event e;
  while (!exit_ && SDL_PollEvent(&e)) handleEvent(e);
  if (!endOfBatch) return;
  actions_.clear();
  input_.flush(actions_);
  if (!actions_.empty()) apply(actions_, loop_.nowMs());
}

void SdlBackend::handleInputNow(double arrivedMs) {
  if (exit_) return;
  inputArrivedMs_ = arrivedMs;
  // A key's text may still come in the page's next event (keydown, then keypress): the frame
  // ends the batch, not this.
  pollEvents(false);
  inputArrivedMs_ = -1;
}

void SdlBackend::waitUntil(double timeMs) {
  const double left = timeMs - clockMs();
  if (left <= 0) return;
  SDL_Event e;
  if (left >= 2) {
    // Input wakes the wait at once; the last millisecond is slept finely below.
    if (SDL_WaitEventTimeout(&e, static_cast<int>(left - 1)) == 1) handleEvent(e);
    return;
  }
  // The last stretch in short naps, with input looked at between them: a touch that comes
  // now is handled within a quarter of a millisecond, not after the frame or the timer.
  if (SDL_PollEvent(&e) == 1) {
    handleEvent(e);
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::min(left, 0.25)));
}

void SdlBackend::updateCursor() {
  const Control* hovered = screen_.controls().hovered();
  const bool hand = hovered && hovered->buttonMode && hovered->shown();
  if (hand != handShown_ && hand_ && arrow_) {
    SDL_SetCursor(hand ? hand_ : arrow_);
    handShown_ = hand;
  }
}

void SdlBackend::draw() {
  updateView();
  if (describeScreen_) describeScreen_(model_);
  model_.bannerShown = ads_ && ads_->bannerShown();
  model_.interstitialShown = ads_ && ads_->interstitialShowing();
  if (model_.bannerShown) model_.banner = ads_->bannerRect();
  if (model_.interstitialShown) {
    model_.interstitial = ads_->interstitialRect();
    model_.closeButton = ads_->closeButtonRect();
  }
  screenPainter_->draw(screen_.controls(), model_, drawTimeMs_ >= 0 ? drawTimeMs_ : loop_.nowMs());
}

void SdlBackend::scheduleNextFrame(double frameStart) {
  const double now = clockMs();
  if (vsyncPaces_) {
    // A present that returns at once means nothing waits for the display: pace ourselves.
    quickFrames_ = now - frameStart < 4.0 ? quickFrames_ + 1 : 0;
    if (quickFrames_ < 10) return;
    vsyncPaces_ = false;
    nextFrameMs_ = now;
  }
  nextFrameMs_ += framePeriodMs_;
  if (nextFrameMs_ < now - framePeriodMs_) nextFrameMs_ = now;  // fell behind: no catching up
}

bool SdlBackend::writeScreenshot(const std::string& path, std::string* error) {
  painter_->flush();
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0 || w <= 0 || h <= 0) {
    if (error) *error = SDL_GetError();
    return false;
  }
  // A picture is held whole before it is written: a window of more pixels than that (a large
  // window on a dense display) is refused, not allowed to take the machine's memory.
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 > kMaxScreenshotBytes) {
    if (error)
      *error = "the window is " + std::to_string(w) + "x" + std::to_string(h) +
               " pixels; a screenshot holds at most 256 MiB of pixels (8192x8192)";
    return false;
  }
  std::vector<unsigned char> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ABGR8888, rgba.data(), w * 4) != 0) {
    if (error) *error = SDL_GetError();
    return false;
  }
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return writePng(path, w, h, rgba, error);
}

bool SdlBackend::runFrame() {
  if (exit_ || !renderer_) return false;
  updateView();
  // Until the frame is due, input is handled as it arrives and every timer tick when it falls
  // due, each within about a millisecond, so that their sound can be scheduled soon after.
  for (;;) {
    pollEvents();
    if (exit_) return false;
    const double now = clockMs();
    loop_.advanceTo(std::max(loop_.nowMs(), now));
    if (exit_) return false;
#ifdef __EMSCRIPTEN__
    break;  // the browser calls once per animation frame and must not be kept waiting
#else
    if (vsyncPaces_ || now >= nextFrameMs_) break;
    waitUntil(std::min(nextFrameMs_, loop_.nextDue()));
#endif
  }
  const double frameStart = clockMs();
  screen_.controls().frame(loop_.nowMs());
  if (exit_) return false;
  updateCursor();
  draw();
  ++frames_;
  if (!options_.screenshotPath.empty() && frameStart - initMs_ >= options_.screenshotAfterMs) {
    std::string why;
    if (writeScreenshot(options_.screenshotPath, &why)) {
      requestExit(0);
    } else {
      std::fprintf(stderr, "orvane: screenshot %s not written: %s\n",
                   printable(options_.screenshotPath, 4096).c_str(), printableMessage(why).c_str());
      requestExit(1);
    }
  }
#ifdef __EMSCRIPTEN__
  // A page composites each presented canvas again: a frame that drew nothing new is not
  // presented, and the software renderer's puts only what it drew again on the canvas.
  if (!screenPainter_->incremental()) {
    SDL_RenderPresent(renderer_);
  } else if (firstPresentMs_ < 0 || screenPainter_->lastDamagePixels() > 0) {
    const std::vector<screen::PixelRect>& drawn = screenPainter_->lastDamage();
    presentRects_.clear();
    for (const screen::PixelRect& r : drawn) presentRects_.push_back(SDL_Rect{r.x, r.y, r.w, r.h});
    SDL_RenderFlush(renderer_);
    if (firstPresentMs_ < 0 || presentRects_.empty())
      SDL_RenderPresent(renderer_);
    else
      SDL_UpdateWindowSurfaceRects(window_, presentRects_.data(),
                                   static_cast<int>(presentRects_.size()));
  }
#else
  SDL_RenderPresent(renderer_);
#endif
  if (firstPresentMs_ < 0) firstPresentMs_ = clockMs();
#ifndef __EMSCRIPTEN__
  scheduleNextFrame(frameStart);
#endif
  return !exit_;
}

}  // namespace orv::sdl
