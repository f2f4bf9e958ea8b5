// The audio engine rendered offline, checked on exact samples: sync of voices started
// together, phase of a voice made audible later, repeat counts, batches, pan law, ramps,
// peaks, the one-shot pool, the limiter, allocation-free rendering and batch timing.
#include "tests/allocation_counter.h"
// (first: it replaces operator new for this executable)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_command_queue.h"
#include "audio/audio_engine.h"
#include "audio/limiter.h"
#include "audio/mix_kernels.h"
#include "audio/offline_audio.h"
#include "audio/sound_bank.h"
#include "audio/sound_file.h"

namespace orv {
namespace {

using namespace orv::audio;

constexpr int kLoop = 4800;  // 100 ms test loops
constexpr int kRamp = AudioEngine::kRampFrames;

// Interleaved noise, every sample nonzero so that a voice's end is seen exactly.
std::vector<float> noise(int frames, unsigned seed, float amplitude) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.1f, 1.0f);
  std::vector<float> s(2 * static_cast<std::size_t>(frames));
  for (float& x : s) x = amplitude * d(rng) * ((rng() & 1) ? 1.0f : -1.0f);
  return s;
}

std::vector<float> constant(int frames, float value) {
  return std::vector<float>(2 * static_cast<std::size_t>(frames), value);
}

