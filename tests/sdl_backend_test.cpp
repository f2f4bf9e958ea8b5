// The SDL backend on SDL's dummy video driver: real SDL events pushed into its queue reach
// the control tree, the life cycle and the frame loop behave, screenshots hold the drawn
// stage. No display needed.
#include "platform/sdl/sdl_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "app/app.h"
#include "app/layout.h"
#include "audio/offline_audio.h"
#include "audio/sound_bank.h"
#include "outbound/build_settings.h"
#include "platform/no_ads.h"
#include "screen/screen_painter.h"
#include "testing/synthetic_pack.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace orv::sdl {
namespace {

struct Seen {
  std::string control;
  EventKind kind;
  double x, y, t;
  int keyCode, charCode;
  int pointer;
};

// The app itself on a window, on the synthetic pack (its sound is never rendered), with the
// intro gone and the cover lifted.
struct AppOnWindow {
  audio::SoundBank bank;
  std::unique_ptr<audio::OfflineAudio> audio;
  NoAds ads;
  NoMixRecording recording;
  NoSessionHistory session;
  std::unique_ptr<Platform> platform;
  std::unique_ptr<OrvaneApp> app;
};

std::unique_ptr<AppOnWindow> appOn(SdlBackend& be) {
  auto a = std::make_unique<AppOnWindow>();
  testing::addSyntheticPack(a->bank);
  a->audio = std::make_unique<audio::OfflineAudio>(a->bank);
  a->platform =
      std::make_unique<Platform>(Platform{a->audio->audio(), be.screen(), be.loop(), be.device(),
                                          be.links(), a->ads, a->recording, a->session});
  buildLayout(be.controls(), LoopManifest{});
  a->app = std::make_unique<OrvaneApp>(*a->platform, buildSettings());
  AppOnWindow* raw = a.get();
  be.loop().deliver(be.clockMs(), [raw] { raw->app->start(); });
  for (const char* n : {"intro", "logohead", "covers", "vcontrol"})
    be.controls().find(n).visible = false;
  return a;
}

class SdlBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy"); }
  void TearDown() override { SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr); }

  // A 1280x800 window unless told otherwise: one window point per stage unit.
  bool start(SdlOptions o = {}, bool layout = true) {
    o.assetDir = ORV_ASSET_DIR;
    if (o.width == 0) {
      o.width = 1280;
      o.height = 800;
    }
    std::string error;
    if (!be.init(o, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    if (!layout) return true;
    buildLayout(be.controls(), LoopManifest{});
    // The mixer as the intro sequence leaves it, keys overlay not taking touches.
    for (const char* n : {"intro", "logohead", "covers", "vcontrol", "keyss"})
      be.controls().find(n).visible = false;
    return true;
  }
  void watch(const std::string& name, std::initializer_list<EventKind> kinds) {
    Control& c = be.controls().find(name);
    for (EventKind k : kinds)
      c.addEventListener(k, "test", [this, name](const Event& e) {
        seen.push_back(
            {name, e.kind, e.stageX, e.stageY, e.timeMs, e.keyCode, e.charCode, e.pointer});
      });
  }
  std::pair<int, int> centre(const std::string& name) {
    Control& c = be.controls().find(name);
    return {int(c.stageX() + c.width / 2), int(c.stageY() + c.height / 2)};
  }
  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static void mouse(Uint32 type, int x, int y, Uint32 which = 0) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.which = which;
      e.motion.x = x;
      e.motion.y = y;
    } else {
      e.button.which = which;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = x;
      e.button.y = y;
    }
    push(e);
  }
  static void finger(double nx, double ny, SDL_FingerID id, Uint32 type = SDL_FINGERDOWN) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 3;
    e.tfinger.fingerId = id;
    e.tfinger.x = float(nx);
    e.tfinger.y = float(ny);
    push(e);
  }
  // A finger event at a stage point of the 1280x800 window.
  static void fingerAt(Uint32 type, double x, double y, SDL_FingerID id) {
    finger(x / 1280.0, y / 800.0, id, type);
  }
  static void window(Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    push(e);
  }
  static void key(Uint32 type, SDL_Keycode sym, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    push(e);
  }

  std::unique_ptr<AppOnWindow> startApp(SdlOptions o = {}) {
    if (!start(o, false)) return nullptr;
    return appOn(be);
  }

  SdlBackend be;
  std::vector<Seen> seen;
};

