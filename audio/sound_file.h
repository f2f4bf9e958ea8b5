// Reading one sound file of a pack into interleaved stereo at the engine's rate: WAV, AIFF,
// FLAC, Ogg Vorbis, Ogg Opus and MP3 through libsndfile, other rates converted by libsoxr at
// its very high quality. Everything that decides how much memory the sound takes (the file's
// size, its channels, its rate, its length after conversion) is checked from the file and its
// header before a single sample is allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/constants.h"

namespace orv::audio {

// The file names a pack's sound may have: "<name><extension>", one of these.
inline constexpr const char* kSoundFileExtensions[] = {".wav", ".aiff", ".aif", ".flac",
                                                       ".ogg", ".opus", ".mp3"};

// What a sound file must be to be read.
struct SoundLimits {
  // The file itself, in bytes.
  std::uint64_t maxFileBytes = 128ull << 20;
  // > 0: the sound must come to exactly this many frames at the engine's rate (rounded to
  // the nearest frame, as the converter makes them).
  std::int64_t exactFrames = 0;
  // Otherwise at most this many frames at the engine's rate.
  std::int64_t maxFrames = 60 * kSampleRate;
};

// A decoded sound: interleaved stereo at the engine's rate. 16-bit (and 8-bit) PCM at the
// engine's rate comes as 16-bit samples, exactly as stored; everything else as float.
struct DecodedSound {
  std::vector<std::int16_t> pcm16;
  std::vector<float> floats;
  std::int64_t frames() const {
    return static_cast<std::int64_t>((pcm16.size() + floats.size()) / 2);
  }
};

// Reads `path` into `out` at `rate` frames a second. False with "PATH: what is wrong" in
// `error` when the file is missing, not a regular file, too large, in no format it reads,
// neither mono nor stereo, outside the limits, cut short, or holds samples that are not
// finite numbers.
bool readSoundFile(const std::string& path, int rate, const SoundLimits& limits, DecodedSound* out,
                   std::string* error);

}  // namespace orv::audio
