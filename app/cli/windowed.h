// The window runner: the mixer in a window on the real platform, its sound from the host this
// build links (the audio device on the desktop, the audio worklet in a page).
#pragma once

#include <functional>

#include "app/cli/options.h"

namespace orv::sdl {
class SdlBackend;
class SdlAudioOutput;
}  // namespace orv::sdl

namespace orv::cli {

// A look into the running window app for harnesses that measure it (benchmarks): called on
// the event thread once the start-up sequence has run, before the first frame. Only the
// desktop's host calls it.
using WindowedProbe = std::function<void(sdl::SdlBackend&, sdl::SdlAudioOutput&)>;

// Opens the window, plays through the host's audio output and runs until the app exits;
// returns the process exit code. A build without SDL links a refusal (exit code 2).
int runWindowed(const Options& options, const WindowedProbe& probe = nullptr);

}  // namespace orv::cli
