#include "testing/synthetic_pack.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

#include "audio/wav_writer.h"
#include "base/constants.h"

namespace orv::testing {

namespace {

constexpr const char* kOneShots[3] = {"bd", "stomp", "voicetag"};

// splitmix64: a different, fixed sequence per seed.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A whole number of steps in [-peak, peak].
float quantised(double v) {
  const double steps = std::round(v / kSyntheticStep);
  const double limit = kSyntheticPeak / kSyntheticStep;
  return static_cast<float>(std::fmax(-limit, std::fmin(limit, steps)) * kSyntheticStep);
}

// Loop n: white noise of its own seed, different on each side, so that any shift in time or
// mix-up of channels or sides shows in a sample comparison.
std::vector<float> loop(int n, int variant = 0) {
  std::vector<float> s(static_cast<std::size_t>(audio::kPackLoopFrames) * 2);
  std::uint64_t state = static_cast<std::uint64_t>(n) * 0x1000193ull +
                        static_cast<std::uint64_t>(variant) * 0x5851F42D4C957F2Dull;
  const int range = static_cast<int>(kSyntheticPeak / kSyntheticStep);  // 512
  for (float& v : s) {
    state = mix(state);
    const int k = static_cast<int>(state % static_cast<std::uint64_t>(2 * range + 1)) - range;
    v = static_cast<float>(k) * kSyntheticStep;
  }
  return s;
}

// The thirty loops, made once per process: every SimApp of a test run (or of a fuzzer's
// inputs) copies them rather than drawing ten million samples again.
const std::vector<float>& cachedLoop(int n) {
  static const std::vector<std::vector<float>> loops = [] {
    std::vector<std::vector<float>> all;
    for (int k = 1; k <= kLoopCount; ++k) all.push_back(loop(k));
    return all;
  }();
  return loops[static_cast<std::size_t>(n - 1)];
}

// One-shot i: a decaying tone, left and right slightly apart.
std::vector<float> oneShot(int i) {
  const int frames = kSyntheticOneShotFrames[i];
  const double freq[3] = {60.0, 180.0, 440.0};
  std::vector<float> s(static_cast<std::size_t>(frames) * 2);
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kSampleRate;
    const double env = 1.0 - static_cast<double>(f) / frames;
    const double ph = 2.0 * std::numbers::pi * freq[i] * t;
    s[static_cast<std::size_t>(2 * f)] = quantised(kSyntheticPeak * env * std::sin(ph));
    s[static_cast<std::size_t>(2 * f + 1)] = quantised(kSyntheticPeak * env * std::sin(ph + 0.5));
  }
  return s;
}

}  // namespace

std::vector<float> syntheticSound(const std::string& className) {
  for (int i = 0; i < 3; ++i)
    if (className == kOneShots[i]) return oneShot(i);
  if (className.size() < 2 || className[0] != 'b') return {};
  int n = 0;
  for (std::size_t i = 1; i < className.size(); ++i) {
    if (className[i] < '0' || className[i] > '9' || n > kLoopCount) return {};
    n = n * 10 + (className[i] - '0');
  }
  if (n < 1 || n > kLoopCount || className[1] == '0') return {};
  return cachedLoop(n);
}

void addSyntheticPack(audio::SoundBank& bank) {
  for (int n = 1; n <= 30; ++n) bank.add("b" + std::to_string(n), cachedLoop(n), false);
  for (int i = 0; i < 3; ++i) bank.add(kOneShots[i], oneShot(i), true);
}

std::vector<float> syntheticLoop(int n, int variant) {
  return variant == 0 ? cachedLoop(n) : loop(n, variant);
}

bool writeSyntheticVariant(const std::string& dir, int variant, std::string* error) {
  auto write = [&](const std::string& name, const std::vector<float>& s) {
    std::vector<std::int16_t> pcm(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) pcm[i] = static_cast<std::int16_t>(s[i] * 32768.0f);
    return audio::writeWavFile(dir + "/" + name + ".wav", pcm.data(), pcm.size() / 2, kSampleRate,
                               error);
  };
  for (int n = 1; n <= 30; ++n)
    if (!write("b" + std::to_string(n), syntheticLoop(n, variant))) return false;
  for (int i = 0; i < 3; ++i)
    if (!write(kOneShots[i], oneShot(i))) return false;
  std::ofstream manifest(dir + "/manifest.tsv");
  for (int n = 1; n <= 30; ++n)
    manifest << 'b' << n << "\tVariant " << variant << ' ' << n << "\tbass\n";
  if (!manifest) {
    *error = dir + "/manifest.tsv: cannot write";
    return false;
  }
  return true;
}

bool writeSyntheticPack(const std::string& dir, std::string* error) {
  auto write = [&](const std::string& name, const std::vector<float>& s) {
    return audio::writeWavFile(dir + "/" + name + ".wav", s.data(), s.size() / 2, kSampleRate,
                               error);
  };
  for (int n = 1; n <= 30; ++n)
    if (!write("b" + std::to_string(n), cachedLoop(n))) return false;
  for (int i = 0; i < 3; ++i)
    if (!write(kOneShots[i], oneShot(i))) return false;
  std::ofstream manifest(dir + "/manifest.tsv");
  manifest << "# Synthetic test pack: noise loops, one per channel.\n";
  for (int n = 1; n <= 30; ++n) manifest << 'b' << n << "\tNoise " << n << "\tdrums\n";
  if (!manifest) {
    *error = dir + "/manifest.tsv: cannot write";
    return false;
  }
  return true;
}

}  // namespace orv::testing
