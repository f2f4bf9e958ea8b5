#include "platform/audio/sound_bank.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace orv {
namespace {

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Checks the RIFF structure before SDL decodes it, so that a non-WAV or a cut-off file gets a
// message that says so (SDL's loader quietly drops an incomplete tail).
bool checkRiff(const std::vector<unsigned char>& bytes, std::string* why) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *why = "not a WAV file (no RIFF/WAVE header)";
    return false;
  }
  std::size_t at = 12;
  bool haveFmt = false;
  while (at + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + at;
    const std::uint64_t size = le32(chunk + 4);
    const std::uint64_t available = bytes.size() - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) haveFmt = true;
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFmt) {
        *why = "not a valid WAV file (data before format chunk)";
        return false;
      }
      if (size > available) {
        *why = "truncated: its data chunk declares " + std::to_string(size) +
               " bytes but the file holds " + std::to_string(available);
        return false;
      }
      return true;
    }
    at += 8 + size + (size & 1);
  }
  *why = haveFmt ? "truncated: no audio data chunk" : "not a valid WAV file (no format chunk)";
  return false;
}

}  // namespace

bool SoundBank::decodeWav(const std::string& path, std::vector<float>* samples,
                          std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": missing or unreadable";
    return false;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = path + ": unreadable";
    return false;
  }
  std::string why;
  if (!checkRiff(bytes, &why)) {
    *error = path + ": " + why;
    return false;
  }
  SDL_AudioSpec spec;
  Uint8* buf = nullptr;
  Uint32 len = 0;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr || SDL_LoadWAV_RW(rw, 1, &spec, &buf, &len) == nullptr) {
    *error = path + ": not a WAV file SDL can decode (" + SDL_GetError() + ")";
    return false;
  }
  SDL_AudioCVT cvt;
  const int built =
      SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 2, kSampleRate);
  if (built < 0) {
    SDL_FreeWAV(buf);
    *error = path + ": unsupported sample format (" + SDL_GetError() + ")";
    return false;
  }
  std::vector<Uint8> work(static_cast<std::size_t>(len) *
                          static_cast<std::size_t>(cvt.len_mult > 0 ? cvt.len_mult : 1));
  std::memcpy(work.data(), buf, len);
  SDL_FreeWAV(buf);
  std::size_t outBytes = len;
  if (built == 1) {
    cvt.buf = work.data();
    cvt.len = static_cast<int>(len);
    if (SDL_ConvertAudio(&cvt) != 0) {
      *error = path + ": conversion failed (" + SDL_GetError() + ")";
      return false;
    }
    outBytes = static_cast<std::size_t>(cvt.len_cvt);
  }
  const std::size_t frames = outBytes / (2 * sizeof(float));
  samples->assign(frames * 2, 0.0f);
  std::memcpy(samples->data(), work.data(), frames * 2 * sizeof(float));
  return true;
}

bool SoundBank::loadPack(const std::string& dir, std::string* error) {
  sounds_.clear();
  std::vector<Sound> loaded;
  auto load = [&](const std::string& name, bool oneShot) {
    Sound s;
    s.name = name;
    s.oneShot = oneShot;
    if (!decodeWav(dir + "/" + name + ".wav", &s.samples, error)) return false;
    if (!oneShot && s.frames() != kPackLoopFrames) {
      *error = dir + "/" + name + ".wav: loop is " + std::to_string(s.frames()) +
               " frames long at 48 kHz; every loop must be exactly " +
               std::to_string(kPackLoopFrames) + " frames (3.75 s)";
      return false;
    }
    if (oneShot && s.frames() == 0) {
      *error = dir + "/" + name + ".wav: holds no audio";
      return false;
    }
    loaded.push_back(std::move(s));
    return true;
  };
  for (int n = 1; n <= 30; ++n)
    if (!load("b" + std::to_string(n), false)) return false;
  for (const char* name : {"bd", "stomp", "voicetag"})
    if (!load(name, true)) return false;
  sounds_ = std::move(loaded);
  return true;
}

int SoundBank::add(std::string name, std::vector<float> interleaved, bool oneShot) {
  Sound s;
  s.name = std::move(name);
  s.samples = std::move(interleaved);
  s.oneShot = oneShot;
  sounds_.push_back(std::move(s));
  return static_cast<int>(sounds_.size()) - 1;
}

int SoundBank::find(std::string_view name) const {
  for (std::size_t i = 0; i < sounds_.size(); ++i)
    if (sounds_[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace orv
