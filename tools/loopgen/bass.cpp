// Bass loops: sub, pluck, reese, acid and wobble, all on the roots of the progression.

#include "tools/loopgen/parts.h"
#include "tools/loopgen/voices.h"

namespace orv::loopgen {

namespace {

// One sub-bass note: a sine with the upper harmonics that are octaves and fifths of it (2, 3,
// 4, 6, 8, 12 and 16 times the note), so a phone speaker that plays nothing of the sine still
// plays the note, and every partial stays a note of the chord it sits under.
void subNote(Stereo& out, int64_t at, int64_t len, double midi, double vel) {
  struct Partial {
    int k;
    double amp;
  };
  static constexpr Partial kPartials[] = {{1, 1.0},  {2, 0.38}, {3, 0.24}, {4, 0.2},
                                          {6, 0.16}, {8, 0.15}, {12, 0.1}, {16, 0.06}};
  const double hz = midiHz(midi);
  const Adsr env{0.004, 0.25, 0.85, 0.03};
  const double gate = static_cast<double>(len) / kFs;
  const int64_t n = frames(env.length(gate));
  for (int64_t i = 0; i < n && at + i < static_cast<int64_t>(out.size()); ++i) {
    if (at + i < 0) continue;
    const double t = static_cast<double>(i) / kFs;
    // The upper partials fade faster than the sine: a round attack that settles into sub.
    const double bright = 0.55 + 0.45 * std::exp(-t / 0.12);
    double v = 0.0;
    for (const Partial& p : kPartials) {
      if (p.k * hz > 16000.0) continue;
      v += p.amp * (p.k == 1 ? 1.0 : bright) * std::sin(kTwoPi * p.k * hz * t);
    }
    v = std::tanh(1.2 * v) / 1.2 * env.at(t, gate) * vel;
    const std::size_t f = static_cast<std::size_t>(at + i);
    out.l[f] += v;
    out.r[f] += v;
  }
}

}  // namespace

void bassSub(Stereo& out) {
  // Off-beat eighths, the kick's beats left to the kick; the second bar's last beat climbs an
  // octave as a pickup into the top of the loop.
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      const double root = chordOf(slot).root;
      for (int beat = 0; beat < 2; ++beat) {
        const double st = slot * 8 + beat * 4 + 2;
        if (slot == 3 && beat == 1) {
          subNote(out, at(base, st), steps(0.8), root, 1.0);
          subNote(out, at(base, st + 1), steps(0.8), root + 12, 0.8);
        } else {
          subNote(out, at(base, st), steps(1.7), root, 1.0);
        }
      }
    }
  });
  // Whatever rings into a beat ducks under the kick.
  applyPump(out, 0.5, 0.3);
}

void bassPluck(Stereo& out) {
  Subtractive s;
  s.saws = 2;
  s.detuneCents = 8;
  s.pulseMix = 0.35;
  s.pulseWidth = 0.3;
  s.subMix = 0.3;
  s.cutoff = 220;
  s.envHz = 2600;
  s.envDecay = 0.07;
  s.q = 1.4;
  s.amp = {0.002, 0.16, 0.25, 0.03};
  s.drive = 1.8;
  s.seed = 7;
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      const double r = chordOf(slot).root + 12;
      const double st = slot * 8;
      subtractive(out, {at(base, st + 2), steps(1.2), r, 1.0}, s);
      subtractive(out, {at(base, st + 6), steps(0.9), r, 0.9}, s);
      subtractive(out, {at(base, st + 7), steps(0.5), r + 12, 0.7}, s);
      if (slot == 3) subtractive(out, {at(base, st + 4.5), steps(0.5), r + 7, 0.6}, s);
    }
  });
  highPass(out, 35);
}

void bassReese(Stereo& out) {
  Subtractive s;
  s.saws = 3;
  s.detuneCents = 34;
  s.spread = 0.6;
  s.cutoff = 320;
  s.lfoFrames = kSlot;
  s.lfoDepthHz = 1100;
  s.q = 1.1;
  s.amp = {0.008, 0.6, 0.9, 0.06};
  s.drive = 2.2;
  s.seed = 19;
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      const double r = chordOf(slot).root + 12;
      subtractive(out, {at(base, slot * 8), steps(5.3), r, 1.0}, s);
      subtractive(out, {at(base, slot * 8 + 6), steps(1.7), r, 0.8, 0.0, r + 12}, s);
    }
  });
  chorus(out, 9, 3, 4, 0.4);
  highPass(out, 32);
  applyPump(out, 0.35, 0.3);
}

void bassAcid(Stereo& out) {
  // One slot's pattern of sixteenths: chord tone (-1 rest), octave, gate, accent, slide.
  struct Step {
    int tone, octave;
    double gate;
    bool accent, slide;
  };
  static constexpr Step kPattern[2][8] = {
      {{0, 0, 0.5, true, false},
       {-1, 0, 0, false, false},
       {0, 1, 0.5, false, false},
       {0, 0, 0.5, false, false},
       {2, 0, 1.05, false, true},
       {3, 0, 0.5, true, false},
       {0, 0, 0.45, false, false},
       {1, 1, 0.4, false, false}},
      {{0, 0, 0.5, true, false},
       {0, 0, 0.4, false, false},
       {0, 1, 0.5, false, false},
       {-1, 0, 0, false, false},
       {2, 0, 0.5, true, false},
       {1, 0, 1.05, false, true},
       {2, 0, 0.5, false, false},
       {3, 1, 0.45, true, false}},
  };
  eachPass(out, [&](int64_t base) {
    double prev = 0;
    for (int s = 0; s < kSteps; ++s) {
      const Step& p = kPattern[s / 8 == 3 ? 1 : 0][s % 8];
      if (p.tone < 0) {
        prev = 0;
        continue;
      }
      const Chord& c = chordAt(s);
      double midi = c.root + 12 + chordInterval(c, p.tone) + 12 * p.octave;
      Acid a;
      // The filter opens over the two bars and closes again.
      a.cutoff = 240 + 650 * (0.5 - 0.5 * std::cos(kTwoPi * s / kSteps));
      Note n{at(base, s), steps(p.gate), midi, 0.9, 0.0, prev};
      acid(out, n, a, p.accent);
      prev = p.slide ? midi : 0;
    }
  });
  pingPong(out, 3 * kStep, 0.35, 0.2, 3000, 300);
  Reverb rv(0.9, 0.7, 4000, 5);
  rv.apply(out, 0.1);
  highPass(out, 40);
}

void bassWobble(Stereo& out) {
  // The wobble rate changes with each chord: eighths, triplet sixteenths, eighths, sixteenths.
  static constexpr double kLfo[4] = {2.0 * kStep, kStep * 4.0 / 3.0, 2.0 * kStep, kStep};
  Subtractive s;
  s.saws = 2;
  s.detuneCents = 16;
  s.pulseMix = 0.4;
  s.subMix = 0.5;
  s.cutoff = 110;
  s.lfoDepthHz = 1900;
  s.q = 2.2;
  s.amp = {0.006, 0.5, 0.95, 0.04};
  s.drive = 2.8;
  s.seed = 23;
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      s.lfoFrames = kLfo[slot];
      const double r = chordOf(slot).root + 12;
      subtractive(out, {at(base, slot * 8), steps(slot == 3 ? 7.6 : 5.7), r, 1.0}, s);
      if (slot != 3) subtractive(out, {at(base, slot * 8 + 6), steps(1.6), r + 12, 0.8}, s);
    }
  });
  saturate(out, 1.4);
  highPass(out, 30);
  applyPump(out, 0.3, 0.3);
}

}  // namespace orv::loopgen
