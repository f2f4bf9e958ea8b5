// Fuzz target: the pack's sound-file reader (libsndfile, libsoxr and the limits checked from
// the header) on any file, as a one-shot and as a loop. It must refuse what it cannot read
// with a message naming the file, and whatever it accepts is stereo of the length its limits
// allow, every sample a finite number.
//
// The custom mutator aims at what decides memory and time: it finds the header fields of WAV
// (RIFF, fmt, fact, data sizes), AIFF (COMM, SSND), FLAC (STREAMINFO), Ogg Vorbis and Opus
// (identification headers) and sets one of them to a value at a boundary (0, 1, the largest,
// rates and channel counts just in and out of range); otherwise it leaves the input to
// libFuzzer's own mutations.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/sound_bank.h"
#include "audio/sound_file.h"
#include "scratch_file.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using orv::audio::DecodedSound;
using orv::audio::SoundLimits;

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "fuzz_wav: %s %s\n", what, detail.c_str());
  std::abort();
}

void check(const std::string& path, const SoundLimits& limits) {
  DecodedSound sound;
  std::string error;
  if (orv::audio::readSoundFile(path, orv::kSampleRate, limits, &sound, &error)) {
    if (!sound.pcm16.empty() && !sound.floats.empty()) fail("both sample kinds set");
    if (sound.pcm16.size() % 2 != 0 || sound.floats.size() % 2 != 0)
      fail("odd number of samples for stereo");
    const std::int64_t frames = sound.frames();
    if (frames <= 0) fail("accepted a sound without audio");
    if (limits.exactFrames > 0 ? frames != limits.exactFrames : frames > limits.maxFrames)
      fail("accepted a sound of the wrong length", std::to_string(frames));
    for (float x : sound.floats)
      if (!std::isfinite(x)) fail("accepted a sample that is not a finite number");
  } else if (error.rfind(path + ": ", 0) != 0 || error.size() <= path.size() + 2) {
    fail("refusal without the file's name and a reason", error);
  }
}

// ---- The mutator ----

struct Field {
  std::size_t at;
  int bytes;     // 1, 2, 4 (or 8: a 64-bit size); 10: AIFF's 80-bit rate
  bool big;      // big-endian
  int kind;      // what its values mean
  int bitShift;  // for FLAC's packed fields: the field is `bits` wide at this shift of a
  int bits;      //   big-endian 64-bit word at `at`
};

enum Kind { kSize, kRate, kChannels, kBits, kFormat };

void put(std::uint8_t* p, int bytes, bool big, std::uint64_t v) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (big ? bytes - 1 - i : i);
    p[i] = static_cast<std::uint8_t>(v >> shift);
  }
}

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The header fields of whatever formats the bytes look like.
std::vector<Field> fields(const std::uint8_t* d, std::size_t n) {
  std::vector<Field> f;
  auto at = [&](std::size_t i, const char* tag) {
    return i + 4 <= n && std::memcmp(d + i, tag, 4) == 0;
  };
  if (n >= 12 && (at(0, "RIFF") || at(0, "RF64")) && at(8, "WAVE")) {
    f.push_back({4, 4, false, kSize, 0, 0});
    for (std::size_t i = 12; i + 8 <= n;) {
      const std::uint32_t size = le32(d + i + 4);
      f.push_back({i + 4, 4, false, kSize, 0, 0});
      if (at(i, "fmt ") && i + 24 <= n) {
        f.push_back({i + 8, 2, false, kFormat, 0, 0});
        f.push_back({i + 10, 2, false, kChannels, 0, 0});
        f.push_back({i + 12, 4, false, kRate, 0, 0});
        f.push_back({i + 16, 4, false, kSize, 0, 0});
        f.push_back({i + 20, 2, false, kSize, 0, 0});
        f.push_back({i + 22, 2, false, kBits, 0, 0});
      }
      if ((at(i, "fact") || at(i, "ds64")) && i + 12 <= n)
        f.push_back({i + 8, 4, false, kSize, 0, 0});
      if (at(i, "ds64") && i + 32 <= n) {
        f.push_back({i + 8, 8, false, kSize, 0, 0});
        f.push_back({i + 16, 8, false, kSize, 0, 0});
        f.push_back({i + 24, 8, false, kSize, 0, 0});
      }
      if (at(i, "data")) break;
      i += 8 + std::size_t{size} + (size & 1);
    }
  }
  if (n >= 12 && at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) {
    f.push_back({4, 4, true, kSize, 0, 0});
    for (std::size_t i = 12; i + 8 <= n;) {
      const std::uint32_t size = be32(d + i + 4);
      f.push_back({i + 4, 4, true, kSize, 0, 0});
      if (at(i, "COMM") && i + 26 <= n) {
        f.push_back({i + 8, 2, true, kChannels, 0, 0});
        f.push_back({i + 10, 4, true, kSize, 0, 0});
        f.push_back({i + 14, 2, true, kBits, 0, 0});
        f.push_back({i + 16, 10, true, kRate, 0, 0});
      }
      if (at(i, "SSND") && i + 16 <= n) f.push_back({i + 8, 4, true, kSize, 0, 0});
      i += 8 + std::size_t{size} + (size & 1);
    }
  }
  // FLAC's STREAMINFO: after "fLaC" and a block header, 18 bytes of packed fields.
  if (n >= 8 + 18 && at(0, "fLaC")) {
    f.push_back({5, 3, true, kSize, 0, 0});            // block length
    f.push_back({8 + 10, 8, true, kRate, 44, 20});     // sample rate, 20 bits
    f.push_back({8 + 10, 8, true, kChannels, 41, 3});  // channels - 1
    f.push_back({8 + 10, 8, true, kBits, 36, 5});      // bits per sample - 1
    f.push_back({8 + 10, 8, true, kSize, 0, 36});      // total samples, 36 bits
  }
  for (std::size_t i = 0; i + 19 <= n; ++i) {
    if (d[i] == 1 && std::memcmp(d + i + 1, "vorbis", 6) == 0 && i + 16 <= n) {
      f.push_back({i + 11, 1, false, kChannels, 0, 0});
      f.push_back({i + 12, 4, false, kRate, 0, 0});
    }
    if (std::memcmp(d + i, "OpusHead", 8) == 0) {
      f.push_back({i + 9, 1, false, kChannels, 0, 0});
      f.push_back({i + 10, 2, false, kSize, 0, 0});  // pre-skip
      f.push_back({i + 12, 4, false, kRate, 0, 0});
    }
  }
  return f;
}

