// The two ways the orvane executable runs: in a window on the real platform, or headless on
// the simulated one.
#pragma once

#include "app/runner/options.h"

namespace orv::runner {

// Opens the window, plays through the audio device and runs until the app exits; returns the
// process exit code.
int runWindowed(const Options& options);

}  // namespace orv::runner
