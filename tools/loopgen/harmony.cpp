// Harmony loops: chord stabs, pad, piano, electric keys and a gated supersaw, all playing the
// pack's progression.

#include <algorithm>
#include <array>
#include <iterator>

#include "tools/loopgen/parts.h"
#include "tools/loopgen/voices.h"

namespace orv::loopgen {

namespace {

// The chord with its seventh from the key (a minor seventh where the key has one, else a major
// seventh), the four tones sorted upwards; with the default progression Am7, Fmaj7, Cmaj7, G7.
std::array<int, 4> seventhVoicing(const Chord& c) {
  static constexpr int kMinorScale[7] = {0, 2, 3, 5, 7, 8, 10};
  const int root = c.root % 12;
  auto inScale = [](int pc) {
    const int d = ((pc - packStyle().tonic) % 12 + 12) % 12;
    return std::find(std::begin(kMinorScale), std::end(kMinorScale), d) != std::end(kMinorScale);
  };
  int seventh = (root + 10) % 12;
  if (!inScale(seventh)) seventh = (root + 11) % 12;
  std::array<int, 4> v{c.tones[0], c.tones[1], c.tones[2], 55 + (seventh + 5) % 12};
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

void harmonyStabs(Stereo& out) {
  Subtractive s;
  s.saws = 3;
  s.detuneCents = 16;
  s.spread = 0.5;
  s.pulseMix = 0.2;
  s.cutoff = 500;
  s.envHz = 3800;
  s.envDecay = 0.1;
  s.q = 1.3;
  s.amp = {0.002, 0.22, 0.3, 0.1};
  s.seed = 5;
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      // The chord's colour without its root, which the bass has: third, fifth and seventh.
      const Chord& c = chordOf(slot);
      const int third = noteAtOrAbove(scaleToneAbove(c, 2), 57);
      const int tones[3] = {third, noteAtOrAbove(scaleToneAbove(c, 4), third),
                            noteAtOrAbove(scaleToneAbove(c, 6), third)};
      for (double st : {3.0, 6.0}) {
        for (int t : tones) subtractive(out, {at(base, slot * 8 + st), steps(0.9), double(t)}, s);
        subtractive(out, {at(base, slot * 8 + st), steps(0.9), double(tones[1] + 12), 0.7}, s);
      }
    }
  });
  highPass(out, 180);
  // Driven hard so the stabs keep their bite and lose their spiky onsets.
  saturate(out, 3.0);
  pingPong(out, 3 * kStep, 0.42, 0.32, 3500, 300);
  Reverb rv(1.8, 1.0, 5000, 15);
  rv.apply(out, 0.25);
  width(out, 1.2);
}

void harmonyPad(Stereo& out) {
  Subtractive s;
  s.saws = 3;
  s.detuneCents = 20;
  s.spread = 0.8;
  s.cutoff = 1300;
  s.q = 0.8;
  s.lfoFrames = kLoop;
  s.lfoDepthHz = 600;
  s.amp = {0.3, 0.6, 0.85, 0.35};
  s.seed = 8;
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      // A pedal: the key's tonic and fifth held under every chord, the chord's third above.
      const Chord& c = chordOf(slot);
      const int tonic = noteAtOrAbove(packStyle().tonic, 50);
      for (int t : {tonic, tonic + 7, tonic + 12})
        subtractive(out, {at(base, slot * 8), steps(7.4), double(t), 0.8}, s);
      subtractive(
          out,
          {at(base, slot * 8), steps(7.4), double(noteAtOrAbove(scaleToneAbove(c, 2), 64)), 0.6},
          s);
    }
  });
  highPass(out, 140);
  chorus(out, 8, 3, 2, 0.5);
  Reverb rv(2.6, 1.3, 4500, 25);
  rv.apply(out, 0.35);
  applyPump(out, 0.25, 0.4);
}

void harmonyPiano(Stereo& out) {
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      const Chord& c = chordOf(slot);
      piano(out, {at(base, slot * 8), steps(7), double(c.root + 24), 0.7, -0.2});
      struct Strike {
        double step, len, vel;
      };
      for (Strike h : {Strike{0, 2.5, 0.85}, Strike{3, 2.5, 0.7}, Strike{6, 1.6, 0.78}}) {
        for (int i = 0; i < 3; ++i)
          piano(out, {at(base, slot * 8 + h.step), steps(h.len), double(c.tones[i] + 12),
                      h.vel * (i == 2 ? 1.0 : 0.8), 0.1 * (i - 1)});
      }
    }
  });
  highPass(out, 90);
  Reverb rv(1.5, 1.0, 6000, 12);
  rv.apply(out, 0.22);
  saturate(out, 1.2);
}

void harmonyKeys(Stereo& out) {
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      struct Strike {
        double step, len, vel;
      };
      const std::array<int, 4> voicing = seventhVoicing(chordOf(slot));
      for (Strike h : {Strike{2, 2, 0.85}, Strike{5, 1, 0.6}, Strike{6, 1.8, 0.75}}) {
        for (int i = 0; i < 4; ++i)
          epiano(out,
                 {at(base, slot * 8 + h.step), steps(h.len), double(voicing[i]), h.vel * 0.8, 0.0});
      }
    }
  });
  // Auto-pan tremolo in quarter notes.
  for (std::size_t i = 0; i < out.size(); ++i) {
    double ph = kTwoPi * static_cast<double>(i % kBeat) / kBeat;
    out.l[i] *= 1.0 + 0.35 * std::sin(ph);
    out.r[i] *= 1.0 - 0.35 * std::sin(ph);
  }
  highPass(out, 110);
  chorus(out, 6, 2, 4, 0.3);
  Reverb rv(1.6, 1.0, 5000, 12);
  rv.apply(out, 0.2);
}

void harmonySupersaw(Stereo& out) {
  Subtractive s;
  s.saws = 7;
  s.detuneCents = 38;
  s.spread = 1.0;
  s.cutoff = 4200;
  s.q = 0.7;
  s.amp = {0.003, 0.3, 0.9, 0.04};
  s.seed = 24;
  Stereo chords(out.size());
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      // Power chords: root, fifth and octave, the third left to the other parts.
      const Chord& c = chordOf(slot);
      const int root = noteAtOrAbove(c.root % 12, 55);
      for (int t : {root, root + 7, root + 12}) {
        subtractive(chords, {at(base, slot * 8), steps(8), double(t + 12), 0.8}, s);
        subtractive(chords, {at(base, slot * 8), steps(8), double(t), 0.5}, s);
      }
    }
  });
  saturate(chords, 2.0);
  // Trance gate in sixteenths, each open step with a soft attack and release.
  static constexpr bool kGate[16] = {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0};
  for (std::size_t i = 0; i < out.size(); ++i) {
    int64_t f = static_cast<int64_t>(i % kLoop);
    int step = static_cast<int>(f / kStep);
    double ph = static_cast<double>(f % kStep) / kStep;
    double g = 0;
    if (kGate[step % 16]) g = std::min(smoothstep(ph / 0.04), 1.0 - smoothstep((ph - 0.62) / 0.3));
    out.l[i] = chords.l[i] * g;
    out.r[i] = chords.r[i] * g;
  }
  highPass(out, 250);
  pingPong(out, 3 * kStep, 0.3, 0.18, 5000, 400);
  Reverb rv(2.0, 1.1, 6000, 20);
  rv.apply(out, 0.25);
}

}  // namespace orv::loopgen
