// The decoded sound pack: every sound as stereo at the engine's rate, interleaved, loaded and
// checked once before anything starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/mix_kernels.h"
#include "base/assert.h"
#include "base/constants.h"

namespace orv::audio {

// Length every loop of the pack must have: two bars at 128 BPM.
inline constexpr std::int64_t kPackLoopFrames = 180000;
// Sounds of a pack: thirty loops and three one-shots.
inline constexpr int kPackSounds = 33;
// Longest one-shot the pack may hold.
inline constexpr int kMaxOneShotSeconds = 60;

// One decoded sound: interleaved stereo at kSampleRate. Kept as 16-bit samples when every
// sample is one (a 16-bit file at 48 kHz, as the pack's are: half the memory, the same bits
// mixed), else as float.
class Sound {
 public:
  std::string name;
  bool oneShot = false;  // played from the one-shot pool rather than a loop slot

  Sound() = default;
  Sound(std::string soundName, std::vector<float> interleaved, bool isOneShot);
  Sound(std::string soundName, std::vector<std::int16_t> interleaved, bool isOneShot);

  std::int64_t frames() const {
    return static_cast<std::int64_t>((pcm16_.size() + float_.size()) / 2);
  }
  // Sample `i` of L R L R ..., as float.
  float at(std::size_t i) const {
    ORV_ASSERT(i < pcm16_.size() + float_.size());
    return float_.empty() ? static_cast<float>(pcm16_[i]) * mix::kPcm16Scale : float_[i];
  }
  std::vector<float> toFloat() const;
  // The stored samples: exactly one of the two is set, unless the sound is empty.
  const std::int16_t* pcm16() const { return pcm16_.empty() ? nullptr : pcm16_.data(); }
  const float* floats() const { return float_.empty() ? nullptr : float_.data(); }
  // Bytes the samples take.
  std::size_t bytes() const {
    return pcm16_.size() * sizeof(std::int16_t) + float_.size() * sizeof(float);
  }

  // The largest absolute sample of each side in each run of kPeakChunk frames from frame 0
  // (the last run maybe shorter), as float: left and right of run 0, of run 1, ... The mixer
  // takes a voice's peaks from them: rounding is monotonic, so the largest sample times a
  // gain is the largest of the products.
  static constexpr int kPeakChunk = 64;
  const float* chunkPeaks() const { return chunkPeaks_.data(); }

 private:
  void findChunkPeaks();

  std::vector<std::int16_t> pcm16_;
  std::vector<float> float_;
  std::vector<float> chunkPeaks_;
};

// The sounds the engine can play, found by class name. Immutable once the engine runs.
class SoundBank {
 public:
  // Loads the packaged set from `dir`: loops b1..b30 and one-shots bd, stomp, voicetag, each
  // one file named after the sound with one of kSoundFileExtensions (b1.wav, b1.flac, ...;
  // two files for one sound are refused as ambiguous). Every loop must come to exactly
  // kPackLoopFrames frames at 48 kHz, every one-shot to at most kMaxOneShotSeconds. On
  // failure returns false and sets `error` to a message naming the file and the fault; the
  // bank is then left empty. `soundsRead`, when given, counts the sounds read as they are
  // (another thread may watch it); kPackSounds in all.
  bool loadPack(const std::string& dir, std::string* error, std::atomic<int>* soundsRead = nullptr);

  // The file of sound `name` in `dir`; false with a message when there is none or more than
  // one.
  static bool findSoundFile(const std::string& dir, const std::string& name, std::string* path,
                            std::string* error);

  // Adds a sound from interleaved stereo samples at kSampleRate (tests build banks this way).
  // Returns its id.
  int add(std::string name, std::vector<float> interleaved, bool oneShot);
  int add(std::string name, std::vector<std::int16_t> interleaved, bool oneShot);

  // Id of the sound with this class name, or -1.
  int find(std::string_view name) const;
  const Sound& sound(int id) const {
    ORV_ASSERT(id >= 0 && id < size());
    return sounds_[static_cast<std::size_t>(id)];
  }
  int size() const { return static_cast<int>(sounds_.size()); }

 private:
  std::vector<Sound> sounds_;
};

}  // namespace orv::audio