// A bank of thirty distinct quiet noise loops, b1..b30, plus a few extra sounds.
struct Rig {
  explicit Rig(float amplitude = 0.02f, int loopFrames = kLoop) {
    for (int n = 1; n <= 30; ++n)
      bank.add("b" + std::to_string(n), noise(loopFrames, static_cast<unsigned>(n), amplitude),
               false);
    dc = bank.add("dc", constant(kLoop, 0.5f), false);
    std::vector<float> ramp(2 * 2000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
      ramp[i] = static_cast<float>(i / 2 + 1) / 1048576.0f;  // dyadic: sums are exact
    bd = bank.add("bd", ramp, true);
    offline = std::make_unique<OfflineAudio>(bank);
    offline->setCapture(true);
  }
  AudioCommandQueue& audio() { return offline->audio(); }
  const Sound& sound(const std::string& name) { return bank.sound(bank.find(name)); }
  // Output sample of frame f, channel c (0 left, 1 right).
  float out(std::int64_t f, int c) const {
    return offline->captured()[static_cast<std::size_t>(2 * (f - offline->captureStart()) + c)];
  }
  std::int64_t firstNonZero() const {
    const auto& cap = offline->captured();
    for (std::size_t i = 0; i < cap.size(); ++i)
      if (cap[i] != 0.0f) return offline->captureStart() + static_cast<std::int64_t>(i / 2);
    return -1;
  }
  std::int64_t lastNonZero() const {
    const auto& cap = offline->captured();
    for (std::size_t i = cap.size(); i-- > 0;)
      if (cap[i] != 0.0f) return offline->captureStart() + static_cast<std::int64_t>(i / 2);
    return -1;
  }
  // The start-up step: thirty loops started together, each muted.
  std::vector<VoiceId> startBank(double atMs) {
    std::vector<VoiceId> v;
    for (int n = 1; n <= 30; ++n) {
      v.push_back(audio().play(audio().makeSound("b" + std::to_string(n)), 0, 9999));
      audio().apply(v.back(), {0.0, 0.0});
    }
    offline->publish(atMs);
    return v;
  }

  SoundBank bank;
  int dc = -1;
  int bd = -1;
  std::unique_ptr<OfflineAudio> offline;
};

TEST(AudioEngineSync, VoicesStartedInOneBatchBeginOnTheSameSample) {
  Rig rig;
  rig.offline->renderUntil(12.3);
  const std::int64_t start = OfflineAudio::frameOf(12.3);
  for (int n : {3, 9, 27})
    rig.audio().play(rig.audio().makeSound("b" + std::to_string(n)), 0, 9999);
  rig.offline->publish(12.3);
  rig.offline->renderUntil(12.3 + 250);
  EXPECT_EQ(rig.firstNonZero(), start);
  const Sound& a = rig.sound("b3");
  const Sound& b = rig.sound("b9");
  const Sound& c = rig.sound("b27");
  for (std::int64_t k = 0; k < 3 * kLoop / 2; ++k)
    for (int ch = 0; ch < 2; ++ch) {
      const std::size_t i = static_cast<std::size_t>(2 * (k % kLoop) + ch);
      ASSERT_EQ(rig.out(start + k, ch), a.at(i) + b.at(i) + c.at(i))
          << "frame " << k << " channel " << ch;
    }
}

TEST(AudioEngineSync, VoiceMadeAudibleLaterPlaysTheLoopAtThePhaseOfTheCommonStart) {
  Rig rig;
  const auto voices = rig.startBank(0);
  const double later = 1234.5;  // not on a block edge, not on a loop edge
  rig.offline->renderUntil(later);
  EXPECT_EQ(rig.firstNonZero(), -1) << "muted loops sound";
  rig.audio().apply(voices[6], {1.0, 0.0});
  rig.offline->publish(later);
  rig.offline->renderUntil(later + 300);
  const std::int64_t on = OfflineAudio::frameOf(later);
  EXPECT_EQ(rig.firstNonZero(), on);
  const Sound& s = rig.sound("b7");
  for (std::int64_t f = on + kRamp; f < on + 300 * 48; ++f)
    for (int ch = 0; ch < 2; ++ch)
      ASSERT_EQ(rig.out(f, ch), s.at(static_cast<std::size_t>(2 * (f % kLoop) + ch)))
          << "frame " << f;
  // During the ramp the voice is the same material, scaled by a gain rising to 1.
  for (std::int64_t f = on; f < on + kRamp; ++f) {
    const float x = s.at(static_cast<std::size_t>(2 * (f % kLoop)));
    const float g = rig.out(f, 0) / x;
    ASSERT_GT(g, 0.0f);
    ASSERT_LE(g, 1.0f);
  }
}

struct RepeatCase {
  int frames;   // loop length
  int repeats;  // as passed to play
  int plays;    // plays heard
  double offsetMs;
};

TEST(AudioEngineRepeats, VoiceEndsExactlyAfterItsPlays) {
  const RepeatCase cases[] = {
      {kLoop, 0, 1, 0},    {kLoop, 1, 1, 0},    {kLoop, 3, 3, 0},
      {kLoop, 2, 2, 10.0}, {64, 9999, 9999, 0},
  };
  for (const RepeatCase& rc : cases) {
    SCOPED_TRACE("repeats " + std::to_string(rc.repeats) + " offset " +
                 std::to_string(rc.offsetMs));
    Rig rig(0.02f, rc.frames);
    const double at = 7.0;
    rig.offline->renderUntil(at);
    rig.audio().play(rig.audio().makeSound("b1"), rc.offsetMs, rc.repeats);
    rig.offline->publish(at);
    const std::int64_t start = OfflineAudio::frameOf(at);
    const std::int64_t offset = OfflineAudio::frameOf(rc.offsetMs);
    const std::int64_t heard = static_cast<std::int64_t>(rc.plays) * rc.frames - offset;
    rig.offline->renderToFrame(start + heard + 1000);
    EXPECT_EQ(rig.firstNonZero(), start);
    EXPECT_EQ(rig.lastNonZero(), start + heard - 1);
    const Sound& s = rig.sound("b1");
    for (std::int64_t k = 0; k < heard; k += 97)
      ASSERT_EQ(rig.out(start + k, 1),
                s.at(static_cast<std::size_t>(2 * ((offset + k) % rc.frames) + 1)));
  }
}

TEST(AudioEngineBatches, AVoiceStartedAndMutedOrStoppedInOneBatchNeverSounds) {
  Rig rig;
  const VoiceId muted = rig.audio().play(rig.audio().makeSound("b1"), 0, 9999);
  rig.audio().apply(muted, {1.0, 0.5});
  rig.audio().apply(muted, {0.0, 0.0});
  const VoiceId stopped = rig.audio().play(rig.audio().makeSound("b2"), 0, 9999);
  rig.audio().stop(stopped);
  const VoiceId shot = rig.audio().play(rig.bd, 0, 1);
  rig.audio().stop(shot);
  rig.offline->publish(5.0);
  // A second handler at the same instant mutes a voice the first one started: same frame.
  const VoiceId sameFrame = rig.audio().play(rig.audio().makeSound("b3"), 0, 9999);
  rig.offline->publish(20.0);
  rig.audio().apply(sameFrame, {0.0, 0.0});
  rig.offline->publish(20.0);
  rig.offline->renderUntil(400);
  EXPECT_EQ(rig.firstNonZero(), -1);
  EXPECT_EQ(rig.audio().peakLeft(muted), 0.0f);
  EXPECT_EQ(rig.audio().peakLeft(stopped), 0.0f);
}

TEST(AudioEngineBatches, ResyncFadesOldVoicesOutAndStartsTheNewOnesTogether) {
  Rig rig;
  auto voices = rig.startBank(0);
  rig.audio().apply(voices[0], {1.0, 0.0});
  rig.audio().apply(voices[1], {1.0, 0.0});
  rig.offline->publish(10);
  const double resync = 777.7;
  rig.offline->renderUntil(resync);
  // Thirty stops, then thirty starts; only channel 2 stays on.
  for (VoiceId v : voices) rig.audio().stop(v);
  for (int n = 1; n <= 30; ++n) {
    voices[static_cast<std::size_t>(n - 1)] =
        rig.audio().play(rig.audio().makeSound("b" + std::to_string(n)), 0, 9999);
    if (n != 2) rig.audio().apply(voices[static_cast<std::size_t>(n - 1)], {0.0, 0.0});
  }
  rig.offline->publish(resync);
  rig.offline->renderUntil(resync + 200);
  const std::int64_t at = OfflineAudio::frameOf(resync);
  const Sound& b2 = rig.sound("b2");
  // From the resync's frame on, after the old voices' fade, only the new b2 from its start.
  for (std::int64_t k = kRamp; k < 200 * 48; ++k)
    for (int ch = 0; ch < 2; ++ch)
      ASSERT_EQ(rig.out(at + k, ch), b2.at(static_cast<std::size_t>(2 * (k % kLoop) + ch)))
          << "frame " << k;
  // The old voices fade rather than cut: the fade's frames differ from the new voice alone.
  EXPECT_NE(rig.out(at, 0), b2.at(0));
  EXPECT_EQ(rig.audio().peakLeft(voices[0]), 0.0f);
  EXPECT_GT(rig.audio().peakLeft(voices[1]), 0.0f);
}

TEST(AudioEnginePan, BalanceLaw) {
  struct Case {
    double pan;
    float left;
    float right;
  };
  const double volume = 0.8;
  const Case cases[] = {
      {-1.0, 0.8f, 0.0f}, {-0.5, 0.8f, 0.4f}, {0.0, 0.8f, 0.8f},
      {0.5, 0.4f, 0.8f},  {1.0, 0.0f, 0.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pan " + std::to_string(c.pan));
    float l;
    float r;
    balanceGains({volume, c.pan}, &l, &r);
    EXPECT_FLOAT_EQ(l, c.left);
    EXPECT_FLOAT_EQ(r, c.right);
    Rig rig;
    const VoiceId v = rig.audio().play(rig.dc, 0, 9999);
    rig.audio().apply(v, {volume, c.pan});
    rig.offline->publish(0);
    rig.offline->renderUntil(50);
    for (std::int64_t f = 0; f < 50 * 48; ++f) {
      ASSERT_EQ(rig.out(f, 0), 0.5f * l);
      ASSERT_EQ(rig.out(f, 1), 0.5f * r);
    }
    EXPECT_EQ(rig.audio().peakLeft(v), 0.5f * l);
    EXPECT_EQ(rig.audio().peakRight(v), 0.5f * r);
  }
}

TEST(AudioEngineRamps, GainStepCompletesWithinThreeMsWithoutAJump) {
  struct Case {
    const char* sound;
    double from;
    double to;
  };
  for (const Case& c :
       {Case{"dc", 1.0, 0.25}, Case{"dc", 0.0, 1.0}, Case{"b4", 1.0, 0.0}, Case{"b4", 0.1, 0.9}}) {
    SCOPED_TRACE(std::string(c.sound) + " " + std::to_string(c.from) + "->" + std::to_string(c.to));
    Rig rig(0.5f);
    const VoiceId v = rig.audio().play(rig.audio().makeSound(c.sound), 0, 9999);
    rig.audio().apply(v, {c.from, 0.0});
    rig.offline->publish(0);
    const double at = 51.3;
    rig.offline->renderUntil(at);
    rig.audio().apply(v, {c.to, 0.0});
    rig.offline->publish(at);
    rig.offline->renderUntil(at + 20);
    const std::int64_t f0 = OfflineAudio::frameOf(at);
    const Sound& s = rig.sound(c.sound);
    const float to = static_cast<float>(c.to);
    const float from = static_cast<float>(c.from);
    auto src = [&](std::int64_t f) { return s.at(static_cast<std::size_t>(2 * (f % kLoop))); };
    // Before the change: the old gain exactly; from 3 ms after it: the new gain exactly.
    for (std::int64_t f = f0 - 200; f < f0; ++f) ASSERT_EQ(rig.out(f, 0), src(f) * from);
    for (std::int64_t f = f0 + kRamp; f < f0 + 20 * 48; ++f) ASSERT_EQ(rig.out(f, 0), src(f) * to);
    // No step in the output beyond the material's own plus one ramp increment.
    const float increment = std::fabs(to - from) / kRamp;
    for (std::int64_t f = f0 - 1; f < f0 + kRamp + 1; ++f) {
      const float jump = std::fabs(rig.out(f + 1, 0) - rig.out(f, 0));
      const float own = std::fabs(src(f + 1) - src(f)) * std::max(from, to);
      ASSERT_LE(jump, own + increment * 0.5f + 1e-6f) << "frame " << f - f0;
    }
  }
}

TEST(AudioEngineRamps, StopFadesOutWithinThreeMs) {
  Rig rig;
  const VoiceId v = rig.audio().play(rig.dc, 0, 9999);
  rig.offline->publish(0);
  rig.offline->renderUntil(30.1);
  rig.audio().stop(v);
  rig.audio().apply(v, {1.0, 0.0});  // a stopped voice stays silent
  rig.offline->publish(30.1);
  rig.offline->renderUntil(100);
  const std::int64_t f0 = OfflineAudio::frameOf(30.1);
  EXPECT_EQ(rig.lastNonZero(), f0 + kRamp - 2);
  for (std::int64_t f = f0; f < f0 + kRamp; ++f)
    ASSERT_LE(rig.out(f - 1, 0) - rig.out(f, 0), 0.5f / kRamp + 1e-6f);
  EXPECT_EQ(rig.audio().peakLeft(v), 0.0f);
}

TEST(AudioEnginePeaks, PeaksAreTheLargestOutputSampleOfTheLastBlock) {
  Rig rig(0.5f);
  const VoiceId v = rig.audio().play(rig.audio().makeSound("b5"), 0, 9999);
  rig.audio().apply(v, {0.7, 0.5});
  const VoiceId other = rig.audio().play(rig.audio().makeSound("b6"), 0, 9999);
  rig.audio().apply(other, {0.0, 0.0});
  rig.offline->publish(0);
  const int block = OfflineAudio::kBlockFrames;
  for (int b = 1; b <= 5; ++b) {
    const std::int64_t end = static_cast<std::int64_t>(b) * block * 7 + 13;
    rig.offline->renderToFrame(end);
    const std::int64_t begin = (end - 1) / block * block;  // blocks align to the frame clock
    float pl = 0;
    float pr = 0;
    for (std::int64_t f = begin; f < end; ++f) {
      pl = std::max(pl, std::fabs(rig.out(f, 0)));
      pr = std::max(pr, std::fabs(rig.out(f, 1)));
    }
    EXPECT_EQ(rig.audio().peakLeft(v), pl);
    EXPECT_EQ(rig.audio().peakRight(v), pr);
    EXPECT_LT(pl, pr);
    EXPECT_EQ(rig.audio().peakLeft(other), 0.0f);  // muted
  }
  EXPECT_EQ(rig.audio().peakLeft(0), 0.0f);
  EXPECT_EQ(rig.audio().peakRight(v + 1), 0.0f);  // never handed out
  const VoiceId shot = rig.audio().play(rig.bd, 0, 1);
  rig.offline->publish(static_cast<double>(rig.offline->framesRendered()) / 48.0);
  rig.offline->renderToFrame(rig.offline->framesRendered() + 3000);
  EXPECT_EQ(rig.audio().peakLeft(shot), 0.0f) << "ended one-shot";
}

TEST(AudioEnginePool, AFullPoolReplacesItsOldestOneShot) {
  Rig rig;
  const Sound& bd = rig.bank.sound(rig.bd);
  const int pool = AudioEngine::kOneShotSlots;
  std::vector<VoiceId> shots;
  std::vector<std::int64_t> starts;
  for (int i = 0; i <= pool; ++i) {  // one more than the pool holds
    const double t = 1.0 + i * 0.5;
    rig.offline->renderUntil(t);
    shots.push_back(rig.audio().play(rig.bd, 0, 1));
    rig.offline->publish(t);
    starts.push_back(OfflineAudio::frameOf(t));
  }
  rig.offline->renderToFrame(starts.back() + 400);
  EXPECT_EQ(rig.audio().peakLeft(shots[0]), 0.0f);
  for (int i = 1; i <= pool; ++i) EXPECT_GT(rig.audio().peakLeft(shots[i]), 0.0f) << i;
  // After the replaced voice's fade, the output is exactly the sixteen others.
  for (std::int64_t f = starts.back() + kRamp; f < starts.back() + 400; ++f) {
    float expected = 0;
    for (int i = 1; i <= pool; ++i)
      expected += bd.at(static_cast<std::size_t>(2 * (f - starts[i])));
    ASSERT_EQ(rig.out(f, 0), expected) << "frame " << f;
  }
  // Before the seventeenth start, all the first sixteen were sounding.
  const std::int64_t f = starts.back() - 1;
  float before = 0;
  for (int i = 0; i < pool; ++i) before += bd.at(static_cast<std::size_t>(2 * (f - starts[i])));
  EXPECT_EQ(rig.out(f, 0), before);
}

TEST(AudioEngineLimiter, QuietMixPassesBitExact) {
  Rig rig(0.08f);  // thirty loops whose sum stays under -1 dBFS
  auto voices = rig.startBank(0);
  std::vector<float> gains;
  for (int n = 0; n < 30; ++n) {
    gains.push_back(static_cast<float>(0.5 + 0.5 * (n % 3) / 2.0));
    rig.audio().apply(voices[static_cast<std::size_t>(n)], {gains.back(), 0.0});
  }
  rig.offline->publish(0);
  rig.offline->renderUntil(1000);
  float peak = 0;
  for (std::int64_t f = 0; f < 48000; ++f)
    for (int ch = 0; ch < 2; ++ch) {
      float expected = 0;
      for (int n = 0; n < 30; ++n)
        expected += rig.sound("b" + std::to_string(n + 1))
                        .at(static_cast<std::size_t>(2 * (f % kLoop) + ch)) *
                    gains[static_cast<std::size_t>(n)];
      ASSERT_EQ(rig.out(f, ch), expected) << "frame " << f;
      peak = std::max(peak, std::fabs(expected));
    }
  EXPECT_GT(peak, 0.5f);
  EXPECT_LT(peak, Limiter::kThreshold);
}

// FNV-1a over the bits of the samples: two renders agree on it when they agree bit for bit.
std::uint64_t bitsHash(const std::vector<float>& samples) {
  std::uint64_t h = 1469598103934665603ull;
  for (const float x : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    h = (h ^ bits) * 1099511628211ull;
  }
  return h;
}

// A bank like the pack's: thirty 16-bit loops but one kept as float, tones over noise, and a
// float one-shot. Samples from a fixed generator, so the bits never depend on the library.
SoundBank packLikeBank(int loopFrames) {
  SoundBank bank;
  std::uint32_t x = 7;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return static_cast<int>(x >> 17) - 16384;  // -16384 .. 16383
  };
  for (int n = 1; n <= 30; ++n) {
    std::vector<std::int16_t> s(2 * static_cast<std::size_t>(loopFrames));
    const int period = 20 + 7 * n;
    for (int i = 0; i < loopFrames; ++i) {
      const int tone = (i % period) * 32000 / period - 16000;  // a saw
      const int decay = 1 + (i % 1200) / 100;
      for (int ch = 0; ch < 2; ++ch)
        s[static_cast<std::size_t>(2 * i + ch)] =
            static_cast<std::int16_t>((tone / decay + next() / 4) * (ch == 0 ? 1 : -1) / 2);
    }
    const std::string name = "b" + std::to_string(n);
    if (n == 13) {
      std::vector<float> f(s.size());
      for (std::size_t i = 0; i < s.size(); ++i) f[i] = s[i] / 32768.0f + 1e-7f;  // not 16-bit
      bank.add(name, f, false);
    } else {
      bank.add(name, s, false);
    }
  }
  std::vector<float> shot(2 * 3000);
  for (std::size_t i = 0; i < shot.size(); ++i)
    shot[i] = static_cast<float>(next()) / 160000.0f * static_cast<float>(6000 - i) / 6000.0f;
  bank.add("bd", shot, true);
  return bank;
}

// A session as a player makes one: thirty loops started muted, some brought in, gains and
// pans moving every display frame (ramps), one-shots, voices taken out and a resync; at
// `level` the mix stays under the limiter's threshold (0.04), crosses it now and then (0.7)
// or is held down all the time (2). Rendered in blocks of 256 offline, or of sizes from 1 to
// 1500 frames. Returns the output, then the meters read after every display frame.
std::vector<float> session(const SoundBank& bank, double level, bool oddBlocks) {
  AudioEngine engine(bank);
  AudioCommandQueue audio(engine);
  std::vector<VoiceId> voices;
  for (int n = 1; n <= 30; ++n) {
    voices.push_back(audio.play(audio.makeSound("b" + std::to_string(n)), 0, 9999));
    audio.apply(voices.back(), {0.0, 0.0});
  }
  audio.publishAt(0);
  const SoundId shot = audio.makeSound("bd");
  std::vector<float> out;
  std::vector<float> meters;
  std::vector<float> block(2 * 1500);
  const int sizes[] = {1, 7, 128, 300, 512, 1000, 1500, 64, 3};
  std::size_t next = 0;
  std::int64_t frame = 0;
  for (int tick = 1; tick <= 90; ++tick) {  // 1.5 s of display frames
    const std::int64_t until = tick * 800;
    while (frame < until) {
      const int n = oddBlocks ? std::min<int>(sizes[next++ % std::size(sizes)],
                                              static_cast<int>(until - frame))
                              : std::min<int>(256, static_cast<int>(until - frame));
      engine.render(block.data(), n);
      out.insert(out.end(), block.begin(), block.begin() + 2 * n);
      frame += n;
    }
    for (int n = 1; n <= 30; ++n) {
      const VoiceId v = voices[static_cast<std::size_t>(n - 1)];
      meters.push_back(audio.peakLeft(v));
      meters.push_back(audio.peakRight(v));
      const bool in = (n * 7 + tick / 10) % 3 != 0;
      const double t = tick / 60.0;
      audio.apply(v, {in ? level * (0.55 + 0.45 * std::sin(0.9 * t + n)) : 0.0,
                      0.8 * std::sin(0.5 * t * (1 + n % 5) + 2.0 * n)});
    }
    if (tick % 6 == 0) audio.play(shot, 0, 1);
    if (tick == 40) audio.stop(voices[4]);
    if (tick == 60)  // a resync: every loop again from its start
      for (int n = 1; n <= 30; ++n) {
        audio.stop(voices[static_cast<std::size_t>(n - 1)]);
        voices[static_cast<std::size_t>(n - 1)] =
            audio.play(audio.makeSound("b" + std::to_string(n)), 0, 9999);
        audio.apply(voices[static_cast<std::size_t>(n - 1)], {0.0, 0.0});
      }
    audio.publishAt(until + 10);
  }
  out.insert(out.end(), meters.begin(), meters.end());
  return out;
}

// The mix, the limiter and the meters give the very bits they gave before the limiter's quiet
// path and the grouped mixing kernels came in: the hashes are of renders made then. They change
// only when what the engine computes changes.
TEST(AudioEngineOutput, RendersTheBitsItRenderedBefore) {
  const SoundBank bank = packLikeBank(4800);
  struct Case {
    const char* name;
    double level;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"under the threshold", 0.04, 0xaebeb3a8074e8a22ull},
      {"crossing it now and then", 0.7, 0x37e1b8f0d39b7146ull},
      {"held down all the time", 2.0, 0xc1fcaef7aa8713bbull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> straight = session(bank, c.level, false);
    EXPECT_EQ(bitsHash(straight), c.hash) << std::hex << "0x" << bitsHash(straight);
    // The meters hold the peaks of the last block, so only the output is alike here.
    const std::size_t samples = 2 * 90 * 800;
    const std::vector<float> odd = session(bank, c.level, true);
    EXPECT_TRUE(std::equal(straight.begin(), straight.begin() + samples, odd.begin()))
        << "in blocks of other sizes";
    float peak = 0;
    for (std::size_t i = 0; i < samples; ++i) peak = std::max(peak, std::fabs(straight[i]));
    EXPECT_LE(peak, Limiter::kCeiling);
    EXPECT_GT(peak, c.level / 4);
  }
}

TEST(AudioEngineRealTime, RenderingAllocatesNothing) {
  Rig rig(0.5f);
  auto voices = rig.startBank(0);
  std::vector<float> block(2 * 256);
  AudioEngine& engine = rig.offline->engine();
  std::mt19937 rng(3);
  for (int b = 0; b < 2000; ++b) {
    const double t = b * 256 / 48.0;
    // Event-thread work between blocks: settings, one-shots, a resync now and then.
    if (b % 7 == 0)
      rig.audio().apply(voices[rng() % 30], {static_cast<double>(rng() % 100) / 100.0,
                                             static_cast<double>(rng() % 200) / 100.0 - 1});
    if (b % 11 == 0) rig.audio().play(rig.bd, 0, 1);
    if (b % 97 == 0) {
      for (VoiceId v : voices) rig.audio().stop(v);
      for (int n = 1; n <= 30; ++n)
        voices[static_cast<std::size_t>(n - 1)] =
            rig.audio().play(rig.audio().makeSound("b" + std::to_string(n)), 0, 9999);
    }
    rig.offline->publish(t + static_cast<double>(rng() % 5));
    ASSERT_EQ(test::allocationsDuring([&] { engine.render(block.data(), 256); }), 0)
        << "block " << b;
  }
}

TEST(AudioEngineTiming, BatchesOneTickApartTakeEffectExactlyOneLoopApart) {
  Rig rig;
  const VoiceId v = rig.audio().play(rig.dc, 0, 9999);
  rig.audio().apply(v, {0.0, 0.0});
  rig.offline->publish(0);
  for (double start : {4500.0, 12000.123456789, 31234.5678}) {
    SCOPED_TRACE(start);
    const double second = start + 3750.0;
    rig.offline->renderUntil(start);
    rig.offline->clearCapture();
    rig.audio().apply(v, {1.0, 0.0});
    rig.offline->publish(start);
    rig.offline->renderUntil(second);
    rig.audio().apply(v, {0.0, 0.0});
    rig.offline->publish(second);
    rig.offline->renderUntil(second + 100);
    const std::int64_t on = rig.firstNonZero();
    const std::int64_t off = rig.lastNonZero() - (kRamp - 2);  // end of the fade
    EXPECT_EQ(on, OfflineAudio::frameOf(start));
    EXPECT_EQ(off - on, 180000);
  }
}

// Frames no one hears (a browser's audio context suspended while its page is hidden) are
// skipped. Against the same batches rendered straight through: after the gap every voice is
// where it would be (the loop at its phase, a one-shot that would have ended over, a batch due
// in the gap in force), sample for sample once a ramp is done; and the sound comes back from
// silence, fading in.
TEST(AudioEngineSkip, SkippedFramesLeaveEveryVoiceWhereItWouldHaveBeen) {
  SoundBank bank;
  const int loop = bank.add("loop", noise(kLoop, 7, 0.05f), false);
  const int shortShot = bank.add("short", noise(5000, 8, 0.05f), true);
  const int longShot = bank.add("long", noise(30000, 9, 0.05f), true);
  constexpr int kBefore = 4096, kGap = 3000, kAfter = 4096, kDelay = AudioEngine::kOutputDelay;
  const auto start = [](int slot, std::uint32_t voice, int sound, int plays) {
    return Command{
        CommandKind::kStart, static_cast<std::uint16_t>(slot), voice, sound, plays, 1.0f, 1.0f, 0};
  };
  const auto header = [](std::int64_t frame, int count) {
    return Command{CommandKind::kBatch, 0, 0, 0, count, 0.0f, 0.0f, frame};
  };
  const std::vector<Command> first = {header(100, 3), start(0, 1, loop, 9999),
                                      start(AudioEngine::kLoopSlots, 2, shortShot, 1),
                                      start(AudioEngine::kLoopSlots + 1, 3, longShot, 1)};
  const std::vector<Command> inTheGap = {header(kBefore + kGap / 3, 1),
                                         {CommandKind::kSet, 0, 1, 0, 0, 0.5f, 0.5f, 0}};
  const auto run = [&](AudioEngine& engine, int gap, int frames) {
    EXPECT_TRUE(engine.pushBatch(first.data(), first.size()));
    EXPECT_TRUE(engine.pushBatch(inTheGap.data(), inTheGap.size()));
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; f += 128) {
      if (f == kBefore) engine.skip(gap);
      engine.render(out.data() + 2 * f, std::min(128, frames - f));
    }
    return out;
  };
  AudioEngine heard(bank), through(bank);
  const std::vector<float> a = run(heard, kGap, kBefore + kAfter);
  const std::vector<float> b = run(through, 0, kBefore + kGap + kAfter);

