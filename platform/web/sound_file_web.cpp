// The browser build's reading of sound files. The page has no libsndfile: it plays the pack
// the page decoded and wrote into the file system (web/loader.js), 16-bit WAV at the engine's
// rate, through SDL's WAV loader, and refuses everything else with the same kind of message as
// the desktop's reader.
#include <SDL.h>

#include <string>
#include <vector>

#include "audio/sound_file.h"
#include "base/regular_file.h"

namespace orv::audio {

bool readSoundFile(const std::string& path, int rate, const SoundLimits& limits, DecodedSound* out,
                   std::string* error) {
  out->pcm16.clear();
  out->floats.clear();
  std::string bytes;
  if (!readRegularFile(path, limits.maxFileBytes, &bytes, error)) return false;
  SDL_AudioSpec spec;
  Uint8* buf = nullptr;
  Uint32 len = 0;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr || SDL_LoadWAV_RW(rw, 1, &spec, &buf, &len) == nullptr) {
    *error = path + ": not a WAV file this page can read (" + SDL_GetError() + ")";
    return false;
  }
  const bool pcm16 = spec.format == AUDIO_S16LSB && spec.freq == rate &&
                     (spec.channels == 1 || spec.channels == 2);
  const std::int64_t frames = pcm16 ? len / (2 * spec.channels) : 0;
  std::string why;
  if (!pcm16)
    why = "the page reads only 16-bit WAV at " + std::to_string(rate) + " Hz, mono or stereo";
  else if (frames == 0)
    why = "holds no audio";
  else if (limits.exactFrames > 0 && frames != limits.exactFrames)
    why = "loop is " + std::to_string(frames) + " frames long; every loop must be exactly " +
          std::to_string(limits.exactFrames) + " frames";
  else if (limits.exactFrames == 0 && frames > limits.maxFrames)
    why = "is longer than " + std::to_string(limits.maxFrames / rate) + " s";
  if (!why.empty()) {
    SDL_FreeWAV(buf);
    *error = path + ": " + why;
    return false;
  }
  const auto* samples = reinterpret_cast<const std::int16_t*>(buf);
  out->pcm16.resize(static_cast<std::size_t>(frames) * 2);
  for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
    const std::int16_t l = samples[i * spec.channels];
    out->pcm16[2 * i] = l;
    out->pcm16[2 * i + 1] = spec.channels == 2 ? samples[i * 2 + 1] : l;
  }
  SDL_FreeWAV(buf);
  return true;
}

}  // namespace orv::audio
