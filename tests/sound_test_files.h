// Sound files for the tests: real ones in any format libsndfile writes, and WAV files whose
// header says whatever a case needs (a hostile header no encoder would write).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace orv::test {

// Writes interleaved samples (`channels` per frame) with libsndfile in `format`
// (SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ...): floats as
// libsndfile scales them, 16-bit samples as they are. False when libsndfile cannot write that
// format.
template <typename Sample>
bool writeSoundAs(const std::filesystem::path& path, int format, int rate, int channels,
                  const std::vector<Sample>& interleaved) {
  std::filesystem::remove(path);  // may be a hard link into a shared pack: never write through
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  const auto frames =
      static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
  sf_count_t written = 0;
  if constexpr (std::is_same_v<Sample, float>)
    written = sf_writef_float(f, interleaved.data(), frames);
  else
    written = sf_writef_short(f, interleaved.data(), frames);
  return sf_close(f) == 0 && written == frames;
}

inline bool writeSound(const std::filesystem::path& path, int format, int rate, int channels,
                       const std::vector<float>& interleaved) {
  return writeSoundAs(path, format, rate, channels, interleaved);
}
inline bool writeSound16(const std::filesystem::path& path, int format, int rate, int channels,
                         const std::vector<std::int16_t>& interleaved) {
  return writeSoundAs(path, format, rate, channels, interleaved);
}

// The bytes of a file, all of them.
inline std::string slurpBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8 & 0xff);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// The bytes of a WAV file with this header: `format` 1 (integer) or 3 (float), any channel
// count, rate and bit depth, `frames` frames of a repeating pattern as its data.
inline std::string wavBytes(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                            std::uint16_t bits, std::uint32_t frames) {
  const std::uint32_t block = channels * bits / 8u;
  const std::uint32_t data = frames * block;
  std::string s = "RIFF";
  put32(s, 36 + data);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, format);
  put16(s, channels);
  put32(s, rate);
  put32(s, rate * block);
  put16(s, static_cast<std::uint16_t>(block));
  put16(s, bits);
  s += "data";
  put32(s, data);
  s.reserve(s.size() + data);
  for (std::uint32_t i = 0; i < data; ++i) s += static_cast<char>((i * 7) & 0x3f);
  return s;
}

// Replaces `path` (never writing through a hard link) with these bytes.
inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace orv::test
