#include "app/cli/windowed.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <string>

#include "app/app.h"
#include "app/cli/sdl_options.h"
#include "app/cli/window_sound.h"
#include "app/layout.h"
#include "app/pack.h"
#include "app/screen_view.h"
#include "audio/sound_bank.h"
#include "base/printable.h"
#include "outbound/build_settings.h"
#include "platform/demo_ads.h"
#include "platform/no_ads.h"
#include "platform/sdl/app_clock.h"
#include "platform/sdl/sdl_backend.h"

namespace orv::cli {

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "orvane: %s\n", printableMessage(message).c_str());
  return 2;
}

}  // namespace

sdl::SdlOptions sdlOptions(const WindowOptions& w, const std::string& assetDir) {
  sdl::SdlOptions so;
  so.assetDir = assetDir;
  so.screenshotPath = w.screenshot;
  so.renderer = w.renderer == "gpu"        ? sdl::RendererChoice::Gpu
                : w.renderer == "software" ? sdl::RendererChoice::Software
                                           : sdl::RendererChoice::Auto;
  if (w.afterMs >= 0) so.screenshotAfterMs = w.afterMs;
  if (w.width > 0) so.width = w.width;
  if (w.height > 0) so.height = w.height;
  so.fullscreen = w.fullscreen;
  if (w.vsync >= 0) so.vsync = w.vsync == 1;
  return so;
}

int runWindowed(const Options& o, const WindowedProbe& probe) {
  const double startMs = sdl::appClockMs();
  // The pack: the user's own with --assets, else the one built next to the binary. The glyph
  // atlas always comes from the build's own assets.
  const std::string builtAssets = builtAssetsDir();
  std::vector<PackEntry> packs;
  int pack = 0;
  std::string error;
  if (!choosePack(o.assets.empty() ? builtAssets : o.assets, o.pack, &packs, &pack, &error))
    return fail(error);
  const std::string packDir = packs[static_cast<std::size_t>(pack)].folder;
  const double stageWidth = std::clamp(o.stageWidth, kStageWidth, kMaxStageWidth);
  const double stageHeight = std::clamp(o.stageHeight, kStageHeight, kMaxStageHeight);
  // The window (opened below), then the sound, which goes before it.
  sdl::SdlBackend backend(stageWidth, stageHeight);
  const std::unique_ptr<WindowSound> sound = makeWindowSound(o);
  audio::SoundBank bank;
  LoopManifest manifest;
  if (!sound->prepare(packDir, bank, &error) || !loadPackManifest(packDir, manifest, &error))
    return fail(error);

  if (!backend.init(sdlOptions(o.window, builtAssets), &error)) return fail(error);
  // Which apps open the links the app hands out, found out before the first one.
  backend.links().setVerbose(o.verbose);
  backend.links().prefetch();

  // Sound: the event-side Audio's batches land a fixed latency after their event time, on the
  // frame the output maps it to; the screen follows the beat by the frame heard.
  sound->start(backend, packs, pack, std::move(bank), manifest);
  AudioOutput& output = sound->output();
  audio::AudioCommandQueue& audio = sound->audio();
  audio.setHeardClock([&output](double t) { return output.heardFrame(t); });
  EventLoop& loop = backend.loop();
  routeEvents(loop, backend.controls(), output.mapper(),
              [&audio](std::int64_t frame) { audio.publishAt(frame); });
  loop.seed(o.seedGiven ? o.seed : std::random_device{}());

  NoAds noAds;
  DemoAds demoAds(loop, stageWidth, stageHeight);
  Advertising* ads = &noAds;
  if (o.ads == AdsMode::Demo) {
    ads = &demoAds;
    backend.setAds(&demoAds);
  }

  Platform platform{audio,
                    backend.screen(),
                    loop,
                    backend.device(),
                    backend.links(),
                    *ads,
                    sound->recorder(),
                    sound->sessions()};
  platform.packs = sound->packs();
  try {
    buildLayout(backend.controls(), manifest, stageWidth, backend.view().points(),
                sound->linkButton());
    sound->attachControls(backend.controls());
    OrvaneApp app(platform, buildSettings());
    backend.setScreenModel([&app, &sound](screen::ScreenModel& m) {
      sound->beforeScreen();
      describeScreen(app.state(), m);
    });
    loop.deliver(backend.clockMs(), [&app] { app.start(); });
    if (o.verbose) {
      std::fprintf(stderr, "orvane: %s\n", backend.rendererText().c_str());
      std::fprintf(stderr, "orvane: %s\n", output.describe().c_str());
      std::fprintf(stderr, "orvane: input to sound %.1f ms\n", output.inputToSoundMs());
      sound->reportStart();
    }
    if (!sound->run(backend, probe, startMs)) {
      sound->close();
      return 2;
    }
  } catch (const std::exception& e) {
    sound->close();
    return fail(e.what());
  }
  sound->close();
  return backend.exitCode();
}

}  // namespace orv::cli
