// The tempo follower on rendered samples, against a session simulated to the sample: the
// engine's loop clicks on each of its eight beats (louder on the first), started at a phase
// of its own; the follower's output must put every click on a session beat, the loop's first
// on the quantum's, at the session's tempo, a device running fast, a tempo change; the loops
// meet a far phase by one jump at a quantum boundary, without a click, and a near one by
// rate alone, a couple of frames per block at most.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/commands.h"
#include "audio/sound_bank.h"
#include "audio/tempo_follower.h"
#include "tests/allocation_counter.h"  // first: it replaces operator new

namespace orv::audio {
namespace {

constexpr int kLoop = 180000, kBeat = kLoop / 8, kBlock = 128;

std::vector<float> clicks() {
  std::vector<float> s(2 * kLoop, 0.0f);
  for (int b = 0; b < 8; ++b) s[2 * b * kBeat] = s[2 * b * kBeat + 1] = b == 0 ? 0.8f : 0.2f;
  return s;
}

// A loop without a seam: 450 cycles of a sine at 120 Hz.
std::vector<float> sine() {
  std::vector<float> s(2 * kLoop);
  for (int i = 0; i < kLoop; ++i)
    s[2 * i] = s[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 450.0 * i / kLoop));
  return s;
}

void startLoop(AudioEngine& engine, int sound, std::int64_t frame) {
  const Command batch[] = {{CommandKind::kBatch, 0, 0, 0, 1, 0.0f, 0.0f, frame},
                           {CommandKind::kStart, 0, 1, sound, 9999, 1.0f, 1.0f, 0}};
  ASSERT_TRUE(engine.pushBatch(batch, 2));
}

// The session: tempo (changing at a frame), its beat at output frame 0, and the device's
// frames per second against the session's clock.
struct Session {
  double tempo = 128, beatAtZero = 0, deviceRate = 48000;
  double changeAt = -1, newTempo = 0;  // output frame of a tempo change
  double beat(double frame) const {
    const auto beats = [&](double f, double t) { return f / deviceRate * t / 60; };
    if (changeAt < 0 || frame <= changeAt) return beatAtZero + beats(frame, tempo);
    return beatAtZero + beats(changeAt, tempo) + beats(frame - changeAt, newTempo);
  }
  // The output frame of beat k.
  double frameOf(double k) const {
    const double f = (k - beatAtZero) * 60 / tempo * deviceRate;
    if (changeAt < 0 || f <= changeAt) return f;
    return changeAt + (k - beat(changeAt)) * 60 / newTempo * deviceRate;
  }
};

struct Rendered {
  std::vector<float> out;
  double largestRateStep = 0;  // between blocks, apart from the tempo's glide
  std::uint64_t realigns = 0;
  long allocations = 0;
};

Rendered render(const SoundBank& bank, int sound, const Session& s, double seconds,
                std::int64_t loopStart) {
  AudioEngine engine(bank);
  TempoFollower follower(engine);
  startLoop(engine, sound, loopStart);
  Rendered r;
  const int blocks = static_cast<int>(seconds * 48000 / kBlock);
  r.out.resize(2 * static_cast<std::size_t>(blocks) * kBlock);
  double lastRate = 1;
  r.allocations = test::allocationsDuring([&] {
    for (int b = 0; b < blocks; ++b) {
      TempoFollower::Session session;
      session.beatAtStart = s.beat(b * kBlock);
      session.beatAtEnd = s.beat((b + 1) * kBlock);
      follower.render(r.out.data() + 2 * static_cast<std::size_t>(b) * kBlock, kBlock, &session);
      if (b > 0)
        r.largestRateStep = std::max(r.largestRateStep, std::fabs(follower.rate() - lastRate));
      lastRate = follower.rate();
    }
  });
  r.realigns = follower.realigns();
  return r;
}

struct Click {
  double frame;
  bool loud;
};

std::vector<Click> findClicks(const std::vector<float>& out) {
  std::vector<Click> found;
  const auto at = [&](std::size_t i) { return std::fabs(out[2 * i]); };
  for (std::size_t i = 1; i + 1 < out.size() / 2; ++i) {
    const double a = at(i - 1), b = at(i), c = at(i + 1);
    if (b < 0.08 || b < a || b <= c) continue;
    found.push_back({static_cast<double>(i) + 0.5 * (a - c) / (a - 2 * b + c), b > 0.4});
    i += 200;
  }
  return found;
}

TEST(TempoFollower, PutsTheLoopsOnTheSessionsBeats) {
  SoundBank bank;
  const int loop = bank.add("b1", clicks(), false);
  struct Case {
    const char* name;
    Session session;
    std::int64_t loopStart;  // bus frame of the loop's first frame
    std::uint64_t jumps;     // realigns expected
  };
  Session fast;
  fast.deviceRate = 48000 * 1.03;
  fast.beatAtZero = 0.02;
  Session change;
  change.tempo = 120;
  change.changeAt = 8.0 * 48000;
  change.newTempo = 124;
  Session slow;
  slow.tempo = 90;
  slow.beatAtZero = 5.5;
  const Case cases[] = {
      {"128 BPM, in phase", Session{}, 0, 0},
      {"128 BPM, 2.3 beats apart", Session{128, 2.3}, 0, 1},
      {"128 BPM, 10 ms apart: by rate", Session{128, 0.0213}, 0, 0},
      {"a device 3 % fast", fast, 0, 0},
      {"120 BPM, then 124", change, 1000, 1},
      {"90 BPM, far off", slow, 777, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered r = render(bank, loop, c.session, 20, c.loopStart);
    EXPECT_EQ(r.allocations, 0);
    EXPECT_EQ(r.realigns, c.jumps);
    double worst = 0;
    int checked = 0;
    // After the loops met the session: the first jump lands within 4 bars of 90 BPM, the
    // rate's corrections within 2 s; and two bars after a tempo change.
    const double settled = 8.0 * 48000;
    for (const Click& k : findClicks(r.out)) {
      if (k.frame < settled) continue;
      if (c.session.changeAt > 0 && k.frame > c.session.changeAt &&
          k.frame < c.session.changeAt + 8 * 60 / 124.0 * 48000)
        continue;
      const double beat = std::round(c.session.beat(k.frame));
      const double error = k.frame - c.session.frameOf(beat);
      worst = std::max(worst, std::fabs(error));
      EXPECT_EQ(k.loud, std::fmod(std::fmod(beat, 8) + 8, 8) == 0) << "beat " << beat;
      ++checked;
    }
    std::printf("[ follower ] %s: %d clicks, worst %.2f frames off the beat\n", c.name, checked,
                worst);
    EXPECT_GT(checked, 10);
    EXPECT_LT(worst, 2.0);
    // Corrections and glides move the rate smoothly.
    EXPECT_LE(r.largestRateStep,
              TempoFollower::kMaxRateStep + 2 * TempoFollower::kMaxCorrection + 1e-9);
  }
}

// The jump to the session's phase crossfades: a seamless sine loop stays as smooth as the
// sine itself across it.
TEST(TempoFollower, JumpsToTheSessionsPhaseWithoutAClick) {
  SoundBank bank;
  const int loop = bank.add("b1", sine(), false);
  const Rendered r = render(bank, loop, Session{128, 3.4}, 6, 0);
  ASSERT_EQ(r.realigns, 1u);
  // The sine's largest step between samples is 0.5 * 2 pi * 120 / 48000 = 0.0079.
  double largest = 0;
  for (std::size_t i = 2; i + 2 < r.out.size(); i += 2)
    largest = std::max(largest, static_cast<double>(std::fabs(r.out[i + 2] - r.out[i])));
  EXPECT_LT(largest, 0.02);
}

}  // namespace
}  // namespace orv::audio