  for (int i = 0; i < 2 * kBefore; ++i) ASSERT_EQ(a[i], b[i]) << "before the gap, sample " << i;
  for (int i = 2 * kBefore; i < 2 * (kBefore + kDelay); ++i)
    ASSERT_EQ(a[i], 0.0f) << "the limiter's look-ahead is silent after the gap, sample " << i;
  for (int k = 0; k < kRamp; ++k)
    for (int c = 0; c < 2; ++c)
      ASSERT_LE(std::fabs(a[2 * (kBefore + kDelay + k) + c]),
                static_cast<float>(k + 1) * 0.1f / kRamp + 1e-6f)
          << "fading in, frame " << k;
  for (int i = 2 * (kBefore + kDelay + kRamp); i < 2 * (kBefore + kAfter); ++i)
    ASSERT_EQ(a[i], b[i + 2 * kGap]) << "after the gap, sample " << i;
  EXPECT_EQ(heard.endedVoice(AudioEngine::kLoopSlots), 2u) << "the short one-shot is over";
  EXPECT_EQ(heard.endedVoice(AudioEngine::kLoopSlots + 1), 0u) << "the long one plays on";
  EXPECT_EQ(heard.frame(), through.frame());
}

// Every form of each kernel built here (SSE2, AVX2 where the CPU has it), over float and 16-bit
// sources read as float, against the plain one-frame-at-a-time float kernels: the same bus and
// the same peaks, bit for bit.
TEST(AudioEngineKernels, VectorAnd16BitKernelsMatchTheScalarFloatOnesBitForBit) {
  const std::vector<mix::NamedKernels> forms = mix::available();
  ASSERT_GE(forms.size(), 2u) << "no vector form built";
  EXPECT_EQ(mix::select().addConstant, forms.back().kernels.addConstant) << "the fastest is used";
  const mix::Kernels scalar = mix::scalar();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pcm(-32768, 32767);
  for (int frames : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 144, 255, 256, 512}) {
    for (int offset : {0, 1, 3}) {
      std::vector<std::int16_t> src16(2 * 600);
      std::vector<float> src(2 * 600);
      for (std::size_t i = 0; i < src.size(); ++i) {
        src16[i] = static_cast<std::int16_t>(pcm(rng));
        src[i] = src16[i] / 32768.0f;  // as a 16-bit WAV decodes
      }
      src16[2 * offset] = -32768;  // the extremes
      src16[2 * offset + 1] = 32767;
      src[2 * offset] = -1.0f;
      src[2 * offset + 1] = 32767 / 32768.0f;
      std::vector<float> dst(2 * 600);
      for (float& x : dst) x = d(rng);
      const float gl = std::fabs(d(rng));
      const float gr = std::fabs(d(rng));
      const float from[2] = {gl, gr};
      const float to[2] = {std::fabs(d(rng)), 0.0f};
      // Runs the constant kernel then ramps from four points, as one form does.
      auto run = [&](const mix::Kernels& k, bool pcm16, std::vector<float>& out, float* peak) {
        out = dst;
        peak[0] = 0.01f;
        peak[1] = 0.02f;
        float* o = out.data() + 2 * offset;
        if (pcm16)
          k.addConstant16(o, src16.data() + 2 * offset, frames, gl, gr, peak);
        else
          k.addConstant(o, src.data() + 2 * offset, frames, gl, gr, peak);
        for (int done : {0, 3, 5, kRamp - std::min(frames, kRamp)}) {
          const int n = std::min(frames, kRamp - done);
          if (pcm16)
            k.addRamp16(out.data(), src16.data() + 2 * offset, n, from, to, done, kRamp, peak);
          else
            k.addRamp(out.data(), src.data() + 2 * offset, n, from, to, done, kRamp, peak);
        }
      };
      std::vector<float> want;
      float wantPeak[2];
      run(scalar, false, want, wantPeak);
      for (const mix::NamedKernels& f : forms) {
        for (const bool pcm16 : {false, true}) {
          std::vector<float> got;
          float peak[2];
          run(f.kernels, pcm16, got, peak);
          const std::string what = std::string(f.name) + (pcm16 ? " 16-bit, " : " float, ") +
                                   std::to_string(frames) + " frames";
          ASSERT_EQ(got, want) << what;
          ASSERT_EQ(peak[0], wantPeak[0]) << what;
          ASSERT_EQ(peak[1], wantPeak[1]) << what;
        }
      }
    }
  }
}

