#include "app/cli/windowed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <string>

#include "app/app.h"
#include "app/layout.h"
#include "app/pack.h"
#include "app/pack_switcher.h"
#include "app/screen_view.h"
#include "audio/audio_command_queue.h"
#include "audio/audio_engine.h"
#include "audio/mix_recorder.h"
#include "audio/mix_tap.h"
#include "audio/sound_bank.h"
#ifndef __EMSCRIPTEN__
#include "journal/keeper.h"
#include "journal/store.h"
#endif
#include "base/output_file.h"
#include "base/printable.h"
#include "outbound/build_settings.h"
#include "platform/demo_ads.h"
#include "platform/no_ads.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_backend.h"
#if ORV_HAVE_LINK
#include "platform/sdl/link_session.h"
#endif
#ifdef __EMSCRIPTEN__
#include "platform/web/browser_loop.h"
#include "platform/web/page_pack.h"
#include "platform/web/web_audio.h"
#include "platform/web/web_recording.h"
#endif

namespace orv::cli {

namespace {

#ifndef __EMSCRIPTEN__
// How often --verbose reports the audio callback's load.
constexpr double kLoadReportMs = 10000;

// The mix recorder of a window app: files in --recordings DIR or the music folder, encoded on
// a writer thread; failures always on stderr, saved files with --verbose.
audio::MixRecorder::Options recorderOptions(const Options& o) {
  audio::MixRecorder::Options r;
  r.dir = o.recordings.empty() ? audio::defaultRecordingsDir() : o.recordings;
  r.writerThread = true;
  r.report = [verbose = o.verbose](const std::string& message, bool error) {
    if (error || verbose) std::fprintf(stderr, "orvane: %s\n", printableMessage(message).c_str());
  };
  return r;
}

// The session keeper of a window app: the journal in --state-dir or the user's state folder;
// problems always on stderr, saved files with --verbose.
journal::SessionKeeper::Options keeperOptions(const Options& o, const std::string& packDir) {
  journal::SessionKeeper::Options k;
  k.stateDir = journal::stateDir(o.stateDir);
  k.recordingsDir = o.recordings.empty() ? audio::defaultRecordingsDir() : o.recordings;
  std::error_code ec;
  k.packDir = std::filesystem::absolute(packDir, ec).lexically_normal().string();
  k.runner = "window";
  k.report = [verbose = o.verbose](const std::string& message, bool error) {
    if (error || verbose) std::fprintf(stderr, "orvane: %s\n", message.c_str());
  };
  return k;
}
#else
// The mix recorder of a page: takes encoded as their blocks arrive from the worklet, each
// finished file handed to the page (the share sheet or the downloads); the screen names it.
audio::MixRecorder::Options pageRecorderOptions(const Options& o) {
  audio::MixRecorder::Options r;
  r.dir = web::kRecordingsDir;
  r.writerThread = false;
  r.report = [verbose = o.verbose](const std::string& message, bool error) {
    if (error || verbose) std::fprintf(stderr, "orvane: %s\n", printableMessage(message).c_str());
  };
  r.saved = [](const std::string& path) { web::offerRecording(path); };
  r.place = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
  return r;
}
#endif

#ifndef __EMSCRIPTEN__
extern "C" void onHangUp(int) {
  std::raise(SIGTERM);  // SDL's handler of SIGTERM makes it a quit event
}
#endif

int fail(const std::string& message) {
  std::fprintf(stderr, "orvane: %s\n", printableMessage(message).c_str());
  return 2;
}

#if ORV_HAVE_LINK
// What LINK says: off, or the other peers and the session's tempo.
std::string sessionLabel(const sdl::LinkSession& link) {
  if (!link.enabled()) return "LINK";
  const std::size_t peers = link.peers();
  const double tempo = link.tempo();
  char text[64];
  std::snprintf(text, sizeof text, "%zu PEER%s \xC2\xB7 %.*f BPM", peers, peers == 1 ? "" : "S",
                std::fabs(tempo - std::round(tempo)) < 0.05 ? 0 : 1, tempo);
  return text;
}

// --timing-log: each block's first output frame and its host time at the output, a line each.
bool writeTiming(sdl::LinkSession& link, OutputFile& log, std::string* error) {
  std::string lines;
  sdl::LinkSession::Timing t;
  while (link.takeTiming(&t))
    lines += std::to_string(t.frame) + "\t" + std::to_string(t.hostUs) + "\n";
  return lines.empty() || log.write(lines.data(), lines.size(), error);
}
#endif

}  // namespace

#ifdef __EMSCRIPTEN__
namespace {

// The page's loader as the source of the packs asked for.
class PagePacks final : public PackSwitcher::Source {
 public:
  void begin(const PackEntry& pack) override {
    name_ = pack.name;
    web::fetchPagePack(pack.name, pack.folder);
  }
  double poll(audio::SoundBank& bank, std::string* error) override {
    return web::pollPagePack(name_, bank, error);
  }

