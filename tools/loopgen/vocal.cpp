// Vocal-like loops from the formant voice: chopped syllables, a choir pad and shouts.

#include "tools/loopgen/parts.h"
#include "tools/loopgen/voices.h"

namespace orv::loopgen {

namespace {

enum VowelIndex { kA = 0, kE = 1, kI = 2, kO = 3, kU = 4 };

}  // namespace

void vocalChop(Stereo& out) {
  // Per chord: step, length, chord tone (an octave up), vowel from, vowel to.
  struct Chop {
    double step, len;
    int tone, from, to;
  };
  static constexpr Chop kChops[] = {
      {0, 1.5, 2, kA, kA},
      {2, 0.75, 1, kO, kO},
      {3, 1.0, 2, kA, kE},
      {6, 1.8, 0, kE, kI},
  };
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      const Chord& c = kChords[slot];
      for (const Chop& ch : kChops) {
        // The last chop of the G chord jumps up, like a re-pitched sample.
        int midi = c.tones[ch.tone] + 12 + (slot == 3 && ch.step == 6 ? 7 : 0);
        Vowel v;
        v.from = ch.from;
        v.to = ch.to;
        v.morph = 0.7;
        v.vibratoCents = ch.len > 1.5 ? 14 : 0;
        v.scoopCents = -90;
        v.breath = 0.05;
        v.amp = {0.006, 0.25, 0.75, 0.03};
        v.seed = 40u + slot;
        sing(out,
             {at(base, slot * 8 + ch.step), steps(ch.len * 0.85), double(midi), 1.0,
              ch.tone == 1 ? -0.25 : 0.15},
             v);
      }
    }
  });
  highPass(out, 220);
  boost(out, 3200, 0.8, 1.0);
  pingPong(out, 3 * kStep, 0.3, 0.25, 4500, 400);
  Reverb rv(1.6, 1.0, 7000, 12);
  rv.apply(out, 0.25);
}

void vocalChoir(Stereo& out) {
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      const Chord& c = kChords[slot];
      const int notes[4] = {c.tones[0], c.tones[1], c.tones[2], c.tones[0] + 12};
      for (int i = 0; i < 4; ++i) {
        for (int unison = 0; unison < 2; ++unison) {
          Vowel v;
          v.from = kA;
          v.to = slot % 2 ? kO : kA;
          v.morph = 0.9;
          v.male = i < 2;
          v.breath = 0.08;
          v.vibratoCents = 16;
          v.scoopCents = -40;
          v.amp = {0.28, 0.5, 0.85, 0.35};
          v.seed = 60u + 10u * i + unison;
          double midi = notes[i] + (unison ? 0.09 : -0.09);
          sing(out, {at(base, slot * 8), steps(7.5), midi, 0.7, unison ? 0.5 : -0.5}, v);
        }
      }
    }
  });
  highPass(out, 150);
  boost(out, 3000, 0.8, 0.6);
  chorus(out, 10, 3, 2, 0.35);
  Reverb rv(3.0, 1.4, 5500, 30);
  rv.apply(out, 0.45);
  applyPump(out, 0.25, 0.4);
}

void vocalShout(Stereo& out) {
  // "Hey" shouts and an "oh", on the off-beats, doubled an octave apart.
  struct Shout {
    double step, len;
    int from, to;
  };
  static constexpr Shout kShouts[] = {
      {6, 1.3, kE, kI}, {14, 1.3, kE, kI}, {22, 1.8, kO, kU}, {27, 0.9, kE, kI}, {28, 1.6, kE, kI},
  };
  eachPass(out, [&](int64_t base) {
    for (const Shout& s : kShouts) {
      const Chord& c = chordAt(static_cast<int>(s.step));
      for (int layer = 0; layer < 2; ++layer) {
        Vowel v;
        v.from = s.from;
        v.to = s.to;
        v.morph = 0.6;
        v.male = layer == 0;
        v.breath = 0.3;
        v.vibratoCents = 0;
        v.scoopCents = -250;
        v.amp = {0.012, 0.18, 0.6, 0.05};
        v.seed = 80u + static_cast<uint32_t>(s.step) + layer;
        double midi = c.tones[0] + 12 * layer;
        sing(out, {at(base, s.step), steps(s.len), midi, layer ? 0.6 : 1.0, layer ? 0.2 : -0.1}, v);
      }
    }
  });
  saturate(out, 2.0);
  highPass(out, 180);
  boost(out, 2800, 0.7, 1.5);
  pingPong(out, 2 * kStep, 0.3, 0.22, 4000, 500);
  Reverb rv(1.3, 0.9, 6000, 10);
  rv.apply(out, 0.3);
}

}  // namespace orv::loopgen