// The group kernels, every form, for groups of 1 to 8 voices, writing or adding, over float and
// 16-bit sources (their gains times 2^-15): the same bus as the plain kernel adding the voices
// one after the other, bit for bit; and the 16-bit peaks as the plain scan finds them.
TEST(AudioEngineKernels, GroupKernelsMixAsTheVoicesOneByOne) {
  const mix::Kernels scalar = mix::scalar();
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pcm(-32768, 32767);
  constexpr int kMax = mix::kMaxGroup;
  std::vector<std::int16_t> src16(static_cast<std::size_t>(kMax) * 2 * 600);
  std::vector<float> src(src16.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    src16[i] = static_cast<std::int16_t>(pcm(rng));
    src[i] = src16[i] / 32768.0f;
  }
  src16[7] = -32768;
  src[7] = -1.0f;
  std::vector<float> gains(2 * kMax);
  std::vector<float> scaled(2 * kMax);
  for (std::size_t i = 0; i < gains.size(); ++i) {
    gains[i] = i == 3 ? 0.0f : d(rng) * (i % 5 == 0 ? 1e-3f : 1.0f);
    scaled[i] = gains[i] * mix::kPcm16Scale;
  }
  std::vector<float> bus(2 * 600);
  for (float& x : bus) x = d(rng);
  for (int voices = 1; voices <= kMax; ++voices) {
    for (int frames : {0, 1, 3, 4, 5, 7, 8, 9, 12, 31, 144, 256, 511, 512}) {
      for (const bool first : {false, true}) {
        std::vector<float> want = bus;
        if (first) std::fill(want.begin(), want.begin() + 2 * frames, 0.0f);  // as cleared
        float peak[2] = {0, 0};
        const float* f[kMax];
        const std::int16_t* p[kMax];
        for (int v = 0; v < voices; ++v) {
          f[v] = src.data() + 2 * 600 * v + 2 * v;  // each voice at its own offset
          p[v] = src16.data() + 2 * 600 * v + 2 * v;
          scalar.addConstant(want.data(), f[v], frames, gains[2 * v], gains[2 * v + 1], peak);
        }
        for (const mix::NamedKernels& form : mix::available()) {
          const std::string what = std::string(form.name) + ", " + std::to_string(voices) +
                                   " voices, " + std::to_string(frames) + " frames" +
                                   (first ? ", first" : "");
          std::vector<float> got = bus;
          form.kernels.addGroup(got.data(), f, gains.data(), voices, frames, first);
          ASSERT_EQ(got, want) << what << ", float";
          got = bus;
          form.kernels.addGroup16(got.data(), p, scaled.data(), voices, frames, first);
          ASSERT_EQ(got, want) << what << ", 16-bit";
        }
      }
    }
  }
  for (int frames : {0, 1, 3, 4, 5, 63, 64, 65, 600}) {
    int peak[2];
    mix::pcm16Peaks(src16.data(), frames, peak);
    int want[2] = {0, 0};
    for (int i = 0; i < 2 * frames; ++i)
      want[i % 2] =
          std::max(want[i % 2], std::abs(static_cast<int>(src16[static_cast<std::size_t>(i)])));
    EXPECT_EQ(peak[0], want[0]) << frames;
    EXPECT_EQ(peak[1], want[1]) << frames;
  }
}

