// Shows the layout in the real window in one of a few states, with made-up levels, so the
// look can be judged without the app's core:
//   orv_layout_preview [--state launch|mixer|playing|menu|keys|stutter|banner|ad]
//                      [--assets DIR] [--size WxH] [--screenshot FILE [--after-ms N]]
//                      [--at-ms T] [--stage-width UNITS]
// --at-ms T draws the levels and every moving picture as at T ms, so that two screenshots of
// a state are the same pixels.
#define SDL_MAIN_HANDLED
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/cli/options.h"
#include "app/cli/sdl_options.h"
#include "app/layout.h"
#include "platform/demo_ads.h"
#include "platform/sdl/sdl_backend.h"

using namespace orv;

namespace {

void hide(ControlTree& t, const std::string& name) {
  t.find(name).visible = false;
}

// What the start-up sequence leaves hidden.
void startupState(ControlTree& t) {
  hide(t, "studderHold");
  hide(t, "hide");
  for (int n = 1; n <= 30; ++n) {
    hide(t, "g" + std::to_string(n));
    hide(t, "gg" + std::to_string(n));
    hide(t, "blinker" + std::to_string(n));
    hide(t, "blinkerstop" + std::to_string(n));
  }
  hide(t, "studderControl");
  hide(t, "keyss");
  t.find("keyss").mouseEnabled = false;
  hide(t, "reset");
  hide(t, "playarray");
  t.find("rec").alpha = 0;
  hide(t, "stopgen");
  for (const char* m : {"soundcloud", "options_mc", "facebook_mc", "play_mc", "moreapps_mc"})
    hide(t, m);
  hide(t, "sharebox");
  hide(t, "closeme");
  // The pack control's list starts closed.
  for (int i = 1; i <= kPackItems; ++i) hide(t, "packitem" + std::to_string(i));
}

void playing(ControlTree& t) {
  hide(t, "intro");
  for (int n : {1, 4, 7, 12, 17, 20, 23, 28}) {
    const std::string s = std::to_string(n);
    t.find("g" + s).visible = true;
    t.find("gg" + s).visible = true;
    t.find("blinker" + s).visible = true;
  }
  t.find("studderControl").visible = true;
  t.find("blinker7").visible = false;
  t.find("blinkerstop7").visible = true;
  t.find("playarray").visible = true;
  t.find("reset").visible = true;
  t.find("rec").alpha = 1;
  t.find("songgen").visible = false;
  t.find("stopgen").visible = true;
}

void openMixer(ControlTree& t) {
  hide(t, "covers");
  hide(t, "vcontrol");
  hide(t, "logohead");
  t.find("volume_mc4").y += 14;
  t.find("volume_mc20").y += 30;
  t.find("balance_mc12").x -= 8;
  t.find("dapper4").alpha = 1;
}

// What the screen shows of the preview's made-up state: the channels whose rings are lit are
// on, at the levels the frame listener sets.
void describe(ControlTree& t, screen::ScreenModel& m) {
  m.loopsOn = 0;
  for (int n = 1; n <= 30; ++n) {
    const std::string s = std::to_string(n);
    const auto rect = [](const Control& c) {
      return Rect{c.stageX(), c.stageY(), c.width, c.height};
    };
    screen::ChannelView& v = m.channels[static_cast<std::size_t>(n - 1)];
    v.on = t.find("gg" + s).shown();
    v.level = std::clamp(t.find("capper" + s).alpha, 0.0, 1.0);
    v.colour = t.find("happer" + s).colour;
    v.volumeKnob = rect(t.find(n == 1 ? std::string("volume_mc") : "volume_mc" + s));
    v.balanceKnob = rect(t.find(n == 1 ? std::string("balance_mc") : "balance_mc" + s));
    m.loopsOn += v.on;
  }
  m.mixSize = 0;
  for (int k = 2; k <= 8; ++k)
    if (t.find("num" + std::to_string(k)).selected) m.mixSize = k;
  for (std::size_t i = 0; i < kLoopFamilies.size(); ++i)
    m.familyColours[i] = familyColour(kLoopFamilies[i]);
}

}  // namespace

