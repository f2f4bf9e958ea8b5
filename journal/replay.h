// A kept session rendered again: its batches fed to the same engine on their frames, offline,
// from the start (the engine is deterministic: what comes out is what was played), written as
// FLAC from one second to another: the master output, or one file per sound before the
// master bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_bank.h"
#include "journal/format.h"

namespace orv::journal {

// The pack's fingerprint: its sounds' names, lengths and samples.
std::uint64_t packFingerprint(const audio::SoundBank& bank);

// Whether `bank` is the pack the session played. False with an error naming the pack.
bool checkPack(const Session& s, const audio::SoundBank& bank, std::string* error);

struct Stretch {
  double fromSeconds = 0.0;
  double toSeconds = -1.0;  // below 0: the session's end
};

// Output frames [from, to) of the session for a stretch; false with an error for one that is
// empty or outside the session.
bool stretchFrames(const Session& s, const Stretch& stretch, std::int64_t* from, std::int64_t* to,
                   std::string* error);

struct ExportResult {
  std::int64_t frames = 0;         // written (each file)
  std::vector<std::string> files;  // written, in the bank's order
  double seconds = 0;              // of CPU time taken, on the wall clock
};

// The master output as heard (after the limiter, its look-ahead taken out: output frame f is
// what the offline render of the session gives at f; at the session's end the limiter's tail
// as if every voice then fell silent, as the headless render ends).
bool exportMix(const Session& s, const audio::SoundBank& bank, const Stretch& stretch,
               const std::string& outFile, ExportResult* result, std::string* error);

// The same, rendered a piece at a time where nothing may render it at once (a page without
// threads: a piece each frame). The session and the bank must outlive it.
class MixExport {
 public:
  MixExport();
  ~MixExport();
  MixExport(const MixExport&) = delete;
  MixExport& operator=(const MixExport&) = delete;
  // Checks the pack and the stretch, reads the session's batches and opens the file.
  bool begin(const Session& s, const audio::SoundBank& bank, const Stretch& stretch,
             const std::string& outFile, std::string* error);
  // Renders up to `frames` more frames of the session (0: all that is left); false with an
  // error, the file discarded.
  bool step(std::int64_t frames, std::string* error);
  bool done() const;
  // How far the render is, 0 to 1.
  double progress() const;
  // Once done(): the file put in place.
  bool finish(ExportResult* result, std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One FLAC per sound that sounded in the stretch (DIR/<name>.flac), each the mix of that
// sound's voices as the master bus received it: their sum is the mix before the limiter.
bool exportStems(const Session& s, const audio::SoundBank& bank, const Stretch& stretch,
                 const std::string& dir, ExportResult* result, std::string* error);

}  // namespace orv::journal