// Sounds are kept 16-bit exactly when every sample is one, and read back the same either way.
TEST(AudioSoundStorage, SixteenBitWhereEverySampleIsOneElseFloat) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool pcm16;
  };
  const Case cases[] = {
      {"16-bit values", {0.0f, -1.0f, 32767 / 32768.0f, 0.25f, -3 / 32768.0f, 0.0f}, true},
      {"a value between two steps", {0.0f, 0.25f, 1.5f / 32768.0f, 0.0f}, false},
      {"full scale positive", {1.0f, 0.0f}, false},
      {"beyond full scale", {-1.5f, 0.0f}, false},
      {"not a number", {std::nanf(""), 0.0f}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sound s("x", c.samples, false);
    EXPECT_EQ(s.pcm16() != nullptr, c.pcm16);
    EXPECT_EQ(s.frames(), static_cast<std::int64_t>(c.samples.size() / 2));
    const std::vector<float> back = s.toFloat();
    ASSERT_EQ(back.size(), c.samples.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
      if (std::isnan(c.samples[i])) continue;
      EXPECT_EQ(back[i], c.samples[i]) << i;
      EXPECT_EQ(s.at(i), c.samples[i]) << i;
    }
    EXPECT_EQ(s.bytes(), c.samples.size() * (c.pcm16 ? 2u : 4u));
  }
}