std::uint64_t boundary(int kind, std::mt19937& rng) {
  static const std::uint64_t sizes[] = {0,          1,          2,           3,          4,
                                        44,         0x7FFFFFFF, 0x80000000,  0xFFFFFFFF, 0xFFFFFFFE,
                                        180000 * 4, 180000 * 8, 2880000 * 8, 1ull << 40, ~0ull};
  static const std::uint64_t rates[] = {
      0,     1,     3999,  4000,   8000,   11025,  22050,   32000,      44100,     47999,
      48000, 48001, 96000, 192000, 768000, 768001, 0xFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
  static const std::uint64_t channels[] = {0, 1, 2, 3, 6, 7, 8, 255, 256, 0xFFFF};
  static const std::uint64_t bits[] = {0, 1, 4, 7, 8, 12, 16, 20, 24, 31, 32, 33, 64, 0xFFFF};
  static const std::uint64_t formats[] = {0, 1, 2, 3, 6, 7, 0x11, 0x31, 0x55, 0xFFFE, 0xFFFF};
  auto pick = [&](const auto& table) {
    return table[std::uniform_int_distribution<std::size_t>(0, std::size(table) - 1)(rng)];
  };
  switch (kind) {
    case kRate:
      return pick(rates);
    case kChannels:
      return pick(channels);
    case kBits:
      return pick(bits);
    case kFormat:
      return pick(formats);
    default:
      return pick(sizes);
  }
}

// AIFF's sample rate: an 80-bit extended float.
void putExtended(std::uint8_t* p, std::uint64_t rate) {
  std::memset(p, 0, 10);
  if (rate == 0) return;
  int exponent = 63;
  std::uint64_t mantissa = rate;
  while ((mantissa & (1ull << 63)) == 0) {
    mantissa <<= 1;
    --exponent;
  }
  put(p, 2, true, static_cast<std::uint64_t>(16383 + exponent));
  put(p + 2, 8, true, mantissa);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
  std::mt19937 rng(seed);
  const std::vector<Field> f = fields(data, size);
  // Half the time (when there is a header to aim at) one of its fields goes to a boundary.
  if (f.empty() || rng() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  const Field& field = f[rng() % f.size()];
  const std::uint64_t v = boundary(field.kind, rng);
  if (field.bytes == 10) {
    putExtended(data + field.at, v);
  } else if (field.bits > 0) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = word << 8 | data[field.at + static_cast<std::size_t>(i)];
    const std::uint64_t mask = ((1ull << field.bits) - 1) << field.bitShift;
    std::uint64_t value = field.kind == kChannels || field.kind == kBits ? v - 1 : v;
    word = (word & ~mask) | ((value << field.bitShift) & mask);
    put(data + field.at, 8, true, word);
  } else {
    put(data + field.at, field.bytes, field.big, v);
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = orv::fuzz::writeScratch("wav", ".wav", data, size);
  SoundLimits oneShot;
  check(path, oneShot);
  SoundLimits loop;
  loop.exactFrames = orv::audio::kPackLoopFrames;
  check(path, loop);
  return 0;
}