TEST_F(SdlBackendTest, FramesAdvanceTheLoopAndRunTheFrameCallback) {
  ASSERT_TRUE(start({}, false));
  EXPECT_STREQ(SDL_GetWindowTitle(be.window()), "Orvane");
  int w = 0, h = 0;
  SDL_GetWindowSize(be.window(), &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 800);
  std::vector<double> frames;
  be.controls().stage().addEventListener(EventKind::Frame, "t",
                                         [&](const Event& e) { frames.push_back(e.timeMs); });
  int calls = 0;
  be.loop().callLater(0, [&] { ++calls; });
  Timer& timer = be.loop().createTimer("tick", 1, 0);
  timer.start();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(be.runFrame());
  ASSERT_EQ(frames.size(), 4u);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i], frames[i - 1]);
  EXPECT_EQ(calls, 1);
  EXPECT_GE(timer.currentCount(), 1);
  EXPECT_LE(be.loop().nowMs(), be.clockMs());
  // Without a display to wait for, frames are held to about 60 a second.
  const double t0 = be.clockMs();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(be.runFrame());
  EXPECT_GT(be.clockMs() - t0, 250);
}

TEST_F(SdlBackendTest, AMouseClickIsOneFingerAndAPointerPress) {
  ASSERT_TRUE(start());
  watch("happer5", {EventKind::TouchBegin, EventKind::MouseDown, EventKind::MouseUp,
                    EventKind::Click, EventKind::MouseOver, EventKind::MouseOut});
  const auto [x, y] = centre("happer5");
  mouse(SDL_MOUSEMOTION, x, y);
  mouse(SDL_MOUSEBUTTONDOWN, x, y);
  mouse(SDL_MOUSEBUTTONUP, x, y);
  mouse(SDL_MOUSEMOTION, 2, 400);
  ASSERT_TRUE(be.runFrame());
  std::vector<EventKind> kinds;
  for (const auto& s : seen) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<EventKind>{EventKind::MouseOver, EventKind::MouseDown,
                                           EventKind::TouchBegin, EventKind::MouseUp,
                                           EventKind::Click, EventKind::MouseOut}));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[2].x, x);
  EXPECT_DOUBLE_EQ(seen[2].y, y);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].t, seen[i - 1].t);
}

// Every finger gives its own pointer press and touch-begin, the first on the pointer and the
// next on a pointer of its own; the mouse SDL makes up from a touch is not a second finger.
TEST_F(SdlBackendTest, EveryFingerTouchesAndPressesAPointerOfItsOwn) {
  ASSERT_TRUE(start());
  watch("happer1", {EventKind::TouchBegin, EventKind::MouseDown, EventKind::MouseUp});
  watch("happer30",
        {EventKind::TouchBegin, EventKind::MouseDown, EventKind::MouseUp, EventKind::MouseOut});
  const auto [x1, y1] = centre("happer1");
  const auto [x2, y2] = centre("happer30");
  mouse(SDL_MOUSEBUTTONDOWN, x1, y1, SDL_TOUCH_MOUSEID);
  finger(x1 / 1280.0, y1 / 800.0, 1);
  finger(x2 / 1280.0, y2 / 800.0, 2);
  finger(x2 / 1280.0, y2 / 800.0, 2, SDL_FINGERUP);
  finger(x1 / 1280.0, y1 / 800.0, 1, SDL_FINGERUP);
  mouse(SDL_MOUSEBUTTONUP, x1, y1, SDL_TOUCH_MOUSEID);
  ASSERT_TRUE(be.runFrame());
  std::vector<std::tuple<std::string, EventKind, int>> got;
  for (const Seen& e : seen) got.emplace_back(e.control, e.kind, e.pointer);
  using K = EventKind;
  const std::vector<std::tuple<std::string, EventKind, int>> want = {
      {"happer1", K::MouseDown, 0},   {"happer1", K::TouchBegin, 0}, {"happer30", K::MouseDown, 1},
      {"happer30", K::TouchBegin, 0}, {"happer30", K::MouseUp, 1},   {"happer30", K::MouseOut, 1},
      {"happer1", K::MouseUp, 0}};
  EXPECT_EQ(got, want);
}

