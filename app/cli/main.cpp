// The orvane executable: the mixer in a window, or `--headless` on the simulated platform in
// virtual time with a script of input events, rendering the master output to a WAV file.
// Built without SDL (ORV_NO_WINDOW) it runs headless only; built for a page, in the window
// only.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/headless.h"
#include "app/cli/options.h"
#include "app/cli/sessions.h"
#include "app/pack.h"
#include "base/printable.h"
#ifndef ORV_NO_WINDOW
#include "app/cli/windowed.h"
#endif

int main(int argc, char** argv) {
  using namespace orv::cli;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedOptions parsed = parseOptions(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "orvane: %s\n\n%s", orv::printableMessage(parsed.error).c_str(),
                 usageText().c_str());
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
#ifndef __EMSCRIPTEN__
  // An output that is a pipe whose reader went away fails its write (EPIPE), and a file past
  // a size limit (EFBIG), each said as any write error, rather than ending the app.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  if (parsed.options.listPacks) {
    // The packs of the assets folder, the default first, as packs.tsv names their folders.
    const std::string dir =
        parsed.options.assets.empty() ? orv::builtAssetsDir() : parsed.options.assets;
    std::vector<orv::PackEntry> packs;
    std::string error;
    if (!orv::listPacks(dir, &packs, &error)) {
      std::fprintf(stderr, "orvane: %s\n", error.c_str());
      return 2;
    }
    for (const orv::PackEntry& p : packs) std::printf("%s\t%s\n", p.name.c_str(), p.listed.c_str());
    return 0;
  }
#ifdef __EMSCRIPTEN__
  // A page has no command line and no files to write: it always runs the window.
  if (parsed.options.headless) return 2;
#else
  if (parsed.options.sessions) return runSessions(parsed.options, std::cout, std::cerr);
  if (!parsed.options.exportId.empty()) return runExport(parsed.options, std::cerr);
  if (parsed.options.headless) return runHeadless(parsed.options);
#endif
#ifdef ORV_NO_WINDOW
  std::fprintf(stderr,
               "orvane: this orvane was built without SDL and has no window; run it with "
               "--headless --seconds S (see --help)\n");
  return 2;
#else
  return runWindowed(parsed.options);
#endif
}
