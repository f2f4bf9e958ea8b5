// The kept sessions from the command line: `--sessions` lists them, `--export` renders one
// again as a mix or as stems.
#pragma once

#include <iosfwd>

#include "app/cli/options.h"

namespace orv::cli {

// Prints ID<TAB>START<TAB>SECONDS, newest first, to `out`; damaged files are named on `err`.
// 0, or 2 when the folder cannot be read.
int runSessions(const Options& options, std::ostream& out, std::ostream& err);
// 0 when written, 2 on bad input (no such session, another pack), 1 when writing failed.
int runExport(const Options& options, std::ostream& err);
// The same on stdout and stderr.
int runSessions(const Options& options);
int runExport(const Options& options);

}  // namespace orv::cli