// The app itself on the window: two fingers drag two faders at once, each its own, and a tap
// on a mix-size button selects it, which the next frame reads as the mix size.
TEST_F(SdlBackendTest, TheAppTakesTwoFingersOnTwoFadersAndATapOnAMixSize) {
  const auto app = startApp();
  ASSERT_TRUE(app);
  State& st = app->app->state();
  Control& a = *st.channel(3).volume_mc;
  Control& b = *st.channel(20).volume_mc;
  const double ay = a.y, by = b.y;
  const double ax = a.stageX() + a.width / 2, bx = b.stageX() + b.width / 2;
  fingerAt(SDL_FINGERDOWN, ax, ay + 6, 11);
  fingerAt(SDL_FINGERDOWN, bx, by + 6, 12);
  for (int step = 1; step <= 4; ++step) {
    fingerAt(SDL_FINGERMOTION, ax, ay + 6 + 5 * step, 11);
    fingerAt(SDL_FINGERMOTION, bx, by + 6 + 7 * step, 12);
  }
  ASSERT_TRUE(be.runFrame());
  EXPECT_NEAR(a.y, ay + 20, 1e-3);
  EXPECT_NEAR(b.y, by + 28, 1e-3);
  EXPECT_TRUE(be.controls().isDragged(a) && be.controls().isDragged(b));
  // Both caps drawn as held, brighter than a cap no finger holds (the window is one pixel a
  // unit): the second finger's too, not only the first's.
  const auto face = [&](const Control& knob) {
    Uint32 px = 0;
    SDL_Rect r{int(knob.stageX() + knob.width / 2), int(knob.stageY() + knob.height / 2), 1, 1};
    SDL_RenderReadPixels(be.renderer(), &r, SDL_PIXELFORMAT_ARGB8888, &px, 4);
    return int((px >> 16) & 0xFF) + int((px >> 8) & 0xFF) + int(px & 0xFF);
  };
  const int idle = face(*st.channel(21).volume_mc);
  EXPECT_GT(face(a), idle + 20);
  EXPECT_GT(face(b), idle + 20);
  fingerAt(SDL_FINGERUP, ax, ay + 26, 11);
  fingerAt(SDL_FINGERUP, bx, by + 34, 12);
  ASSERT_TRUE(be.runFrame());
  EXPECT_FALSE(be.controls().isDragged(a) || be.controls().isDragged(b));

  ASSERT_EQ(st.mixnum, 4);
  const Control& num6 = be.controls().find("num6");
  const double nx = num6.stageX() + num6.width / 2, ny = num6.stageY() + num6.height / 2;
  fingerAt(SDL_FINGERDOWN, nx, ny, 13);
  fingerAt(SDL_FINGERUP, nx, ny, 13);
  ASSERT_TRUE(be.runFrame());
  EXPECT_TRUE(num6.selected);
  EXPECT_FALSE(be.controls().find("num4").selected);
  EXPECT_EQ(st.mixnum, 6);
}

