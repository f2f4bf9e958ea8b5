#include "app/cli/sessions.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <ostream>

#include "app/cli/script.h"
#include "app/pack.h"
#include "journal/replay.h"
#include "journal/store.h"

namespace orv::cli {

namespace {

std::string folder(const Options& o, std::ostream& err) {
  const std::string dir = journal::stateDir(o.stateDir);
  if (dir.empty()) err << "orvane: no state folder (no home folder); give --state-dir DIR\n";
  return dir;
}

}  // namespace

int runSessions(const Options& o, std::ostream& out, std::ostream& err) {
  const std::string dir = folder(o, err);
  if (dir.empty()) return 2;
  journal::Listing listing;
  std::string error;
  if (!journal::listSessions(dir, &listing, &error)) {
    err << "orvane: " << printable(error, 4096) << "\n";
    return 2;
  }
  for (const std::string& p : listing.problems)
    err << "orvane: " << printable(p, 4096) << " (skipped)\n";
  for (const journal::Session& s : listing.sessions) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", s.seconds());
    out << s.id << "\t" << journal::isoTime(s.header.startUnixMs) << "\t" << seconds << "\n";
  }
  return 0;
}

int runExport(const Options& o, std::ostream& err) {
  const std::string dir = folder(o, err);
  if (dir.empty()) return 2;
  journal::Session session;
  std::vector<std::string> problems;
  std::string error;
  const bool found = journal::findSession(dir, o.exportId, &session, &problems, &error);
  for (const std::string& p : problems) err << "orvane: " << printable(p, 4096) << " (skipped)\n";
  if (!found) {
    err << "orvane: " << printable(error, 4096) << "\n";
    return 2;
  }
  // The pack it was played with, or the one given.
  const std::string packDir = o.assets.empty() ? session.header.packDir : o.assets;
  audio::SoundBank bank;
  if (!loadPackSounds(packDir, bank, &error)) {
    err << "orvane: " << printable(error, 4096) << " (the pack of session " << session.id << ")\n";
    return 2;
  }
  journal::Stretch stretch;
  stretch.fromSeconds = o.from;
  stretch.toSeconds = o.to;
  journal::ExportResult result;
  const bool ok = o.stems.empty()
                      ? journal::exportMix(session, bank, stretch, o.out, &result, &error)
                      : journal::exportStems(session, bank, stretch, o.stems, &result, &error);
  if (!ok) {
    err << "orvane: " << printable(error, 4096) << "\n";
    const bool input =
        error.find("session") == 0 || error.find("no such folder") != std::string::npos;
    return input ? 2 : 1;
  }
  if (o.verbose) {
    const double audioSeconds = static_cast<double>(result.frames) / kSampleRate;
    char text[160];
    std::snprintf(text, sizeof text, "orvane: %.1f s of audio in %.2f s (%.0fx real time)\n",
                  audioSeconds, result.seconds, audioSeconds / std::max(result.seconds, 1e-9));
    err << text;
    for (const std::string& f : result.files) err << "orvane: wrote " << printable(f, 4096) << "\n";
  }
  return 0;
}

int runSessions(const Options& o) {
  return runSessions(o, std::cout, std::cerr);
}

int runExport(const Options& o) {
  return runExport(o, std::cerr);
}

}  // namespace orv::cli