 private:
  std::string name_;
};

}  // namespace
#endif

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
  audio::SoundBank bank;
  LoopManifest manifest;
#ifdef __EMSCRIPTEN__
  // A page that decoded the pack holds its sounds already; otherwise the files are read.
  const bool sounds =
      web::takePageSounds(bank, &error) || (error.empty() && loadPackSounds(packDir, bank, &error));
#else
  const bool sounds = loadPackSounds(packDir, bank, &error);
#endif
  if (!sounds || !loadPackManifest(packDir, manifest, &error)) return fail(error);
#if !ORV_HAVE_LINK
  if (!o.windowOnly.empty())
    return fail(o.windowOnly.front() +
                ": this orvane is built without Ableton Link (a desktop build finds it in "
                "Debian's ableton-link-dev and libasio-dev)");
#else
  OutputFile timingLog;
  if (!o.timingLog.empty() && !timingLog.open(o.timingLog, &error)) return fail(error);
#endif

  const double stageWidth = std::clamp(o.stageWidth, kStageWidth, kMaxStageWidth);
  const double stageHeight = std::clamp(o.stageHeight, kStageHeight, kMaxStageHeight);
  sdl::SdlBackend backend(stageWidth, stageHeight);
  if (!backend.init(sdlOptions(o.window, builtAssets), &error)) return fail(error);
#ifndef __EMSCRIPTEN__
  // SDL turns SIGINT and SIGTERM into a quit, which ends the app as its exit button does (a
  // take running is finished and named). A hang-up (the terminal closed) asks the same.
  struct sigaction hangUp {};
  hangUp.sa_handler = onHangUp;
  sigemptyset(&hangUp.sa_mask);
  sigaction(SIGHUP, &hangUp, nullptr);
#endif
  // Which apps open the links the app hands out, found out before the first one.
  backend.links().setVerbose(o.verbose);
  backend.links().prefetch();

#ifdef __EMSCRIPTEN__
  // The packs the pack control switches between: the page downloads and decodes one asked for
  // (the app plays on meanwhile); only their names and kinds are held here, the samples go to
  // the worklet.
  PagePacks pagePacks;
  audio::SoundBank names;
  for (int id = 0; id < bank.size(); ++id)
    names.add(bank.sound(id).name, std::vector<std::int16_t>{}, bank.sound(id).oneShot);
  PackSwitcher packSwitcher(packs, pack, std::make_unique<audio::SoundBank>(std::move(names)),
                            manifest, PackSwitcher::Reading::FromSource);
  packSwitcher.setSource(&pagePacks);
  packSwitcher.setReport(
      [](const std::string& message) { std::fprintf(stderr, "orvane: %s\n", message.c_str()); });
  // Sound: the engine renders in the page's audio worklet; the event-side Audio's batches go
  // there as they are published, a fixed latency after their event time on the context's clock.
  web::WebAudioOutput output(std::move(bank), [&backend] { return backend.clockMs(); });
  audio::AudioCommandQueue audio(output);
  packSwitcher.attach(audio);
  // REC MIX: the worklet's engine cuts the take from its output; its blocks come back to this
  // tap, are encoded as they arrive and the finished file goes to the page.
  audio::MixTap tap;
  audio::MixRecorder recorder(tap, audio, pageRecorderOptions(o));
  output.setRecordingTap(&tap, [&recorder] { recorder.pump(); });
  // A take still running when the app ends is finished before the sound closes.
  output.setBeforeClose([&recorder] {
    recorder.finish();
    recorder.status();
  });
  output.open();
  audio.setHeardClock([&output](double t) { return output.heardFrame(t); });
#else
  // The packs the pack control switches between: the one playing decoded, one asked for read
  // on a thread of its own; they outlive the engine that plays them.
  PackSwitcher packSwitcher(packs, pack, std::make_unique<audio::SoundBank>(std::move(bank)),
                            manifest, PackSwitcher::Reading::OnThread);
  packSwitcher.setReport(
      [](const std::string& message) { std::fprintf(stderr, "orvane: %s\n", message.c_str()); });
  // Sound: the engine, the device, and the event-side Audio whose batches land a fixed latency
  // after their event time. The loop and the audio output read the one app clock.
  audio::AudioEngine engine(packSwitcher.playingBank());
  audio::MixTap tap;
  engine.setTap(&tap);
#if ORV_HAVE_LINK
  // Playing with others: the engine's output goes to the device through the session's tempo
  // follower, joined with --link or the LINK button. Made before the output, which stops its
  // device before the session goes.
  sdl::LinkSession link(engine);
#endif
  sdl::SdlAudioOutput output(engine);
  audio::AudioCommandQueue audio(engine);
  packSwitcher.attach(audio);
  audio::MixRecorder recorder(tap, audio, recorderOptions(o));
  // The session's journal: every batch the queue publishes, off the audio thread.
  journal::SessionKeeper::Options keeping = keeperOptions(o, packDir);
  keeping.packFolder = [&packs, &packSwitcher] {
    return packs[static_cast<std::size_t>(packSwitcher.current())].folder;
  };
  keeping.bankKept = false;  // the switcher frees it once another pack has come in
  journal::SessionKeeper keeper(packSwitcher.playingBank(), keeping);
  keeper.start();
  keeper.status();
  audio.setPublishObserver(
      [&keeper](std::int64_t frame, const audio::Command* commands, std::size_t count) {
        keeper.onPublish(frame, commands, count);
      });
#if ORV_HAVE_LINK
  output.setStage(&link);
#endif
  output.open();
#if ORV_HAVE_LINK
  // The block in the device's buffer, and what the user knows of beyond it.
  link.setOutputLatencyMs(output.blockFrames() * 1000.0 / kSampleRate + o.outputLatencyMs);
  if (o.link) link.setEnabled(true);
#endif
  // What the screen follows the beat by: the frame heard at a moment, the output's latency and
  // buffered block after the frame an event then would take effect on.
  audio.setHeardClock([&output](double t) {
    return output.frameFor(t) - std::llround(output.inputToSoundMs() * 48.0);
  });
  backend.setAudioDeviceListener([&output](const SDL_AudioDeviceEvent& e) {
    SDL_Event event;
    SDL_zero(event);
    event.adevice = e;
    event.type = e.type;
    output.handleEvent(event);
  });
#endif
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

#ifdef __EMSCRIPTEN__
  NoSessionHistory keeper;
#endif
  Platform platform{audio, backend.screen(), loop,  backend.device(), backend.links(),
                    *ads,  recorder,         keeper};
  platform.packs = &packSwitcher;
  // A take still running when the app ends is finished once the device has stopped.
  const auto closeAudio = [&] {
    output.close();
    recorder.finish();
    recorder.status();  // reports where the last take went
#ifndef __EMSCRIPTEN__
    keeper.finish();
    keeper.status();
#endif
  };
  try {
#if ORV_HAVE_LINK
    buildLayout(backend.controls(), manifest, stageWidth, backend.view().points(), true);
    Control& linkButton = backend.controls().find("link");
    linkButton.addEventListener(EventKind::Click, "link",
                                [&link](const Event&) { link.setEnabled(!link.enabled()); });
#else
    buildLayout(backend.controls(), manifest, stageWidth, backend.view().points());
#endif
    OrvaneApp app(platform, buildSettings());
#if ORV_HAVE_LINK
    backend.setScreenModel([&app, &link, &linkButton](screen::ScreenModel& m) {
      linkButton.selected = link.enabled();
      linkButton.label = sessionLabel(link);
      describeScreen(app.state(), m);
    });
#else
    backend.setScreenModel([&app](screen::ScreenModel& m) { describeScreen(app.state(), m); });
#endif
    loop.deliver(backend.clockMs(), [&app] { app.start(); });
    if (o.verbose) {
      std::fprintf(stderr, "orvane: %s\n", backend.rendererText().c_str());
      std::fprintf(stderr, "orvane: %s\n", output.describe().c_str());
      std::fprintf(stderr, "orvane: input to sound %.1f ms\n", output.inputToSoundMs());
#if ORV_HAVE_LINK
      std::fprintf(stderr, "orvane: Link %s, output latency assumed %.1f ms\n",
                   link.enabled() ? "joined" : "off", link.outputLatencyMs());
#endif
    }
#ifdef __EMSCRIPTEN__
    (void)probe;
    (void)startMs;
    web::runInBrowser(backend, output);  // the page's events and frames run it from here on
#else
    if (probe) probe(backend, output);
    bool reported = !o.verbose;
    const auto reportFirstFrame = [&] {
      if (reported || backend.firstPresentMs() < 0) return;
      reported = true;
      const double presented = backend.firstPresentMs();
      const double unix =
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
              .count() -
          (sdl::appClockMs() - presented) / 1000.0;
      std::fprintf(stderr,
                   "orvane: first frame presented %.1f ms after start-up began, thirty voices "
                   "started (unix time %.6f)\n",
                   presented - startMs, unix);
    };
    // The audio callback's health, measured on the audio thread: every ten seconds, and at
    // the end.
    double nextLoadReport = backend.clockMs() + kLoadReportMs;
    const auto reportLoad = [&] {
      const audio::CallbackMeter::Reading r = output.callbackLoad();
      std::fprintf(stderr,
                   "orvane: audio callback load %.1f %% of a block on average, %.1f %% at most; "
                   "%llu overruns in %llu callbacks; %llu batches late\n",
                   100 * r.meanLoad, 100 * r.peakLoad, static_cast<unsigned long long>(r.overruns),
                   static_cast<unsigned long long>(r.callbacks),
                   static_cast<unsigned long long>(output.lateBatches()));
    };
#if ORV_HAVE_LINK
    bool timingOk = true;
    const auto drainTiming = [&] {
      if (timingLog.isOpen() && timingOk && !writeTiming(link, timingLog, &error)) {
        timingOk = false;
        std::fprintf(stderr, "orvane: %s\n", error.c_str());
      }
    };
#endif
    while (backend.runFrame()) {
#if ORV_HAVE_LINK
      drainTiming();
#endif
      reportFirstFrame();
      if (o.verbose && backend.clockMs() >= nextLoadReport) {
        reportLoad();
        nextLoadReport += kLoadReportMs;
      }
    }
    reportFirstFrame();
    if (o.verbose) reportLoad();
#if ORV_HAVE_LINK
    output.close();  // the last blocks' timing is in
    drainTiming();
    if (timingLog.isOpen() && timingOk && !timingLog.commit(&error)) {
      std::fprintf(stderr, "orvane: %s\n", error.c_str());
      closeAudio();
      return 2;
    }
    if (o.verbose)
      std::fprintf(stderr, "orvane: Link: the loops jumped to the session's phase %llu times\n",
                   static_cast<unsigned long long>(link.realigns()));
#endif
#endif
  } catch (const std::exception& e) {
    closeAudio();
    return fail(e.what());
  }
  closeAudio();
  return backend.exitCode();
}

}  // namespace orv::cli
