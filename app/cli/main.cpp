// The orvane executable: the mixer in a window, or `--headless` on the simulated platform in
// virtual time with a script of input events, rendering the master output to a WAV file.
// Built without SDL it runs headless only (no_window.cpp refuses the window); built for a
// page, in the window only (page_runners.cpp refuses the rest: a page has no command line and
// no files to write).
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/headless.h"
#include "app/cli/options.h"
#include "app/cli/sessions.h"
#include "app/cli/windowed.h"
#include "app/pack.h"
#include "base/printable.h"

namespace {

using orv::cli::Options;

// The ways orvane runs: the first whose options are given runs, the window when none is.
struct Runner {
  bool (*asked)(const Options&);
  int (*run)(const Options&);
};
constexpr Runner kRunners[] = {
    {[](const Options& o) { return o.sessions; },
     [](const Options& o) { return orv::cli::runSessions(o); }},
    {[](const Options& o) { return !o.exportId.empty(); },
     [](const Options& o) { return orv::cli::runExport(o); }},
    {[](const Options& o) { return o.headless; },
     [](const Options& o) { return orv::cli::runHeadless(o); }},
    {[](const Options&) { return true; },
     [](const Options& o) { return orv::cli::runWindowed(o); }},
};

}  // namespace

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
  // An output that is a pipe whose reader went away fails its write (EPIPE), and a file past
  // a size limit (EFBIG), each said as any write error, rather than ending the app.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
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
  for (const Runner& r : kRunners)
    if (r.asked(parsed.options)) return r.run(parsed.options);
  return 2;
}
