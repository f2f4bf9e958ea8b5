// The whole app on the simulated platform: the sound pack, the layout, the offline audio
// engine, the virtual clock and the real start-up sequence, wired as the window app wires
// them. Behaviour tests drive it with scripted input and check control state and the
// rendered master output, sample by sample.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/layout.h"
#include "app/pack.h"
#include "app/pack_switcher.h"
#include "audio/mix_recorder.h"
#include "audio/mix_tap.h"
#include "audio/offline_audio.h"
#include "audio/sound_bank.h"
#include "audio/tap_writer.h"
#include "journal/keeper.h"
#include "outbound/build_settings.h"
#include "platform/sim/sim_platform.h"
#include "testing/applied_settings.h"

namespace orv::testing {

struct SimAppOptions {
  // Directory of the sound pack (b1.wav..b30.wav, bd, stomp, voicetag and an optional
  // manifest.tsv). Empty: the pack built next to the running binary.
  std::string assetsDir;
  // Use the synthetic pack made in memory instead of files: thirty distinct noise loops of
  // the pack's length and short one-shots, every sample a multiple of 1/4096 within
  // +-0.25, so that expected outputs can be computed exactly.
  bool syntheticPack = false;
  // A pack made once and shared by many SimApps (a fuzzer makes one per input); used as it
  // is in place of the two above, and must outlive every SimApp given it.
  const audio::SoundBank* sharedBank = nullptr;
  // With a shared bank, the pads' names (default names when null).
  const LoopManifest* sharedManifest = nullptr;
  std::uint64_t seed = 1;
  bool adsSupported = false;
  // Width and height of the stage the layout spreads over (buildLayout).
  double stageWidth = kStageWidth;
  double stageHeight = kStageHeight;
  // Keep the master output from time 0 (output()).
  bool capture = true;
  // Where REC MIX puts its takes; empty: nowhere (a take is refused, as for a folder that
  // can't be written).
  std::string recordingsDir;
  // Told of every finished take and every recording failure.
  std::function<void(const std::string& message, bool error)> recordingReport;
  // The session keeper, started, that journals the run and offers the earlier session back;
  // none when null (nothing is kept). Must outlive the SimApp.
  journal::SessionKeeper* keeper = nullptr;
  // The packs the pack control switches between (listPacks) and which of them the pack above
  // is; with fewer than two the control stays hidden. A pack asked for is read in the
  // handler that asks, so it comes in on that handler's frame.
  std::vector<PackEntry> packs;
  int pack = 0;
  // Read a pack asked for on a thread of its own, as the window does (it then comes in on a
  // later handler, once read), rather than in the handler that asks.
  bool readPacksOnThread = false;
  // Ad units, store ids and page addresses; the build's own by default.
  Settings settings = buildSettings();
};

class SimApp {
 public:
  // Loads the pack (throws std::runtime_error naming the file and the fault), builds the
  // layout, wires the offline audio to the virtual clock (each handler's batch published at
  // its event time, the output rendered up to every due moment) and runs the start-up
  // sequence as the event at virtual time 0.
  explicit SimApp(const SimAppOptions& options);
  SimApp(const SimApp&) = delete;
  SimApp& operator=(const SimApp&) = delete;

  sim::SimPlatform& sim() { return sim_; }
  State& state() { return app_.state(); }
  OrvaneApp& app() { return app_; }
  audio::OfflineAudio& audio() { return offline_; }
  // The bank the app started with.
  const audio::SoundBank& bank() const { return bank_; }
  // The packs the pack control switches between; null without SimAppOptions::packs.
  PackSwitcher* packs() { return packs_.get(); }
  // The Audio the core was given: remembers the setting last applied to every voice.
  const AppliedSettings& applied() const { return applied_; }
  AppliedSettings& applied() { return applied_; }

  // Advances virtual time to `ms`, running frames (60 per second), timers and delayed calls
  // in time order and rendering the output up to each of them. Stops once the app exits.
  void runUntil(double ms);
  double now() const { return sim_.now(); }

  // The captured master output, interleaved stereo: frame f is at virtual time f / 48 ms.
  const std::vector<float>& output() const { return offline_.captured(); }

  // Opens the mixer the way a user does: waits until the intro has gone (4500 ms after
  // launch; runs to 4600 ms if earlier), then touches vcontrol, which lifts the cover that
  // blocks the pads and knobs.
  void openMixer();

  // The mix recording, encoded whenever the output is rendered.
  audio::MixRecorder& recorder() { return recorder_; }
  // Ends a take still running where the output is now and completes its file (as at exit).
  void finishRecording() {
    offline_.engine().flushTailToTap();  // a take ends where the render's output does
    recorder_.finish();
  }

  // The samples of loop b<n> as the engine plays them (48 kHz stereo, interleaved).
  const audio::Sound& soloLoop(int n) const;

  // Where the pack built next to the running binary is: "<dir of binary>/assets", or
  // "<its parent>/assets" for binaries one folder down (tests).
  static std::string defaultAssetsDir();

 private:
  audio::SoundBank ownBank_;
  const audio::SoundBank& bank_;
  LoopManifest manifest_;
  audio::OfflineAudio offline_;
  audio::MixTap tap_;
  audio::TapWriter tapWriter_{tap_, audio::TapWriter::Thread::Pumped};
  audio::MixRecorder recorder_;
  AppliedSettings applied_;
  std::unique_ptr<PackSwitcher> packs_;
  sim::SimPlatform sim_;
  OrvaneApp app_;
};

}  // namespace orv::testing