int main(int argc, char** argv) {
  cli::WindowOptions window;
  std::string assetDir = ORV_ASSET_DIR;
  std::string state = "playing";
  double atMs = -1;
  double stageWidth = kStageWidth, stageHeight = kStageHeight;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size();) {
    std::string error;
    const int used = cli::parseWindowOption(args, i, window, &error);
    if (used < 0) {
      std::fprintf(stderr, "orv_layout_preview: %s\n", error.c_str());
      return 2;
    }
    if (used > 0) {
      i += static_cast<std::size_t>(used);
      continue;
    }
    const std::string& a = args[i];
    if (a == "--state" && i + 1 < args.size()) {
      state = args[i + 1];
      i += 2;
    } else if (a == "--at-ms" && i + 1 < args.size()) {
      atMs = std::atof(args[i + 1].c_str());
      i += 2;
    } else if (a == "--stage-width" && i + 1 < args.size()) {
      stageWidth = std::clamp(std::atof(args[i + 1].c_str()), kStageWidth, kMaxStageWidth);
      i += 2;
    } else if (a == "--stage-height" && i + 1 < args.size()) {
      stageHeight = std::clamp(std::atof(args[i + 1].c_str()), kStageHeight, kMaxStageHeight);
      i += 2;
    } else if (a == "--assets" && i + 1 < args.size()) {
      assetDir = args[i + 1];
      i += 2;
    } else {
      std::fprintf(stderr, "orv_layout_preview: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const sdl::SdlOptions options = cli::sdlOptions(window, assetDir);
  sdl::SdlBackend be(stageWidth, stageHeight);
  std::string error;
  if (!be.init(options, &error)) {
    std::fprintf(stderr, "orv_layout_preview: %s\n", error.c_str());
    return 2;
  }
  LoopManifest manifest;
  std::string why;
  if (!loadManifest(options.assetDir + "/manifest.tsv", manifest, &why))
    std::fprintf(stderr, "orv_layout_preview: default loop names (%s)\n", why.c_str());
  ControlTree& t = be.controls();
  buildLayout(t, manifest, stageWidth);
  startupState(t);
  DemoAds ads(be.loop(), stageWidth, stageHeight);
  be.setAds(&ads);
  be.setScreenModel([&t](screen::ScreenModel& m) { describe(t, m); });
  be.pinDrawTime(atMs);
  if (state != "launch") playing(t);
  if (state == "mixer" || state == "menu" || state == "keys" || state == "stutter") openMixer(t);
  if (state == "menu")
    for (const char* m : {"soundcloud", "options_mc", "facebook_mc", "play_mc", "moreapps_mc"})
      t.find(m).visible = true;
  if (state == "keys") t.find("keyss").visible = true;
  if (state == "stutter") t.find("studderHold").visible = true;
  if (state == "stutter" || state == "menu") {
    t.find("sharebox").visible = true;
    t.find("closeme").visible = true;
  }
  if (state == "banner" || state == "ad") {
    hide(t, "logohead");
    ads.showBanner(BannerSize::Smart, HAlign::Center, VAlign::Top);
  }
  if (state == "ad") {
    ads.loadInterstitial("demo", true);
  }
  // Made-up levels for the lit channels; pads toggle on touch like the app's.
  t.stage().addEventListener(EventKind::Frame, "levels", [&t, atMs](const Event& e) {
    const double ms = atMs >= 0 ? atMs : e.timeMs;
    for (int n = 1; n <= 30; ++n) {
      const std::string s = std::to_string(n);
      const bool on = t.find("gg" + s).visible;
      const double level = on ? 0.55 + 0.45 * std::sin(ms * 0.011 + n) : 0.0;
      t.find("capper" + s).alpha = level;
      t.find("g" + s).alpha = level;
    }
  });
  for (int n = 1; n <= 30; ++n) {
    const std::string s = std::to_string(n);
    t.find("happer" + s).addEventListener(EventKind::TouchBegin, "pad", [&t, s](const Event&) {
      const bool on = !t.find("gg" + s).visible;
      t.find("gg" + s).visible = on;
      t.find("g" + s).visible = on;
    });
  }
  t.find("intro").addEventListener(EventKind::TouchBegin, "skip",
                                   [&t](const Event&) { t.find("intro").visible = false; });
  while (be.runFrame()) {
  }
  std::fprintf(stderr, "orv_layout_preview: %llu frames in %.0f ms (%s)\n",
               static_cast<unsigned long long>(be.framesDrawn()), be.clockMs(),
               SDL_GetCurrentVideoDriver());
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(be.renderer(), &info) == 0)
    std::fprintf(stderr, "orv_layout_preview: renderer %s\n", info.name);
  return be.exitCode();
}
