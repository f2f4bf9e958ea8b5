// The desktop's window host: the engine on SDL's audio device, played through a Link
// session's tempo follower where the build has Link, the packs switched on a reading thread,
// REC MIX's takes written on a writer thread, the session kept in the state folder.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/window_sound.h"
#include "app/pack_switcher.h"
#include "audio/audio_engine.h"
#include "audio/mix_recorder.h"
#include "audio/mix_tap.h"
#include "audio/tap_writer.h"
#include "base/output_file.h"
#include "base/printable.h"
#include "journal/keeper.h"
#include "journal/store.h"
#include "outbound/recordings.h"
#include "platform/sdl/app_clock.h"
#include "platform/sdl/sdl_audio.h"
#if ORV_HAVE_LINK
#include "platform/sdl/link_session.h"
#endif

namespace orv::cli {

namespace {

// How often --verbose reports the audio callback's load.
constexpr double kLoadReportMs = 10000;

// The mix recorder of a window app: files in --recordings DIR or the music folder, encoded on
// a writer thread; failures always on stderr, saved files with --verbose.
audio::MixRecorder::Options recorderOptions(const Options& o) {
  audio::MixRecorder::Options r;
  r.dir = recordingsDir(o.recordings);
  r.fileName = recordingFileNameNow;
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
  k.recordingsDir = recordingsDir(o.recordings);
  std::error_code ec;
  k.packDir = std::filesystem::absolute(packDir, ec).lexically_normal().string();
  k.runner = "window";
  k.report = [verbose = o.verbose](const std::string& message, bool error) {
    if (error || verbose) std::fprintf(stderr, "orvane: %s\n", message.c_str());
  };
  return k;
}

extern "C" void onHangUp(int) {
  std::raise(SIGTERM);  // SDL's handler of SIGTERM makes it a quit event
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

// What the desktop's window plays through, made once the window is open, in the order each
// part needs the one before; destroyed the other way round.
struct DesktopParts {
  DesktopParts(const Options& o, const std::vector<PackEntry>& packs, int pack,
               audio::SoundBank&& bank, const LoopManifest& manifest)
      : packSwitcher(packs, pack, std::make_unique<audio::SoundBank>(std::move(bank)), manifest,
                     PackSwitcher::Reading::OnThread),
        engine(packSwitcher.playingBank()),
#if ORV_HAVE_LINK
        link(engine),
#endif
        output(engine),
        audio(engine),
        recorder(tapWriter, audio, recorderOptions(o)),
        keeper(packSwitcher.playingBank(), keeping(o, packs, pack)) {
  }

  // `packs` outlives this (the runner's own).
  journal::SessionKeeper::Options keeping(const Options& o, const std::vector<PackEntry>& packs,
                                          int pack) {
    journal::SessionKeeper::Options k =
        keeperOptions(o, packs[static_cast<std::size_t>(pack)].folder);
    k.packFolder = [&packs, this] {
      return packs[static_cast<std::size_t>(packSwitcher.current())].folder;
    };
    k.bankKept = false;  // the switcher frees it once another pack has come in
    return k;
  }

  // The packs the pack control switches between: the one playing decoded, one asked for read
  // on a thread of its own; they outlive the engine that plays them.
  PackSwitcher packSwitcher;
  audio::AudioEngine engine;
  audio::MixTap tap;
#if ORV_HAVE_LINK
  // Playing with others: the engine's output goes to the device through the session's tempo
  // follower, joined with --link or the LINK button. Made before the output, which stops its
  // device before the session goes.
  sdl::LinkSession link;
#endif
  sdl::SdlAudioOutput output;
  audio::AudioCommandQueue audio;
  // REC MIX: the tap's blocks encoded on a writer thread of their own.
  audio::TapWriter tapWriter{tap, audio::TapWriter::Thread::Own};
  audio::MixRecorder recorder;
  // The session's journal: every batch the queue publishes, off the audio thread.
  journal::SessionKeeper keeper;
};

class DesktopSound final : public WindowSound {
 public:
  explicit DesktopSound(const Options& o) : o_(o) {}

  bool prepare(const std::string& packDir, audio::SoundBank& bank, std::string* error) override {
#if !ORV_HAVE_LINK
    if (!o_.windowOnly.empty()) {
      *error = o_.windowOnly.front() +
               ": this orvane is built without Ableton Link (a desktop build finds it in "
               "Debian's ableton-link-dev and libasio-dev)";
      return false;
    }
#else
    if (!o_.timingLog.empty() && !timingLog_.open(o_.timingLog, error)) return false;
#endif
    return loadPackSounds(packDir, bank, error);
  }

  void start(sdl::SdlBackend& backend, const std::vector<PackEntry>& packs, int pack,
             audio::SoundBank&& bank, const LoopManifest& manifest) override {
    // SDL turns SIGINT and SIGTERM into a quit, which ends the app as its exit button does (a
    // take running is finished and named). A hang-up (the terminal closed) asks the same.
    struct sigaction hangUp {};
    hangUp.sa_handler = onHangUp;
    sigemptyset(&hangUp.sa_mask);
    sigaction(SIGHUP, &hangUp, nullptr);

    p_.emplace(o_, packs, pack, std::move(bank), manifest);
    DesktopParts& p = *p_;
    p.packSwitcher.setReport(
        [](const std::string& message) { std::fprintf(stderr, "orvane: %s\n", message.c_str()); });
    p.engine.setTap(&p.tap);
    p.packSwitcher.attach(p.audio);
    p.keeper.start();
    p.keeper.status();
    p.audio.setPublishObserver(
        [&p](std::int64_t frame, const audio::Command* commands, std::size_t count) {
          p.keeper.onPublish(frame, commands, count);
        });
#if ORV_HAVE_LINK
    p.output.setStage(&p.link);
#endif
    p.output.open();
#if ORV_HAVE_LINK
    // The block in the device's buffer, and what the user knows of beyond it.
    p.link.setOutputLatencyMs(p.output.blockFrames() * 1000.0 / kSampleRate + o_.outputLatencyMs);
    if (o_.link) p.link.setEnabled(true);
#endif
    backend.setAudioDeviceListener([&p](const SDL_AudioDeviceEvent& e) {
      SDL_Event event;
      SDL_zero(event);
      event.adevice = e;
      event.type = e.type;
      p.output.handleEvent(event);
    });
  }

  AudioOutput& output() override {
    return p_->output;
  }
  audio::AudioCommandQueue& audio() override {
    return p_->audio;
  }
  MixRecording& recorder() override {
    return p_->recorder;
  }
  SessionHistory& sessions() override {
    return p_->keeper;
  }
  Packs* packs() override {
    return &p_->packSwitcher;
  }

#if ORV_HAVE_LINK
  bool linkButton() const override {
    return true;
  }
  void attachControls(ControlTree& controls) override {
    linkButton_ = &controls.find("link");
    linkButton_->addEventListener(EventKind::Click, "link", [this](const Event&) {
      p_->link.setEnabled(!p_->link.enabled());
    });
  }
  void beforeScreen() override {
    linkButton_->selected = p_->link.enabled();
    linkButton_->label = sessionLabel(p_->link);
  }
  void reportStart() override {
    std::fprintf(stderr, "orvane: Link %s, output latency assumed %.1f ms\n",
                 p_->link.enabled() ? "joined" : "off", p_->link.outputLatencyMs());
  }
#endif

  bool run(sdl::SdlBackend& backend, const WindowedProbe& probe, double startMs) override {
    DesktopParts& p = *p_;
    if (probe) probe(backend, p.output);
    bool reported = !o_.verbose;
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
      const audio::CallbackMeter::Reading r = p.output.callbackLoad();
      std::fprintf(stderr,
                   "orvane: audio callback load %.1f %% of a block on average, %.1f %% at most; "
                   "%llu overruns in %llu callbacks; %llu batches late\n",
                   100 * r.meanLoad, 100 * r.peakLoad, static_cast<unsigned long long>(r.overruns),
                   static_cast<unsigned long long>(r.callbacks),
                   static_cast<unsigned long long>(p.output.lateBatches()));
    };
#if ORV_HAVE_LINK
    std::string error;
    bool timingOk = true;
    const auto drainTiming = [&] {
      if (timingLog_.isOpen() && timingOk && !writeTiming(p.link, timingLog_, &error)) {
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
      if (o_.verbose && backend.clockMs() >= nextLoadReport) {
        reportLoad();
        nextLoadReport += kLoadReportMs;
      }
    }
    reportFirstFrame();
    if (o_.verbose) reportLoad();
#if ORV_HAVE_LINK
    p.output.close();  // the last blocks' timing is in
    drainTiming();
    if (timingLog_.isOpen() && timingOk && !timingLog_.commit(&error)) {
      std::fprintf(stderr, "orvane: %s\n", error.c_str());
      return false;
    }
    if (o_.verbose)
      std::fprintf(stderr, "orvane: Link: the loops jumped to the session's phase %llu times\n",
                   static_cast<unsigned long long>(p.link.realigns()));
#endif
    return true;
  }

  // A take still running when the app ends is finished once the device has stopped.
  void close() override {
    if (!p_) return;
    p_->output.close();
    p_->recorder.finish();
    p_->recorder.status();  // reports where the last take went
    p_->keeper.finish();
    p_->keeper.status();
  }

 private:
  const Options& o_;
#if ORV_HAVE_LINK
  OutputFile timingLog_;
  Control* linkButton_ = nullptr;
#endif
  std::optional<DesktopParts> p_;
};

}  // namespace

std::unique_ptr<WindowSound> makeWindowSound(const Options& options) {
  return std::make_unique<DesktopSound>(options);
}

}  // namespace orv::cli
