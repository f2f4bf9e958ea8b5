// The sound of a window app and what goes with it, as the window's host makes them: the
// output (SDL's audio device on the desktop, the page's audio worklet in a browser), the Audio
// the core is given, REC MIX's recorder, the session keeper, the packs to switch between, and
// the run of the window's frames. The window runner (windowed.cpp) is the same for every host;
// each build links the one maker of its host: window_sound_desktop.cpp in the desktop's
// orv_window, window_sound_page.cpp in the page's app.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/cli/windowed.h"
#include "app/pack.h"
#include "audio/audio_command_queue.h"
#include "audio/sound_bank.h"
#include "platform/audio_output.h"
#include "platform/controls.h"
#include "platform/packs.h"
#include "platform/recording.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/session.h"

namespace orv::cli {

class WindowSound {
 public:
  virtual ~WindowSound() = default;

  // Before the window opens: the pack's sounds read into `bank`, and what only this host
  // checks of the options. False with the reason in `error`.
  virtual bool prepare(const std::string& packDir, audio::SoundBank& bank, std::string* error) = 0;
  // Once the window is open: the sound made over the bank and opened, the recorder and the
  // keeper started. The packs, the one playing and its manifest are the pack control's.
  virtual void start(sdl::SdlBackend& backend, const std::vector<PackEntry>& packs, int pack,
                     audio::SoundBank&& bank, const LoopManifest& manifest) = 0;

  virtual AudioOutput& output() = 0;
  virtual audio::AudioCommandQueue& audio() = 0;
  virtual MixRecording& recorder() = 0;
  virtual SessionHistory& sessions() = 0;
  // The packs the pack control switches between; null where the host has none.
  virtual Packs* packs() = 0;

  // Whether the layout has the LINK button, which attachControls() then wires.
  virtual bool linkButton() const { return false; }
  virtual void attachControls(ControlTree& controls) { (void)controls; }
  // Each frame before the screen model is made: what the host shows of its own.
  virtual void beforeScreen() {}
  // With --verbose, once started: the host's own lines on stderr.
  virtual void reportStart() {}

  // Runs the window's frames until the app exits. False when the run failed in a way that
  // makes the exit code 2 (said on stderr already). A page never returns from it: the
  // browser's event loop runs the frames on.
  virtual bool run(sdl::SdlBackend& backend, const WindowedProbe& probe, double startMs) = 0;
  // Ends the sound: the output closed, a take still running finished and named, the session
  // kept.
  virtual void close() = 0;
};

// This build's host.
std::unique_ptr<WindowSound> makeWindowSound(const Options& options);

}  // namespace orv::cli
