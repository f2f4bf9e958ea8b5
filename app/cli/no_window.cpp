// The window runner of a build without SDL: there is no window to open.
#include <cstdio>

#include "app/cli/windowed.h"

namespace orv::cli {

int runWindowed(const Options& options, const WindowedProbe& probe) {
  (void)options;
  (void)probe;
  std::fprintf(stderr,
               "orvane: this orvane was built without SDL and has no window; run it with "
               "--headless --seconds S (see --help)\n");
  return 2;
}

}  // namespace orv::cli
