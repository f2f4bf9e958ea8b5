// The runners a page has no use for: it has no command line and no files to write, so it
// always runs the window. Linked in the page's app in place of headless.cpp and sessions.cpp,
// which would bring the simulated platform and the journal into it.
#include "app/cli/headless.h"
#include "app/cli/sessions.h"

namespace orv::cli {

int runHeadless(const Options& options) {
  (void)options;
  return 2;
}

int runSessions(const Options& options) {
  (void)options;
  return 2;
}

int runExport(const Options& options) {
  (void)options;
  return 2;
}

}  // namespace orv::cli