// The window opens at the largest size of the stage's shape that the display holds (the
// dummy display is 1024x768), is resizable, and F11 takes it to full screen and back without
// the app seeing the key.
TEST_F(SdlBackendTest, TheWindowFitsTheDisplayAndF11GoesFullScreen) {
  SdlOptions o;
  o.assetDir = ORV_ASSET_DIR;
  std::string error;
  ASSERT_TRUE(be.init(o, &error)) << error;
  buildLayout(be.controls(), LoopManifest{});
  int w = 0, h = 0;
  SDL_GetWindowSize(be.window(), &w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 640);
  EXPECT_NE(SDL_GetWindowFlags(be.window()) & SDL_WINDOW_RESIZABLE, 0u);
  watch("stage", {EventKind::KeyDown, EventKind::KeyUp});
  EXPECT_FALSE(be.fullscreen());
  key(SDL_KEYDOWN, SDLK_F11, SDL_SCANCODE_F11);
  key(SDL_KEYUP, SDLK_F11, SDL_SCANCODE_F11);
  ASSERT_TRUE(be.runFrame());
  EXPECT_TRUE(be.fullscreen());
  key(SDL_KEYDOWN, SDLK_F11, SDL_SCANCODE_F11);
  ASSERT_TRUE(be.runFrame());
  EXPECT_FALSE(be.fullscreen());
  EXPECT_TRUE(seen.empty()) << "F11 reached the app";
}

TEST(SdlWindowFit, LargestOfTheStageShapeInsideTheRoom) {
  struct Case {
    SDL_Rect room;
    SDL_Point want;
  };
  const std::vector<Case> cases = {
      {{0, 0, 1280, 800}, {1280, 800}},    // exactly the stage's shape
      {{0, 0, 960, 540}, {864, 540}},      // 16:9: held by the height
      {{0, 0, 800, 480}, {768, 480}},      // 5:3
      {{0, 0, 1920, 1040}, {1664, 1040}},  // a 1080p screen less its taskbar
      {{0, 0, 800, 1280}, {800, 500}},     // portrait: held by the width
      {{0, 0, 200, 100}, {320, 200}},      // smaller than the smallest window
  };
  for (const Case& c : cases) {
    const SDL_Point got = fitWindow(c.room, 1280, 800);
    EXPECT_EQ(got.x, c.want.x) << c.room.w << "x" << c.room.h;
    EXPECT_EQ(got.y, c.want.y) << c.room.w << "x" << c.room.h;
  }
}

// A folder put first on PATH, holding stand-ins for xdg-mime (answering for market: links
// as told) and xdg-open (writing the link it was given to a file), so that the tests learn
// where a link went without a browser starting.
class FakeXdg {
 public:
  explicit FakeXdg(bool storeApp) {
    char templ[] = "/tmp/orv_xdg_XXXXXX";
    dir_ = mkdtemp(templ);
    opened_ = dir_ + "/opened";
    write("xdg-mime", std::string("#!/bin/sh\ncase \"$3\" in\n") + "  x-scheme-handler/market) " +
                          (storeApp ? "echo store.desktop" : "true") + " ;;\n" +
                          "  x-scheme-handler/https) echo browser.desktop ;;\nesac\n");
    write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened_ + "\n");
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  }
  ~FakeXdg() {
    setenv("PATH", oldPath_.c_str(), 1);
    std::remove((dir_ + "/xdg-mime").c_str());
    std::remove((dir_ + "/xdg-open").c_str());
    std::remove(opened_.c_str());
    rmdir(dir_.c_str());
  }
  // The links xdg-open was given, once `count` have come (or after 5 s).
  std::vector<std::string> opened(std::size_t count) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      std::FILE* f = std::fopen(opened_.c_str(), "r");
      if (f) {
        char buf[1024];
        while (std::fgets(buf, sizeof buf, f)) lines.emplace_back(buf, std::strcspn(buf, "\n"));
        std::fclose(f);
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

 private:
  void write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    chmod(path.c_str(), 0755);
  }
  std::string dir_, opened_, oldPath_;
};

