// The master bus limiter on rendered samples: the ceiling on hostile material (full-scale
// squares, lone spikes, inter-sample peaks), transparency below the threshold (the input
// delayed, sample for sample), the same output whatever the block sizes, a stereo-linked
// smooth gain without distortion on steady tones, recovery after loud passages and after
// thinning a mix, the tail that ends an offline render, and no allocation while limiting.
#include "tests/allocation_counter.h"
// (first: it replaces operator new for this executable)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_command_queue.h"
#include "audio/audio_engine.h"
#include "audio/limiter.h"
#include "audio/offline_audio.h"
#include "audio/sound_bank.h"
#include "testing/audio_measure.h"

namespace orv {
namespace {

using audio::Limiter;
using audio::Sound;
using testing::dB;

constexpr int kRate = 48000;
constexpr int kDelay = Limiter::kLookahead;
constexpr double kPi = std::numbers::pi;

// Interleaved stereo of `frames` frames, each side from `f(frame, side)`.
std::vector<float> signal(int frames, const std::function<double(int, int)>& f) {
  std::vector<float> s(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c)
      s[static_cast<std::size_t>(2 * i + c)] = static_cast<float>(f(i, c));
  return s;
}

// The whole signal through one limiter, in blocks of `block` frames, followed by enough
// silence for the delay line to empty: the output aligned with the input, frame for frame.
std::vector<float> limit(const std::vector<float>& in, int block = 256) {
  std::vector<float> padded = in;
  padded.resize(in.size() + 2 * kDelay, 0.0f);
  std::vector<float> out(padded.size());
  Limiter limiter;
  const int frames = static_cast<int>(padded.size() / 2);
  for (int i = 0; i < frames; i += block)
    limiter.process(padded.data() + 2 * i, out.data() + 2 * i, std::min(block, frames - i));
  return std::vector<float>(out.begin() + 2 * kDelay, out.end());
}

float samplePeak(const std::vector<float>& s) {
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::fabs(v));
  return peak;
}

struct Hostile {
  const char* name;
  std::function<double(int, int)> f;
};

// Half a second each, started abruptly (the attack has no warning but its look-ahead).
std::vector<Hostile> hostile() {
  std::mt19937 rng(7);
  std::vector<double> noise(2 * kRate);
  std::uniform_real_distribution<double> u(-4.0, 4.0);
  for (double& v : noise) v = u(rng);
  return {
      {"full-scale square, 100 Hz", [](int i, int) { return (i / 240) % 2 ? -1.0 : 1.0; }},
      {"full-scale square, 3 kHz", [](int i, int) { return (i / 8) % 2 ? -1.0 : 1.0; }},
      {"square at fs/4 (true peak +3 dB)", [](int i, int) { return (i / 2) % 2 ? -1.0 : 1.0; }},
      {"fs/4 sine at 45 degrees (samples -3 dB, true peak 0 dB)",
       [](int i, int) { return std::sin(kPi / 2 * i + kPi / 4); }},
      {"fs/4 sine peaking a quarter of the way between samples",
       [](int i, int) { return std::sin(kPi / 2 * i + kPi / 8); }},
      {"fs/4 sine at 45 degrees, 12 dB hot",
       [](int i, int c) { return 4.0 * std::sin(kPi / 2 * i + kPi / 4 + c); }},
      {"lone full-scale spikes",
       [](int i, int c) { return i % 4001 == 1000 ? (c ? -1.0 : 1.0) : 0.0; }},
      {"a lone spike 18 dB over full scale", [](int i, int) { return i == 9000 ? 8.0 : 0.0; }},
      {"alternating samples at Nyquist", [](int i, int) { return i % 2 ? -1.0 : 1.0; }},
      {"white noise 12 dB over full scale",
       [noise](int i, int c) { return noise[static_cast<std::size_t>(2 * i + c) % noise.size()]; }},
      {"silence, then DC at +12 dB", [](int i, int) { return i < 12000 ? 0.0 : 4.0; }},
      {"19 kHz sine, 6 dB hot",
       [](int i, int) { return 2.0 * std::sin(2 * kPi * 19000 * i / kRate); }},
      {"left hot, right quiet",
       [](int i, int c) {
         return c == 0 ? ((i / 60) % 2 ? -3.0 : 3.0) : 0.1 * std::sin(0.01 * i);
       }},
  };
}

TEST(Limiter, HoldsTheCeilingOnHostileMaterial) {
  for (const Hostile& h : hostile()) {
    SCOPED_TRACE(h.name);
    const std::vector<float> in = signal(kRate / 2, h.f);
    const std::vector<float> out = limit(in);
    // Every sample under the threshold the side chain holds the mix to, and so under the
    // ceiling; every point between samples (as a 64-tap 4x interpolator finds them) under the
    // ceiling of -1 dBTP.
    EXPECT_LE(samplePeak(out), Limiter::kThreshold);
    EXPECT_LE(dB(testing::truePeak(out)), -1.0);
  }
}

TEST(Limiter, HotMaterialComesOutNearTheCeilingNotFarUnderIt) {
  // Limiting is not muting: a steady hot tone comes out with its true peak just under the
  // ceiling, a lone spike at the threshold.
  const std::vector<float> tone =
      limit(signal(kRate, [](int i, int) { return 4.0 * std::sin(2 * kPi * 1000 * i / kRate); }));
  EXPECT_GT(dB(testing::truePeak(tone, kRate / 2, kRate)), -1.3);
  const std::vector<float> spike =
      limit(signal(kRate / 4, [](int i, int) { return i == 6000 ? 8.0 : 0.0; }));
  EXPECT_NEAR(samplePeak(spike), Limiter::kThreshold, 1e-4);
}

TEST(Limiter, BelowTheThresholdTheOutputIsTheInputDelayedSampleForSample) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct Case {
    const char* name;
    std::function<double(int, int)> f;
  };
  std::vector<double> noise(2 * kRate);
  for (double& v : noise) v = 0.3 * u(rng);  // true peak well under -1 dBTP
  const Case cases[] = {
      {"noise at -10 dBFS",
       [&](int i, int c) { return noise[static_cast<std::size_t>(2 * i + c)]; }},
      {"sine with sample and true peak at -1.3 dB",
       [](int i, int) { return 0.86 * std::sin(2 * kPi * 997 * i / kRate); }},
      {"silence", [](int, int) { return 0.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> in = signal(kRate, c.f);
    Limiter limiter;
    std::vector<float> out(in.size());
    limiter.process(in.data(), out.data(), kRate);
    for (int i = 0; i < kDelay; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
    for (std::size_t k = 2 * kDelay; k < out.size(); ++k)
      ASSERT_EQ(out[k], in[k - 2 * kDelay]) << "sample " << k;
    EXPECT_EQ(limiter.gain(), 1.0f);
  }
}

TEST(Limiter, GivesTheSameBitsWhateverTheBlockSizes) {
  // Hot, quiet and hot again, through blocks of every size the callers use and odd ones.
  const std::vector<float> in = signal(kRate, [](int i, int c) {
    const double loud = i < 16000 || i > 36000 ? 3.0 : 0.2;
    return loud * std::sin(2 * kPi * (110 + 330 * c) * i / kRate + 0.001 * i * (i % 7));
  });
  const std::vector<float> whole = limit(in, kRate);
  for (int block : {1, 3, 4, 7, 64, 127, 128, 129, 256, 441, 512}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(limit(in, block), whole);
  }
  // And the same in place, input and output one buffer.
  std::vector<float> inPlace = in;
  inPlace.resize(in.size() + 2 * kDelay, 0.0f);
  Limiter limiter;
  limiter.process(inPlace.data(), inPlace.data(), static_cast<int>(inPlace.size() / 2));
  EXPECT_EQ(std::vector<float>(inPlace.begin() + 2 * kDelay, inPlace.end()), whole);
}

TEST(Limiter, TheGainIsStereoLinkedAndMovesSmoothly) {
  // A quiet steady right channel under a left one that turns hot at once: the right side is
  // turned down by the same gain, and that gain moves without steps.
  const std::vector<float> in = signal(kRate, [](int i, int c) {
    return c == 0 ? (i < 20000 ? 0.2 : 3.0) * std::sin(2 * kPi * 220 * i / kRate) : 0.25;
  });
  const std::vector<float> out = limit(in);
  double largestStep = 0;
  double previous = 1;
  double lowest = 1;
  for (int i = 0; i < kRate; ++i) {
    const double gain = out[static_cast<std::size_t>(2 * i + 1)] / 0.25;
    largestStep = std::max(largestStep, std::fabs(gain - previous));
    lowest = std::min(lowest, gain);
    previous = gain;
  }
  EXPECT_LT(dB(lowest), -10.0);  // the hot left turned both sides down
  // The fall of about 0.7 spread over the attack's 44 frames: no frame takes more than a
  // sixteenth of it (a step would click).
  EXPECT_LT(largestStep, 0.045);
}

TEST(Limiter, SteadyHotTonesComeOutUndistorted) {
  // Once it has settled on a steady tone, however low, the gain stands still: no ripple at
  // the waveform's rate, so no harmonics.
  for (double hz : {40.0, 60.0, 110.0, 440.0, 3000.0}) {
    SCOPED_TRACE(hz);
    const int frames = 2 * kRate;
    const std::vector<float> out =
        limit(signal(frames, [&](int i, int) { return 3.0 * std::sin(2 * kPi * hz * i / kRate); }));
    // Fit the last second to a sine of that frequency; the residual is distortion.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int i = kRate; i < frames; ++i) {
      const double s = std::sin(2 * kPi * hz * i / kRate);
      const double c = std::cos(2 * kPi * hz * i / kRate);
      const double y = out[static_cast<std::size_t>(2 * i)];
      ss += s * s, cc += c * c, sc += s * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double residual = 0, energy = 0;
    for (int i = kRate; i < frames; ++i) {
      const double y = out[static_cast<std::size_t>(2 * i)];
      const double fit =
          a * std::sin(2 * kPi * hz * i / kRate) + b * std::cos(2 * kPi * hz * i / kRate);
      residual += (y - fit) * (y - fit);
      energy += y * y;
    }
    EXPECT_LT(10 * std::log10(residual / energy), -80.0);
  }
}

TEST(Limiter, ReleasesWithinAFractionOfASecondAndThenGivesBackTheInputExactly) {
  // A lone spike in a quiet mix, and three seconds of a hot mix: each followed by quiet music
  // that needs no limiting. The gain comes back fast after the spike, within a second after
  // the long passage, and from then on the output is the input, bit for bit.
  struct Case {
    const char* name;
    int loudFrames;
    double backWithin1DbMs;
    double exactWithinMs;
  };
  const Case cases[] = {
      {"a lone spike", 1, 150, 400},
      {"three seconds of a mix 10 dB hot", 3 * kRate, 500, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int quietFrom = c.loudFrames == 1 ? 1 : c.loudFrames;
    const std::vector<float> in = signal(quietFrom + 2 * kRate, [&](int i, int ch) {
      const double music = 0.3 * std::sin(2 * kPi * 150 * i / kRate + ch) +
                           0.2 * std::sin(2 * kPi * 1234 * i / kRate);
      if (c.loudFrames == 1) return i == 0 ? 8.0 : music;
      return i < c.loudFrames ? 3.2 * music : music;
    });
    const std::vector<float> out = limit(in);
    int within1Db = -1;
    int exact = -1;
    for (int i = quietFrom; i < quietFrom + 2 * kRate; ++i) {
      bool same = true;
      bool near = true;
      for (int ch = 0; ch < 2; ++ch) {
        const auto k = static_cast<std::size_t>(2 * i + ch);
        same = same && out[k] == in[k];
        near = near && std::fabs(out[k]) >= std::fabs(in[k]) * 0.891 - 1e-6;
      }
      if (!near)
        within1Db = -1;
      else if (within1Db < 0)
        within1Db = i;
      if (!same)
        exact = -1;
      else if (exact < 0)
        exact = i;
    }
    ASSERT_GE(within1Db, 0);
    ASSERT_GE(exact, 0);
    EXPECT_LE((within1Db - quietFrom) / 48.0, c.backWithin1DbMs);
    EXPECT_LE((exact - quietFrom) / 48.0, c.exactWithinMs);
  }
}

TEST(Limiter, TheTailIsWhatSilenceWouldBringAndLeavesTheLimiterAsItWas) {
  const std::vector<float> in = signal(
      5000, [](int i, int c) { return 3.0 * std::sin(0.05 * i + c) * (i > 4000 ? 1.3 : 1.0); });
  Limiter a;
  Limiter b;
  std::vector<float> out(in.size());
  a.process(in.data(), out.data(), 5000);
  b.process(in.data(), out.data(), 5000);
  std::vector<float> tail(2 * kDelay);
  long allocations = test::allocationsDuring([&] { a.tail(tail.data()); });
  EXPECT_EQ(allocations, 0);
  // The same as b given silence...
  std::vector<float> silence(2 * kDelay, 0.0f), flushed(2 * kDelay);
  b.process(silence.data(), flushed.data(), kDelay);
  EXPECT_EQ(tail, flushed);
  // ... while a goes on as if it had not been asked.
  Limiter c;
  std::vector<float> x(in.size()), y(in.size());
  c.process(in.data(), x.data(), 5000);
  c.process(in.data(), x.data(), 5000);
  a.process(in.data(), y.data(), 5000);
  EXPECT_EQ(x, y);
  EXPECT_LE(samplePeak(tail), Limiter::kThreshold);
}

TEST(Limiter, LimitingAllocatesNothing) {
  const std::vector<float> in = signal(kRate, [](int i, int) { return 3.0 * std::sin(0.07 * i); });
  Limiter* limiter = new Limiter;
  std::vector<float> out(in.size());
  const long allocations = test::allocationsDuring([&] {
    for (int i = 0; i < kRate; i += 480)
      limiter->process(in.data() + 2 * i, out.data() + 2 * i, 480);
  });
  EXPECT_EQ(allocations, 0);
  EXPECT_LT(limiter->gain(), 0.5f);
  delete limiter;
}

// The engine's master bus, rendered offline: thirty loud loops, then all but three taken out.
struct LoudBank {
  static constexpr int kLoopFrames = kRate;  // one-second loops
  audio::SoundBank bank;
  LoudBank() {
    for (int n = 1; n <= 30; ++n) {
      // A bass note, a kick-like thump on every beat, a bright part: each loop its own.
      bank.add("b" + std::to_string(n),
               signal(kLoopFrames,
                      [n](int i, int c) {
                        const double t = static_cast<double>(i) / kRate;
                        const double beat = std::fmod(t + 0.011 * n, 0.25);
                        return 0.1 * std::sin(2 * kPi * (41.2 * (1 + n % 4)) * t + n + c) +
                               0.1 * std::exp(-beat * 30) * std::sin(2 * kPi * 60 * beat) +
                               0.04 * std::sin(2 * kPi * (880 + 97 * n) * t);
                      }),
               false);
    }
  }
};

// Renders `ms` of the thirty loops started together, `on` at volume 1 from the start and
// `off` taken out at `offMs`.
std::vector<float> renderMix(const audio::SoundBank& bank, const std::vector<int>& on,
                             const std::vector<int>& off, double offMs, double ms) {
  audio::OfflineAudio offline(bank);
  offline.setCapture(true);
  audio::AudioCommandQueue& a = offline.audio();
  std::vector<VoiceId> voices;
  for (int n = 1; n <= 30; ++n) {
    voices.push_back(a.play(a.makeSound("b" + std::to_string(n)), 0, 9999));
    const bool playing = std::find(on.begin(), on.end(), n) != on.end();
    a.apply(voices.back(), {playing ? 1.0 : 0.0, 0.0});
  }
  offline.publish(0);
  offline.renderUntil(offMs);
  for (int n : off) a.apply(voices[static_cast<std::size_t>(n - 1)], {0.0, 0.0});
  offline.publish(offMs);
  offline.renderUntil(ms);
  return offline.captured();
}

TEST(MasterBus, ThirtyLoudLoopsStayUnderTheCeiling) {
  LoudBank loud;
  std::vector<int> all;
  for (int n = 1; n <= 30; ++n) all.push_back(n);
  const std::vector<float> out = renderMix(loud.bank, all, {}, 0, 3000);
  EXPECT_LE(samplePeak(out), Limiter::kThreshold);
  EXPECT_LE(dB(testing::truePeak(out)), -1.0);
  EXPECT_GT(dB(samplePeak(out)), -1.5);  // limited, not turned down wholesale
}

TEST(MasterBus, ThreeLoopsLeftAfterThinningThirtyComeBackToTheirOwnLevelFast) {
  LoudBank loud;
  const std::vector<int> three = {2, 11, 27};
  std::vector<int> all, others;
  for (int n = 1; n <= 30; ++n) {
    all.push_back(n);
    if (std::find(three.begin(), three.end(), n) == three.end()) others.push_back(n);
  }
  const double takeOutMs = 2000.5;
  const std::vector<float> thinned = renderMix(loud.bank, all, others, takeOutMs, 5000);
  const std::vector<float> alone = renderMix(loud.bank, three, {}, takeOutMs, 5000);
  // The mix of thirty was limited hard; the three alone are not limited at all.
  ASSERT_LT(samplePeak(alone), 0.8f);
  // Loudness in 400 ms windows starting every 10 ms from the take-out on: from at most 500 ms
  // after it, every window within 1 LU of the three alone.
  const auto from = static_cast<std::size_t>(2 * audio::OfflineAudio::frameOf(takeOutMs));
  const std::vector<float> a(thinned.begin() + static_cast<std::ptrdiff_t>(from), thinned.end());
  const std::vector<float> b(alone.begin() + static_cast<std::ptrdiff_t>(from), alone.end());
  const std::vector<double> la = testing::momentaryLoudness(a);
  const std::vector<double> lb = testing::momentaryLoudness(b);
  ASSERT_EQ(la.size(), lb.size());
  std::size_t settled = 0;
  for (std::size_t k = 0; k < la.size(); ++k)
    if (std::fabs(la[k] - lb[k]) > 1.0) settled = k + 1;
  EXPECT_LE(settled * 10, 500u) << "ms";
  EXPECT_GT(la[0], lb[0] - 6.0);  // and no hole at the start either
  // Within a second and a half the limiter has let go: the output is the three loops' own
  // mix, sample for sample.
  const auto exactFrom = static_cast<std::ptrdiff_t>(from + 2 * 72000);
  EXPECT_TRUE(std::equal(thinned.begin() + exactFrom, thinned.end(), alone.begin() + exactFrom));
}

// Loops of samples no file should hold, mixed by the engine with a quiet loop beside them:
// whatever they sum to on the bus (infinity, NaN, huge finite values), the output holds only
// finite samples under the ceiling, and once they are taken out the quiet loop comes back as
// it is.
TEST(MasterBus, NothingNonFiniteOrHugeReachesTheOutput) {
  constexpr float kHuge = 3e38f;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float a;  // the bad loop's samples alternate a, b, a, ...
    float b;
    int loops;  // how many of them play at once
  };
  const Case cases[] = {
      {"one loop at +-3e38", kHuge, -kHuge, 1},
      {"thirty loops at +-3e38 (infinity on the bus)", kHuge, -kHuge, 29},
      {"thirty loops at +3e38 and -3e38 (NaN on the bus)", kHuge, -kHuge, 29},
      {"infinities", kInf, -kInf, 1},
      {"NaN", kNan, 0.5f, 1},
      {"NaN and infinity", kNan, kInf, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio::SoundBank bank;
    const bool opposite = std::string(c.name).find("NaN on the bus") != std::string::npos;
    for (int n = 1; n <= 29; ++n) {
      std::vector<float> s(2 * 4800);
      for (std::size_t i = 0; i < s.size(); ++i) {
        const bool even = (i / 2 + (opposite ? static_cast<std::size_t>(n) : 0)) % 2 == 0;
        s[i] = even ? c.a : c.b;
      }
      bank.add("b" + std::to_string(n), s, false);
    }
    bank.add("b30", signal(4800, [](int i, int) { return 0.25 * std::sin(0.05 * i); }), false);
    audio::OfflineAudio offline(bank);
    offline.setCapture(true);
    audio::AudioCommandQueue& a = offline.audio();
    std::vector<VoiceId> voices;
    for (int n = 1; n <= 30; ++n) {
      voices.push_back(a.play(a.makeSound("b" + std::to_string(n)), 0, 9999));
      a.apply(voices.back(), {n <= c.loops || n == 30 ? 1.0 : 0.0, 0.0});
    }
    offline.publish(0);
    offline.renderUntil(500);
    for (int n = 1; n <= 29; ++n) a.apply(voices[static_cast<std::size_t>(n - 1)], {0.0, 0.0});
    offline.publish(500);
    offline.renderUntil(3000);
    const std::vector<float>& out = offline.captured();
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;
      ASSERT_LE(std::fabs(out[i]), Limiter::kCeiling) << "sample " << i;
    }
    // The last second: the quiet loop alone, as it is.
    const Sound& quiet = bank.sound(bank.find("b30"));
    for (std::int64_t f = 2 * kRate; f < 3 * kRate; ++f)
      ASSERT_EQ(out[static_cast<std::size_t>(2 * f)],
                quiet.at(static_cast<std::size_t>(2 * (f % 4800))))
          << "frame " << f;
  }
}

}  // namespace
}  // namespace orv
