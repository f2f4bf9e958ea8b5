// Leads and arps: a sixteenth arp, the saw-lead hook, a bell arp and a PWM answer melody.

#include "tools/loopgen/parts.h"
#include "tools/loopgen/voices.h"

namespace orv::loopgen {

namespace {

// A melody note on the sixteenth grid.
struct MelodyNote {
  double step, len;
  int midi;
};

// The hook: E D C A over Am, C D C A over F, G A C E over C, D C B over G.
constexpr MelodyNote kHook[] = {
    {0, 3, 76},  {3, 1, 74},  {4, 2, 72},  {6, 2, 69},  {8, 3, 72},
    {11, 1, 74}, {12, 2, 72}, {14, 2, 69}, {16, 3, 67}, {19, 1, 69},
    {20, 2, 72}, {22, 2, 76}, {24, 3, 74}, {27, 1, 72}, {28, 3.5, 71},
};

// Plays a melody; a note that starts where the previous one ends slides from it.
template <std::size_t N>
void playMelody(Stereo& out, int64_t base, const MelodyNote (&m)[N], const Subtractive& s) {
  for (std::size_t i = 0; i < N; ++i) {
    const MelodyNote& n = m[i];
    const MelodyNote& p = m[(i + N - 1) % N];
    double prevEnd = std::fmod(p.step + p.len, static_cast<double>(kSteps));
    bool legato = std::fabs(prevEnd - n.step) < 0.01 && i > 0;
    subtractive(out,
                {at(base, n.step), steps(n.len * 0.92), inKey(n.midi), 0.9, 0.0,
                 legato ? inKey(p.midi) : 0.0},
                s);
  }
}

}  // namespace

void leadArp(Stereo& out) {
  static constexpr int kOrder[8] = {0, 1, 2, 3, 4, 3, 2, 1};
  Subtractive s;
  s.saws = 1;
  s.pulseMix = 0.5;
  s.pulseWidth = 0.25;
  s.cutoff = 700;
  s.envHz = 3200;
  s.envDecay = 0.07;
  s.q = 1.6;
  s.keyTrack = 0.5;
  s.amp = {0.002, 0.12, 0.25, 0.05};
  s.seed = 9;
  eachPass(out, [&](int64_t base) {
    for (int st = 0; st < kSteps; ++st) {
      // Up through the chord to its seventh and ninth.
      const Chord& c = chordAt(st);
      const int root = noteAtOrAbove(c.root % 12, 67);
      const int tones[5] = {root, noteAtOrAbove(scaleToneAbove(c, 2), root),
                            noteAtOrAbove(scaleToneAbove(c, 4), root),
                            noteAtOrAbove(scaleToneAbove(c, 6), root),
                            noteAtOrAbove(scaleToneAbove(c, 8), root + 12)};
      int t = tones[kOrder[st % 8]];
      subtractive(
          out, {at(base, st), steps(0.55), double(t), st % 2 ? 0.75 : 1.0, st % 2 ? 0.2 : -0.2}, s);
    }
  });
  highPass(out, 250);
  pingPong(out, 3 * kStep, 0.45, 0.35, 4000, 400);
  Reverb rv(1.5, 1.0, 6000, 10);
  rv.apply(out, 0.2);
}

void leadHook(Stereo& out) {
  Subtractive s;
  s.saws = 2;
  s.detuneCents = 12;
  s.spread = 0.3;
  s.pulseMix = 0.25;
  s.pulseWidth = 0.35;
  s.cutoff = 1500;
  s.envHz = 2600;
  s.envDecay = 0.18;
  s.q = 0.9;
  s.keyTrack = 0.5;
  s.amp = {0.004, 0.3, 0.7, 0.07};
  s.vibratoCents = 14;
  s.vibratoDelay = 0.18;
  s.glide = 0.06;
  s.drive = 1.4;
  s.seed = 10;
  eachPass(out, [&](int64_t base) { playMelody(out, base, kHook, s); });
  highPass(out, 200);
  pingPong(out, 3 * kStep, 0.35, 0.25, 4500, 400);
  Reverb rv(1.8, 1.1, 6000, 15);
  rv.apply(out, 0.22);
}

void leadBells(Stereo& out) {
  static constexpr int kOrder[4] = {2, 0, 1, 3};
  eachPass(out, [&](int64_t base) {
    for (int e = 0; e < kSteps / 2; ++e) {
      // Bells on the chord's fifth and ninth, the open sound of the chord.
      const Chord& c = chordAt(2 * e);
      const int fifth = noteAtOrAbove(scaleToneAbove(c, 4), 79);
      const int tones[4] = {fifth, noteAtOrAbove(scaleToneAbove(c, 8), fifth), fifth + 12,
                            noteAtOrAbove(scaleToneAbove(c, 8), fifth + 12)};
      bell(out,
           {at(base, 2 * e), steps(1.5), double(tones[kOrder[e % 4]]), e % 2 ? 0.7 : 1.0,
            e % 2 ? 0.3 : -0.3},
           3.5, 2.2, 0.45);
    }
    // Sixteenth pickups before each chord change.
    for (int slot = 0; slot < 4; ++slot) {
      const Chord& next = chordOf((slot + 1) % 4);
      bell(out, {at(base, slot * 8 + 7), steps(0.5), double(next.tones[2] + 24), 0.5, 0.0}, 3.5,
           1.5, 0.3);
    }
  });
  lowPass(out, 9000);
  highPass(out, 300);
  pingPong(out, 3 * kStep, 0.5, 0.4, 5000, 500);
  Reverb rv(2.2, 1.2, 7000, 20);
  rv.apply(out, 0.3);
}

void leadPwm(Stereo& out) {
  Subtractive s;
  s.saws = 1;
  s.sawMix = 0.3;
  s.pulseMix = 0.9;
  s.pulseWidth = 0.5;
  s.pwmDepth = 0.3;
  s.pwmHz = 2.5;
  s.subMix = 0.15;
  s.cutoff = 1800;
  s.envHz = 1800;
  s.envDecay = 0.12;
  s.q = 1.0;
  s.keyTrack = 0.4;
  s.amp = {0.005, 0.2, 0.75, 0.07};
  s.vibratoCents = 18;
  s.vibratoDelay = 0.15;
  s.glide = 0.05;
  s.seed = 26;
  // A counter-line on the chords' colours: their thirds, sevenths and ninths, off the beat,
  // the second bar answering the first an octave up on its last chord.
  eachPass(out, [&](int64_t base) {
    struct Step {
      double step, len;
      int tone;  // scale steps above the chord's root
    };
    static constexpr Step kLine[] = {{1, 1.5, 2}, {3, 1, 6}, {4.5, 1.5, 8}, {6.5, 1.5, 6}};
    for (int slot = 0; slot < 4; ++slot) {
      const Chord& c = chordOf(slot);
      for (const Step& n : kLine) {
        const int note = noteAtOrAbove(scaleToneAbove(c, n.tone), slot == 3 ? 74 : 67);
        subtractive(out, {at(base, slot * 8 + n.step), steps(n.len * 0.9), double(note), 0.85}, s);
      }
    }
  });
  highPass(out, 220);
  chorus(out, 7, 2, 2, 0.35);
  pingPong(out, 2 * kStep, 0.3, 0.2, 4000, 400);
  Reverb rv(1.6, 1.0, 6000, 12);
  rv.apply(out, 0.2);
}

}  // namespace orv::loopgen