// The menu's store link clicked in the window: where the store's app opens market: links it
// gets the market: address; where nothing does (a desktop) the store's web page for the same
// app, said so under --verbose.
TEST_F(SdlBackendTest, AStoreLinkWithoutAStoreAppOpensTheStoresWebPage) {
  for (const bool storeApp : {true, false}) {
    SCOPED_TRACE(storeApp ? "store app" : "no store app");
    FakeXdg xdg(storeApp);
    SdlBackend window;
    std::string error;
    SdlOptions o;
    o.width = 1280;
    o.height = 800;
    ASSERT_TRUE(window.init(o, &error)) << error;
    std::vector<std::string> reports;
    window.links().setVerbose(true);
    window.links().setReport([&](const std::string& line) { reports.push_back(line); });
    window.links().prefetch();
    const auto app = appOn(window);
    const Settings settings = buildSettings();
    for (const char* name : {"showmenu", "play_mc"}) {
      const Control& c = window.controls().find(name);
      const int x = int(c.stageX() + c.width / 2), y = int(c.stageY() + c.height / 2);
      mouse(SDL_MOUSEMOTION, x, y);
      mouse(SDL_MOUSEBUTTONDOWN, x, y);
      mouse(SDL_MOUSEBUTTONUP, x, y);
      ASSERT_TRUE(window.runFrame());
    }
    const std::string want = storeApp ? "market://details?id=" + settings.playAppId + "&reviewId=0"
                                      : settings.storeWebDetails + "?id=" + settings.playAppId;
    EXPECT_EQ(xdg.opened(1), std::vector<std::string>{want});
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), "opened " + want);
    EXPECT_EQ(reports.size(), storeApp ? 1u : 2u) << reports[0];
    if (!storeApp) {
      EXPECT_NE(reports[0].find("no app here opens market: links"), std::string::npos);
    }
  }
}

// A link nothing here opens never goes quietly: it is reported (with --verbose or without).
// A scheme that is no scheme is never asked about.
TEST(SdlLinks, ALinkNothingHereOpensIsReported) {
  SdlLinks links;
  std::vector<std::string> reports;
  links.setReport([&](const std::string& line) { reports.push_back(line); });
  EXPECT_FALSE(links.canOpen("orvane-no-such-scheme"));
  EXPECT_TRUE(reports.empty()) << "asking is no failure";
  links.openUri("orvane-no-such-scheme://x", "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "could not open orvane-no-such-scheme://x: only web and store addresses leave the app");
  // A store link where nothing opens market: links (with the menu's fallback this comes only
  // from a link made elsewhere).
  FakeXdg xdg(false);
  SdlLinks desktop;
  desktop.setReport([&](const std::string& line) { reports.push_back(line); });
  desktop.openUri("market://details?id=x", "");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], "could not open market://details?id=x: no app here opens market: links");
  EXPECT_TRUE(xdg.opened(0).empty());
  EXPECT_FALSE(LinkHandlers::ask(""));
  EXPECT_FALSE(LinkHandlers::ask("--help"));
  EXPECT_FALSE(LinkHandlers::ask("a b"));
}

// After the window changes size (by its frame or F11), the software renderer's frame, drawn
// only where something changed, holds the very pixels of a window opened at that size:
// nothing of the old size stays behind.
TEST_F(SdlBackendTest, AfterAResizeTheWindowShowsWhatANewWindowOfThatSizeShows) {
  SdlOptions o;
  o.renderer = RendererChoice::Software;
  const auto app = startApp(o);
  ASSERT_TRUE(app);
  ASSERT_NE(be.rendererText().find("software renderer"), std::string::npos) << be.rendererText();
  // Pads on, the stutter panel open, the key map shown: through the control tree, alike on
  // both windows.
  const auto play = [](SdlBackend& b) {
    ControlTree& tree = b.controls();
    for (const char* name : {"happer3", "happer17", "happer28", "studderControl", "showkeys"}) {
      const Control& c = tree.find(name);
      tree.touchBegin(c.stageX() + c.width / 2, c.stageY() + c.height / 2, b.loop().nowMs());
    }
  };
  const auto pixels = [](SdlBackend& b) {
    int pw = 0, ph = 0;
    SDL_GetRendererOutputSize(b.renderer(), &pw, &ph);
    std::vector<Uint32> px(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph));
    EXPECT_EQ(
        SDL_RenderReadPixels(b.renderer(), nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), pw * 4), 0)
        << SDL_GetError();
    return px;
  };
  play(be);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(be.runFrame());
  for (const SDL_Point size : {SDL_Point{1000, 700}, SDL_Point{1400, 760}, SDL_Point{640, 400}}) {
    SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
    SDL_SetWindowSize(be.window(), size.x, size.y);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(be.runFrame());
    const std::vector<Uint32> resized = pixels(be);

    SdlBackend fresh;
    SdlOptions fo = o;
    fo.assetDir = ORV_ASSET_DIR;
    fo.width = size.x;
    fo.height = size.y;
    std::string error;
    ASSERT_TRUE(fresh.init(fo, &error)) << error;
    const auto freshApp = appOn(fresh);
    play(fresh);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(fresh.runFrame());
    const std::vector<Uint32> opened = pixels(fresh);
    ASSERT_EQ(resized.size(), opened.size());
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < opened.size(); ++i)
      if (resized[i] != opened[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at x " << first % static_cast<std::size_t>(size.x) << " y "
                          << first / static_cast<std::size_t>(size.x);
  }
}

