#include "tools/loopgen/wav.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orv::loopgen {
namespace {

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::vector<uint8_t> encodeWav(const Pcm16& pcm) {
  const uint32_t dataBytes = static_cast<uint32_t>(pcm.samples.size() * 2);
  std::vector<uint8_t> b;
  b.reserve(44 + dataBytes);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(b, 36 + dataBytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, 1);  // PCM
  put16(b, static_cast<uint16_t>(pcm.channels));
  put32(b, static_cast<uint32_t>(pcm.rate));
  put32(b, static_cast<uint32_t>(pcm.rate * pcm.channels * 2));
  put16(b, static_cast<uint16_t>(pcm.channels * 2));
  put16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, dataBytes);
  for (int16_t s : pcm.samples) put16(b, static_cast<uint16_t>(s));
  return b;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool readWav(const std::string& path, Pcm16& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
    return false;
  bool haveFmt = false;
  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    uint32_t len = get32(&b[pos + 4]);
    const uint8_t* body = &b[pos + 8];
    // espeak-ng streams its output and leaves the data length at 0x7ffff000 or similar: take
    // whatever is actually there.
    std::size_t avail = b.size() - (pos + 8);
    std::size_t n = std::min<std::size_t>(len, avail);
    if (!std::memcmp(&b[pos], "fmt ", 4) && n >= 16) {
      if (get16(body) != 1 || get16(body + 14) != 16) return false;
      out.channels = get16(body + 2);
      out.rate = static_cast<int>(get32(body + 4));
      haveFmt = out.channels > 0;
    } else if (!std::memcmp(&b[pos], "data", 4)) {
      if (!haveFmt) return false;
      out.samples.resize(n / 2);
      for (std::size_t i = 0; i < n / 2; ++i)
        out.samples[i] = static_cast<int16_t>(get16(body + 2 * i));
      return true;
    }
    pos += 8 + n + (n & 1);
  }
  return false;
}

}  // namespace orv::loopgen
