// Reading and writing 16-bit PCM WAV files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::loopgen {

// Interleaved 16-bit samples with their layout.
struct Pcm16 {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// The bytes of a canonical 44-byte-header PCM WAV file.
std::vector<uint8_t> encodeWav(const Pcm16& pcm);
// Writes the file; false on an I/O error.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Reads a 16-bit PCM WAV file (any header chunk order); false when it is missing or not one.
bool readWav(const std::string& path, Pcm16& out);

}  // namespace orv::loopgen