TEST_F(SdlBackendTest, ATouchKeepsTheMomentItWasQueuedNotTheMomentItWasRead) {
  ASSERT_TRUE(start());
  watch("happer7", {EventKind::TouchBegin});
  const auto [x, y] = centre("happer7");
  // Queued from another thread, as a phone's input thread does, and read well after.
  std::vector<std::pair<double, double>> queued;
  std::thread input([&] {
    for (int i = 0; i < 5; ++i) {
      const double before = be.clockMs();
      finger(x / 1280.0, y / 800.0, 10 + i);
      queued.push_back({before, be.clockMs()});
      std::this_thread::sleep_for(std::chrono::microseconds(1300));
    }
  });
  input.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double read = be.clockMs();
  ASSERT_TRUE(be.runFrame());
  ASSERT_EQ(seen.size(), queued.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].t, queued[i].first - 0.001) << i;  // kept to the microsecond
    EXPECT_LE(seen[i].t, queued[i].second) << i;
    EXPECT_LT(seen[i].t, read - 4) << i;
  }
}

TEST_F(SdlBackendTest, KeysReachTheScreenAndTypedTextTheFocusedField) {
  ASSERT_TRUE(start());
  Control& tf = be.controls().add("tf", ControlKind::TextField, nullptr, 50, -150, 0, 0);
  watch("stage", {EventKind::KeyDown, EventKind::KeyUp});
  watch("tf", {EventKind::TextChange});
  be.screen().raiseSoftKeyboard(tf);
  EXPECT_TRUE(SDL_IsTextInputActive());
  key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::strcpy(text.text.text, "A");
  push(text);
  key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A);
  key(SDL_KEYDOWN, SDLK_MENU, SDL_SCANCODE_MENU);
  key(SDL_KEYUP, SDLK_MENU, SDL_SCANCODE_MENU);
  ASSERT_TRUE(be.runFrame());
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].kind, EventKind::KeyDown);
  EXPECT_EQ(seen[0].keyCode, 65);
  EXPECT_EQ(seen[1].control, "tf");
  EXPECT_EQ(tf.text, "A");
  EXPECT_EQ(seen[2].kind, EventKind::KeyUp);
  EXPECT_EQ(seen[2].keyCode, 65);
  EXPECT_EQ(seen[2].charCode, 'A');
  EXPECT_EQ(seen[4].keyCode, kMenuKeyCode);
  EXPECT_EQ(seen[4].charCode, 0);
  be.screen().clearFocus();
  EXPECT_FALSE(SDL_IsTextInputActive());
  EXPECT_EQ(be.screen().focus(), nullptr);
}

