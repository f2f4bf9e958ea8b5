#include "app/runner/windowed.h"

#include <cstdio>

namespace orv::runner {

// The SDL backend (window, renderer, input, audio device, demo ads) plugs in here: build the
// layout into the backend's screen, start OrvaneApp on its platform, and run its frames until
// the device reports an exit.
int runWindowed(const Options&) {
  std::fputs("orvane: the window backend is not built yet; use --headless\n", stderr);
  return 2;
}

}  // namespace orv::runner