TEST(AudioEngineRealTime, EventThreadAndAudioThreadRunTogether) {
  Rig rig(0.5f);
  AudioEngine& engine = rig.offline->engine();
  std::atomic<bool> done{false};
  std::atomic<float> loudest{0.0f};
  std::thread audioThread([&] {
    std::vector<float> block(2 * 256);
    while (!done) {
      engine.render(block.data(), 256);
      float m = loudest;
      for (float x : block) m = std::max(m, std::fabs(x));
      loudest = m;
    }
  });
  std::mt19937 rng(5);
  std::vector<VoiceId> voices = rig.startBank(0);
  for (int step = 0; step < 20000; ++step) {
    const auto r = static_cast<unsigned>(rng() % 100);
    if (r < 70) {
      rig.audio().apply(voices[rng() % 30], {static_cast<double>(rng() % 101) / 100.0,
                                             static_cast<double>(rng() % 201) / 100.0 - 1});
    } else if (r < 90) {
      rig.audio().play(rig.bd, 0, 1);
    } else if (r < 92) {
      for (VoiceId& v : voices) {
        rig.audio().stop(v);
        v = rig.audio().play(rig.audio().makeSound("b1"), 0, 9999);
      }
    }
    rig.audio().peakLeft(voices[rng() % 30]);
    // Batches land a little ahead of the audio thread, as on a device.
    rig.audio().publishAt(engine.renderedFrames() + 300);
  }
  done = true;
  audioThread.join();
  EXPECT_LE(loudest.load(), 1.0f);
  EXPECT_GT(loudest.load(), 0.0f);
}

