// Making a FLAC file that was cut short readable again: a take whose disk filled up, or
// whose writer was killed, holds whole frames followed perhaps by part of one, and a
// STREAMINFO block that says nothing of its length (the encoder writes the totals only at
// its end). repairFlac() finds the last whole frame with libFLAC, cuts the file there and
// writes the number of frames it holds into STREAMINFO, so that any reader (ours included,
// which refuses a FLAC of unknown length) takes it as what it is.
#pragma once

#include <cstdint>
#include <string>

namespace orv::audio {

struct FlacRepair {
  bool ok = false;
  std::uint64_t frames = 0;  // sample frames in the repaired file
  std::uint64_t bytes = 0;   // its size
  std::string error;         // why it could not be repaired
};

// Repairs the FLAC file open for reading and writing on `fd` (its position is not used).
FlacRepair repairFlac(int fd);

}  // namespace orv::audio