// A page hidden in the browser goes to the background; a desktop window minimised or hidden
// plays on. Losing the focus to another window is never a deactivation, and the system's own
// word that the app goes to the background always is.
class SdlDeactivationTest : public SdlBackendTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SdlDeactivationTest, IsGoingToTheBackgroundNotLosingFocus) {
  const bool hiddenDeactivates = GetParam();
  const int afterHiding = hiddenDeactivates ? 1 : 0;
  SdlOptions o;
  o.hiddenDeactivates = hiddenDeactivates;
  ASSERT_TRUE(start(o));
  int first = 0, second = 0;
  std::vector<int> order;
  be.device().addDeactivateListener("a", [&] { ++first, order.push_back(1); });
  be.device().addDeactivateListener("b", [&] { ++second, order.push_back(2); });
  be.device().addDeactivateListener("a", [&] { ADD_FAILURE() << "attached twice"; });
  window(SDL_WINDOWEVENT_FOCUS_LOST);
  ASSERT_TRUE(be.runFrame());
  EXPECT_EQ(first, 0);
  window(SDL_WINDOWEVENT_MINIMIZED);
  window(SDL_WINDOWEVENT_HIDDEN);  // the same trip to the background
  ASSERT_TRUE(be.runFrame());
  EXPECT_EQ(first, afterHiding);
  EXPECT_EQ(second, afterHiding);
  window(SDL_WINDOWEVENT_RESTORED);
  be.device().removeDeactivateListener("b");
  SDL_Event bg{};
  bg.type = SDL_APP_WILLENTERBACKGROUND;
  push(bg);
  ASSERT_TRUE(be.runFrame());
  EXPECT_EQ(first, afterHiding + 1);
  EXPECT_EQ(second, afterHiding);
  EXPECT_EQ(order, hiddenDeactivates ? (std::vector<int>{1, 2, 1}) : (std::vector<int>{1}));
}

INSTANTIATE_TEST_SUITE_P(PageAndDesktop, SdlDeactivationTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "PageHidden" : "DesktopMinimised";
                         });

TEST_F(SdlBackendTest, AnExitEndsTheLoopAfterTheCurrentHandler) {
  ASSERT_TRUE(start());
  int keys = 0;
  be.controls().stage().addEventListener(EventKind::KeyDown, "exit", [&](const Event&) {
    ++keys;
    be.device().exit(3);
  });
  int frames = 0;
  be.controls().stage().addEventListener(EventKind::Frame, "f", [&](const Event&) { ++frames; });
  key(SDL_KEYDOWN, SDLK_x, SDL_SCANCODE_X);
  key(SDL_KEYDOWN, SDLK_y, SDL_SCANCODE_Y);
  EXPECT_FALSE(be.runFrame());
  EXPECT_FALSE(be.runFrame());
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(be.exitCode(), 3);
}

TEST_F(SdlBackendTest, ClosingTheWindowExitsWithZero) {
  ASSERT_TRUE(start());
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  EXPECT_FALSE(be.runFrame());
  EXPECT_EQ(be.exitCode(), 0);
}

struct Png {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  std::array<int, 3> at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * w + x) * 4;
    return {px[i], px[i + 1], px[i + 2]};
  }
};
Png readPng(const std::string& path) {
  Png p;
  int n = 0;
  unsigned char* data = stbi_load(path.c_str(), &p.w, &p.h, &n, 4);
  if (data) {
    p.px.assign(data, data + static_cast<std::size_t>(p.w) * p.h * 4);
    stbi_image_free(data);
  }
  return p;
}