// A second bank with the rig's names: other noise loops of the same length, a shorter bd.
SoundBank otherBank(int loopFrames = kLoop, float amplitude = 0.02f) {
  SoundBank b;
  for (int n = 1; n <= 30; ++n)
    b.add("b" + std::to_string(n), noise(loopFrames, static_cast<unsigned>(100 + n), amplitude),
          false);
  b.add("dc", constant(kLoop, 0.25f), false);
  b.add("bd", constant(500, 0.125f), true);
  return b;
}

TEST(AudioEngineBankSwap, LoopsGoOnAtTheirPlaceInTheNewBankCrossfadedOverOneRamp) {
  Rig rig;
  const SoundBank next = otherBank();
  const auto voices = rig.startBank(0);
  rig.audio().apply(voices[2], {1.0, 0.0});   // b3 heard
  rig.audio().apply(voices[9], {0.5, -0.5});  // b10 heard at half, panned
  rig.offline->publish(10);
  rig.offline->renderUntil(777.7);
  ASSERT_TRUE(rig.audio().swapBank(1, next));
  rig.offline->publish(777.7);
  rig.offline->renderUntil(1400);  // a few loops on
  // b7 was muted at the swap: brought in later it plays the new bank's loop at the common
  // phase.
  rig.audio().apply(voices[6], {1.0, 0.0});
  rig.offline->publish(1400);
  rig.offline->renderUntil(1700);

  const std::int64_t swap = OfflineAudio::frameOf(777.7);
  const std::int64_t in = OfflineAudio::frameOf(1400);
  auto sum = [&](const SoundBank& b, std::int64_t f, int ch, bool withB7) {
    const std::size_t i = static_cast<std::size_t>(2 * (f % kLoop) + ch);
    float x =
        b.sound(b.find("b3")).at(i) + 0.5f * b.sound(b.find("b10")).at(i) * (ch == 0 ? 1 : 0.5f);
    if (withB7) x += b.sound(b.find("b7")).at(i);
    return x;
  };
  for (std::int64_t f = OfflineAudio::frameOf(10) + kRamp; f < swap; ++f)
    for (int ch = 0; ch < 2; ++ch) ASSERT_NEAR(rig.out(f, ch), sum(rig.bank, f, ch, false), 1e-7f);
  // Over the ramp the old sounds fade out as the new ones fade in, at the same place.
  for (std::int64_t f = swap; f < swap + kRamp; ++f)
    for (int ch = 0; ch < 2; ++ch) {
      const float t = static_cast<float>(f - swap) / kRamp;
      ASSERT_NEAR(rig.out(f, ch),
                  (1 - t) * sum(rig.bank, f, ch, false) + t * sum(next, f, ch, false), 2e-3f)
          << "frame " << f;
    }
  for (std::int64_t f = swap + kRamp; f < in; ++f)
    for (int ch = 0; ch < 2; ++ch)
      ASSERT_NEAR(rig.out(f, ch), sum(next, f, ch, false), 1e-7f) << "frame " << f;
  for (std::int64_t f = in + kRamp; f < in + 200 * 48; ++f)
    for (int ch = 0; ch < 2; ++ch)
      ASSERT_NEAR(rig.out(f, ch), sum(next, f, ch, true), 1e-7f) << "frame " << f;
  // The voices are the same ones, still where the common start put them.
  const int slot = rig.audio().slotOf(voices[2]);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(rig.offline->engine().voiceView(slot).origin, 0);
  EXPECT_EQ(rig.audio().makeSound("bd"), next.find("bd"));
}

// A handler that sets a loop to where it already is, during a swap's fade (the window's
// handlers do), leaves the fade as it is: the new sound is at full gain a ramp after the swap.
TEST(AudioEngineBankSwap, ASettingToTheGainAFadeIsHeadingForLeavesTheFadeAsItIs) {
  Rig rig;
  const SoundBank next = otherBank();
  const auto voices = rig.startBank(0);
  rig.audio().apply(voices[4], {1.0, 0.0});
  rig.offline->publish(1);
  rig.offline->renderUntil(500);
  rig.audio().swapBank(1, next);
  rig.offline->publish(500);
  rig.offline->renderUntil(501);  // 48 frames into the fade
  rig.audio().apply(voices[4], {1.0, 0.0});
  rig.offline->publish(501);
  rig.offline->renderUntil(600);
  const Sound& b5 = next.sound(next.find("b5"));
  for (std::int64_t f = OfflineAudio::frameOf(500) + kRamp; f < OfflineAudio::frameOf(600); ++f)
    for (int ch = 0; ch < 2; ++ch)
      ASSERT_EQ(rig.out(f, ch), b5.at(static_cast<std::size_t>(2 * (f % kLoop) + ch)))
          << "frame " << f;
}

