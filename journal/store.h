// The state folder: where the session journals live, how a new one is named, which are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/format.h"

namespace orv::journal {

// What the folder keeps: the newest sessions up to this many, and up to this many bytes.
inline constexpr std::size_t kKeptSessions = 50;
inline constexpr std::uint64_t kKeptBytes = 200ull << 20;

// --state-dir when given, else $XDG_STATE_HOME/orvane, else ~/.local/state/orvane; empty when
// there is no home folder either.
std::string stateDir(const std::string& given);

// Whether another orvane holds `path` as the session it is writing now.
bool beingWritten(const std::string& path);

// A listing of the folder's journals, newest first; the files that are not good journals are
// named in `problems` ("PATH: what is wrong") and left out, as are, silently, those another
// orvane is still starting to write.
struct Listing {
  std::vector<Session> sessions;  // summaries: no bytes kept
  std::vector<std::string> problems;
};
// False with an error only when the folder cannot be read at all (a missing one lists empty).
bool listSessions(const std::string& dir, Listing* out, std::string* error);

// The path for a session started at `unixMs`: DIR/YYYYMMDD-HHMMSS[-N].orvj (UTC), a name no
// file there has yet.
std::string newSessionPath(const std::string& dir, std::int64_t unixMs);

// Removes the oldest journals beyond the limits, never `keep` (which counts towards them). Only
// files of ours (*.orvj) are removed; says in `removed` which.
void prune(const std::string& dir, const std::string& keep, std::vector<std::string>* removed);

// The journals of `dir`, newest first (by name: their start times). Empty when there are none
// or the folder cannot be read.
std::vector<std::string> sessionPaths(const std::string& dir);

// Finds a session by its id, or "latest". False with an error naming what was asked.
bool findSession(const std::string& dir, const std::string& id, Session* out,
                 std::vector<std::string>* problems, std::string* error);

}  // namespace orv::journal
