#include "audio/sound_bank.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/sound_file.h"

namespace orv::audio {

Sound::Sound(std::string soundName, std::vector<float> interleaved, bool isOneShot)
    : name(std::move(soundName)), oneShot(isOneShot) {
  for (const float v : interleaved) {
    const float x = v * 32768.0f;  // exact: a power of two
    if (!(x >= -32768.0f && x <= 32767.0f) || static_cast<float>(static_cast<int>(x)) != x) {
      float_ = std::move(interleaved);  // not 16-bit: kept as it is
      findChunkPeaks();
      return;
    }
  }
  pcm16_.resize(interleaved.size());
  for (std::size_t i = 0; i < interleaved.size(); ++i)
    pcm16_[i] = static_cast<std::int16_t>(interleaved[i] * 32768.0f);
  findChunkPeaks();
}

void Sound::findChunkPeaks() {
  const auto frames = static_cast<std::size_t>(this->frames());
  const std::size_t chunk = kPeakChunk;
  chunkPeaks_.assign(2 * ((frames + chunk - 1) / chunk), 0.0f);
  for (std::size_t c = 0; c * chunk < frames; ++c) {
    const std::size_t from = 2 * c * chunk;
    const std::size_t to = 2 * std::min(frames, (c + 1) * chunk);
    float l = 0.0f;
    float r = 0.0f;
    if (!pcm16_.empty()) {
      int peak[2];
      mix::pcm16Peaks(pcm16_.data() + from, static_cast<int>((to - from) / 2), peak);
      l = static_cast<float>(peak[0]) * mix::kPcm16Scale;
      r = static_cast<float>(peak[1]) * mix::kPcm16Scale;
    } else {
      for (std::size_t i = from; i < to; i += 2) {
        l = std::max(l, std::fabs(float_[i]));
        r = std::max(r, std::fabs(float_[i + 1]));
      }
    }
    chunkPeaks_[2 * c] = l;
    chunkPeaks_[2 * c + 1] = r;
  }
}

std::vector<float> Sound::toFloat() const {
  if (!float_.empty()) return float_;
  std::vector<float> out(pcm16_.size());
  for (std::size_t i = 0; i < pcm16_.size(); ++i) out[i] = at(i);
  return out;
}

Sound::Sound(std::string soundName, std::vector<std::int16_t> interleaved, bool isOneShot)
    : name(std::move(soundName)), oneShot(isOneShot), pcm16_(std::move(interleaved)) {
  findChunkPeaks();
}

bool SoundBank::findSoundFile(const std::string& dir, const std::string& name, std::string* path,
                              std::string* error) {
  std::string found;
  for (const char* ext : kSoundFileExtensions) {
    const std::string candidate = dir + "/" + name + ext;
    struct stat st {};
    // A link counts as present even when it leads nowhere: reading it then says so.
    if (::lstat(candidate.c_str(), &st) != 0) continue;
    if (!found.empty()) {
      *error = found + " and " + candidate + " are both the sound \"" + name +
               "\"; a pack holds one file per sound";
      return false;
    }
    found = candidate;
  }
  if (found.empty()) {
    *error = dir + "/" + name + ".wav: missing (the sound " + name +
             " may also be .aiff, .aif, .flac, .ogg, .opus or .mp3)";
    return false;
  }
  *path = found;
  return true;
}

bool SoundBank::loadPack(const std::string& dir, std::string* error, std::atomic<int>* soundsRead) {
  sounds_.clear();
  std::vector<Sound> loaded;
  auto load = [&](const std::string& name, bool oneShot) {
    std::string path;
    if (!findSoundFile(dir, name, &path, error)) return false;
    SoundLimits limits;
    if (oneShot)
      limits.maxFrames = std::int64_t{kMaxOneShotSeconds} * kSampleRate;
    else
      limits.exactFrames = kPackLoopFrames;
    DecodedSound decoded;
    if (!readSoundFile(path, kSampleRate, limits, &decoded, error)) return false;
    if (!decoded.pcm16.empty())
      loaded.emplace_back(name, std::move(decoded.pcm16), oneShot);
    else
      loaded.emplace_back(name, std::move(decoded.floats), oneShot);
    if (soundsRead != nullptr) soundsRead->fetch_add(1, std::memory_order_relaxed);
    return true;
  };
  for (int n = 1; n <= kLoopCount; ++n)
    if (!load("b" + std::to_string(n), false)) return false;
  for (const char* name : {"bd", "stomp", "voicetag"})
    if (!load(name, true)) return false;
  sounds_ = std::move(loaded);
  return true;
}

int SoundBank::add(std::string name, std::vector<float> interleaved, bool oneShot) {
  sounds_.emplace_back(std::move(name), std::move(interleaved), oneShot);
  return static_cast<int>(sounds_.size()) - 1;
}

int SoundBank::add(std::string name, std::vector<std::int16_t> interleaved, bool oneShot) {
  sounds_.emplace_back(std::move(name), std::move(interleaved), oneShot);
  return static_cast<int>(sounds_.size()) - 1;
}

int SoundBank::find(std::string_view name) const {
  for (std::size_t i = 0; i < sounds_.size(); ++i)
    if (sounds_[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace orv::audio