TEST_F(SdlBackendTest, ScreenshotHoldsTheStageLetterboxedInTheWindow) {
  const std::string path =
      std::string(ORV_BINARY_DIR) + "/sdl_backend_test_shot_" + std::to_string(::getpid()) + ".png";
  std::remove(path.c_str());
  SdlOptions o;
  o.width = 960;
  o.height = 540;
  o.screenshotPath = path;
  o.screenshotAfterMs = 0;
  ASSERT_TRUE(start(o));
  for (int n = 1; n <= 30; ++n) be.controls().find("gg" + std::to_string(n)).visible = n == 5;
  EXPECT_FALSE(be.runFrame());
  EXPECT_EQ(be.exitCode(), 0);
  const Png png = readPng(path);
  ASSERT_EQ(png.w, 960);
  ASSERT_EQ(png.h, 540);
  // 0.675 pixels per unit, 48-pixel bars left and right.
  const auto px = [](double sx) { return int(48 + sx * 0.675); };
  const auto py = [](double sy) { return int(sy * 0.675); };
  const auto bar = png.at(10, 270);
  EXPECT_LT(bar[0] + bar[1] + bar[2], 30);
  // Pad 5 (drums, orange) is lit, pad 7 is not: compare the rings round their outer edges.
  Control& p5 = be.controls().find("happer5");
  Control& p7 = be.controls().find("happer7");
  const auto lit = png.at(px(p5.stageX() - 1.5), py(p5.stageY() + p5.height / 2));
  const auto dark = png.at(px(p7.stageX() + p7.width + 1.5), py(p7.stageY() + p7.height / 2));
  EXPECT_GT(lit[0], dark[0] + 60);
  EXPECT_GT(lit[0], lit[2]);  // orange: red above blue
  std::remove(path.c_str());
}

TEST_F(SdlBackendTest, TheDemoInterstitialIsModalAndClosesFromItsButton) {
  ASSERT_TRUE(start());
  DemoAds ads(be.loop(), kStageWidth, kStageHeight);
  be.setAds(&ads);
  std::vector<int> order;
  ads.addListener(AdEvent::ScreenDismissed, "one", [&] { order.push_back(1); });
  ads.addListener(AdEvent::ScreenDismissed, "two", [&] { order.push_back(2); });
  ads.loadInterstitial("unit", false);
  be.loop().advanceTo(be.loop().nowMs() + DemoAds::kLoadMs);
  ASSERT_TRUE(ads.isInterstitialReady());
  ads.showPendingInterstitial();
  watch("happer8", {EventKind::TouchBegin, EventKind::MouseDown});
  const auto [x, y] = centre("happer8");
  mouse(SDL_MOUSEBUTTONDOWN, x, y);
  mouse(SDL_MOUSEBUTTONUP, x, y);
  ASSERT_TRUE(be.runFrame());
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(ads.interstitialShowing());
  const Rect close = ads.closeButtonRect();
  mouse(SDL_MOUSEBUTTONDOWN, int(close.x + close.width / 2), int(close.y + close.height / 2));
  mouse(SDL_MOUSEBUTTONUP, int(close.x + close.width / 2), int(close.y + close.height / 2));
  ASSERT_TRUE(be.runFrame());
  EXPECT_FALSE(ads.interstitialShowing());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // The banner keeps the presses that land on it, and only those.
  ads.showBanner(BannerSize::Smart, HAlign::Center, VAlign::Top);
  watch("volume_mc3", {EventKind::MouseDown});
  const auto [kx, ky] = centre("volume_mc3");
  mouse(SDL_MOUSEBUTTONDOWN, kx, ky);
  mouse(SDL_MOUSEBUTTONUP, kx, ky);
  mouse(SDL_MOUSEBUTTONDOWN, x, y);
  mouse(SDL_MOUSEBUTTONUP, x, y);
  ASSERT_TRUE(be.runFrame());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].control, "happer8");
  ads.setBannerVisible(false);
  mouse(SDL_MOUSEBUTTONDOWN, kx, ky);
  ASSERT_TRUE(be.runFrame());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].control, "volume_mc3");
}

TEST(SdlBackendNoDisplay, InitFailsPointingToHeadless) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string savedWayland = wayland ? wayland : "";
  unsetenv("WAYLAND_DISPLAY");
  // An X display asked for and missing; and no display at all, where SDL would fall back to
  // an invisible off-screen window.
  for (const char* driver : {"x11", static_cast<const char*>(nullptr)}) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    SdlBackend be;
    std::string error;
    EXPECT_FALSE(be.init({}, &error));
    EXPECT_NE(error.find("orvane --headless"), std::string::npos) << error;
    EXPECT_FALSE(be.runFrame());
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  if (wayland) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

}  // namespace
}  // namespace orv::sdl
