// One REC MIX take's file: the blocks of the take, in order, encoded as 24-bit FLAC by
// FlacFileWriter into a new file beside its name (OutputFile: a random temporary name made
// O_CREAT|O_EXCL|O_NOFOLLOW, never waiting on a FIFO, held under flock while written); frames
// lost to a full ring keep their place as silence. finish() gives it its name once it is
// complete, the first free "-2", "-3"... where the name is taken, never replacing a file.
//
// A fault keeps what was recorded: after a write that failed part way (a full disk, a file
// size limit) the file is cut after its last whole FLAC frame and its STREAMINFO given the
// frames it holds (audio/flac_repair.h); a folder removed while the take ran is made again
// and the take copied into it; a folder that takes no new name (made read-only) keeps it
// under its temporary name. What was kept, where and why is said in the outcome.
//
// Writer side only: one thread at a time, never the audio thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/flac_writer.h"
#include "audio/mix_tap.h"

namespace orv::audio {

class TakeFile {
 public:
  // Makes the take's file for the final name `path`. False with the system's reason (a
  // folder missing or not writable); the open never blocks.
  bool open(const std::string& path, std::string* reason);
  // Encodes the block (its lost frames as silence first). False once a write has failed:
  // the rest of the take is dropped and finish() keeps what the file holds.
  bool add(const TapBlock& block);
  bool failed() const { return !failure_.empty(); }
  // Frames lost to a full ring.
  std::uint64_t lost() const { return lost_; }

  // What became of a finished take.
  struct Outcome {
    bool faulted = false;  // a write failed, or the file could not be put in place whole
    std::string file;      // where it is (its name, or its temporary name); empty: lost
    std::uint64_t keptFrames = 0;
    std::string report;   // for stderr: where it went, how long, what was lost and why
    bool always = false;  // said whatever the verbosity (a fault, frames lost)
    std::string screen;   // for the screen's note after the file's name; empty when all is well
  };
  // Completes the file and puts it in place, or keeps what can be kept. Once.
  Outcome finish();

 private:
  FlacFileWriter writer_;
  std::uint64_t lost_ = 0;
  std::string failure_;  // the first write error
};

// Seconds of `frames` as messages give them: "12.3 s".
std::string secondsText(std::uint64_t frames);

// The takes a killed run left in `folder` (stale temporaries of ours, their writer gone) made
// into readable files "NAME-recovered.flac", cut after their last whole frame and their length
// written into the header; our other temporaries there, and takes with nothing in them,
// removed. Returns what to say of each, and whether it is said whatever the verbosity.
std::vector<std::pair<std::string, bool>> recoverStaleTakes(const std::string& folder);

}  // namespace orv::audio