TEST(AudioEngineBankSwap, TheOldBankIsLetGoARampAfterTheSwapAndNotBefore) {
  Rig rig;
  const SoundBank next = otherBank();
  AudioEngine& engine = rig.offline->engine();
  const auto voices = rig.startBank(0);
  rig.audio().apply(voices[0], {1.0, 0.0});
  rig.offline->publish(5);
  rig.offline->renderUntil(100);
  EXPECT_FALSE(engine.bankFree(0));
  EXPECT_TRUE(engine.bankFree(1));
  rig.audio().swapBank(1, next);
  // Prepared, not yet applied: neither may go.
  EXPECT_FALSE(engine.bankFree(0));
  EXPECT_FALSE(engine.bankFree(1));
  rig.offline->publish(100);
  const std::int64_t swap = OfflineAudio::frameOf(100);
  rig.offline->renderToFrame(swap + kRamp - 1);
  EXPECT_FALSE(engine.bankFree(0)) << "the old sounds still fade out";
  rig.offline->renderToFrame(swap + kRamp + OfflineAudio::kBlockFrames);
  EXPECT_TRUE(engine.bankFree(0));
  EXPECT_FALSE(engine.bankFree(1));
  EXPECT_TRUE(engine.bankFree(2));
}

TEST(AudioEngineBankSwap, AOneShotGoesOnInTheNewSoundOrEndsWhereThatIsShorter) {
  struct Case {
    double swapMs;  // after the bd started at 0
    bool sounding;  // the new, shorter bd still plays after the swap's ramp
  };
  for (const Case c : {Case{5, true}, Case{20, false}}) {
    Rig rig;
    const SoundBank next = otherBank();
    const VoiceId bd = rig.audio().play(rig.bd, 0, 1);
    rig.offline->publish(0);
    rig.offline->renderUntil(c.swapMs);
    rig.audio().swapBank(1, next);
    rig.offline->publish(c.swapMs);
    rig.offline->renderUntil(100);
    const std::int64_t after = OfflineAudio::frameOf(c.swapMs) + kRamp;
    if (c.sounding) {
      // The new bd is a constant 0.125 to its 500th frame.
      for (std::int64_t f = after; f < 500; ++f) ASSERT_EQ(rig.out(f, 0), 0.125f) << f;
      EXPECT_EQ(rig.lastNonZero(), 499);
    } else {
      // The old bd fades out over the ramp.
      EXPECT_LT(rig.lastNonZero(), after);
      EXPECT_GT(rig.lastNonZero(), after - 4);
    }
    EXPECT_EQ(rig.offline->engine().endedVoice(rig.audio().slotOf(bd)), bd);
  }
}

TEST(AudioEngineBankSwap, SwapsAllocateNothingAndStayInTimeUnderLoad) {
  Rig rig(0.5f);
  std::vector<SoundBank> banks;
  banks.push_back(otherBank(kLoop, 0.5f));
  banks.push_back(otherBank(kLoop, 0.3f));
  auto voices = rig.startBank(0);
  std::vector<float> block(2 * 256);
  AudioEngine& engine = rig.offline->engine();
  int next = 1;
  for (int b = 0; b < 600; ++b) {
    rig.audio().apply(voices[static_cast<std::size_t>(b % 30)], {0.3, 0.0});
    if (b % 50 == 7) rig.audio().play(rig.audio().makeSound("bd"), 0, 1);
    if (b % 40 == 0 && engine.bankFree(next)) {
      rig.audio().swapBank(next, banks[static_cast<std::size_t>(b / 40 % 2)]);
      next = next == 1 ? 2 : 1;
    }
    rig.offline->publish(b * 256 / 48.0);
    ASSERT_EQ(test::allocationsDuring([&] { engine.render(block.data(), 256); }), 0)
        << "block " << b;
  }
  for (int n = 0; n < 30; ++n) {
    const AudioEngine::VoiceView v =
        engine.voiceView(rig.audio().slotOf(voices[static_cast<std::size_t>(n)]));
    EXPECT_EQ(v.origin, 0);
    EXPECT_EQ(v.pos, engine.frame() % kLoop);
  }
}

TEST(AudioEngineBankSwap, AnEventThreadSwappingAndFreeingBanksRunsWithTheAudioThread) {
  Rig rig(0.5f);
  AudioEngine& engine = rig.offline->engine();
  std::atomic<bool> done{false};
  std::thread audioThread([&] {
    std::vector<float> block(2 * 128);
    while (!done) engine.render(block.data(), 128);
  });
  std::vector<VoiceId> voices = rig.startBank(0);
  std::unique_ptr<SoundBank> banks[AudioEngine::kBankSlots];
  int playing = 0, swaps = 0;
  for (int step = 0; step < 4000 || swaps < 6; ++step) {
    rig.audio().apply(voices[static_cast<std::size_t>(step % 30)], {0.5, 0.0});
    if (step % 50 == 0) rig.audio().play(rig.audio().makeSound("bd"), 0, 1);
    // The banks a swap has let go are freed here, on the event thread.
    for (int i = 0; i < AudioEngine::kBankSlots; ++i)
      if (i != playing && banks[i] && engine.bankFree(i)) banks[i].reset();
    const int next = (playing + 1) % AudioEngine::kBankSlots;
    if (step % 200 == 0 && !banks[next] && engine.bankFree(next)) {
      banks[next] = std::make_unique<SoundBank>(otherBank(kLoop, 0.1f * static_cast<float>(next)));
      rig.audio().swapBank(next, *banks[next]);
      playing = next;
      ++swaps;
    }
    rig.audio().publishAt(engine.renderedFrames() + 300);
    // Past the steps that race the audio thread, the swaps left wait for it to let banks go:
    // on a busy machine it may not run for a while, which is no fault.
    if (step >= 4000)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    else if (step % 16 == 0)
      std::this_thread::yield();
    ASSERT_LT(step, 2000000);
  }
  done = true;
  audioThread.join();
  EXPECT_GE(swaps, 6);
}

}  // namespace
}  // namespace orv
