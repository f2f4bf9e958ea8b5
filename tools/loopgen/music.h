// Timing and harmony every loop of a pack shares: 128 BPM in 4/4, two bars per loop, and the
// pack's key and chord progression (one chord per half bar).
#pragma once

#include <cmath>
#include <cstdint>

namespace orv::loopgen {

constexpr int kRate = 48000;
constexpr int kBeat = 22500;      // one quarter note at 128 BPM
constexpr int kStep = kBeat / 4;  // one sixteenth
constexpr int kBar = 4 * kBeat;
constexpr int kLoop = 2 * kBar;        // 180000 frames, the length of every loop
constexpr int kSteps = kLoop / kStep;  // 32 sixteenths per loop
constexpr int kSlot = kLoop / 4;       // one chord lasts half a bar
constexpr int kSlotSteps = 8;

// One chord of the progression: its bass root (E1..D#2, MIDI 28..39) and a close triad with
// every tone between G3 and F#4 (MIDI 55..66), so that neighbouring chords move by steps.
struct Chord {
  int root;      // MIDI note of the root in the bass octave
  int tones[3];  // root position or inversion around C4
  bool minor;
};

// The chord on pitch class `pc` (0 = C), minor or major, voiced as above.
constexpr Chord makeChord(int pc, bool minor) {
  Chord c{28 + (pc + 8) % 12, {0, 0, 0}, minor};
  const int pcs[3] = {pc, (pc + (minor ? 3 : 4)) % 12, (pc + 7) % 12};
  for (int i = 0; i < 3; ++i) c.tones[i] = 55 + (pcs[i] + 5) % 12;
  // Sort the three tones upwards.
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (c.tones[j] < c.tones[i]) {
        const int t = c.tones[i];
        c.tones[i] = c.tones[j];
        c.tones[j] = t;
      }
  return c;
}

// What sets one pack apart from another at the level of notes and timing: its key (a natural
// minor), the four chords of its progression (one per half bar), the note every kick of the
// pack settles on, its swing and its echo. The loops' own sound design reads the rest.
enum class Genre { kHouse, kTechno, kElectro };
struct PackStyle {
  Genre genre = Genre::kHouse;
  int tonic = 9;  // pitch class of the minor key's tonic (9 = A)
  Chord chords[4] = {makeChord(9, true), makeChord(5, false), makeChord(0, false),
                     makeChord(7, false)};
  double kickHz = 55.0;
  // How late the off-beat sixteenths fall, as a fraction of a sixteenth (0 = straight).
  double swing = 0.0;
  int echoSteps = 3;        // the tempo-synced echo's time, in sixteenths
  double brightness = 1.0;  // scales the filters of the synth parts
};

// The style of the pack being rendered (pack.h: usePack sets it, once, before any render).
const PackStyle& packStyle();

// The chord of half-bar slot 0..3.
inline const Chord& chordOf(int slot) {
  return packStyle().chords[((slot % 4) + 4) % 4];
}

// Semitones from A minor to the pack's key, -6..5: the parts written in A minor (melodies,
// pitched drums) move by this much.
inline int keyShift() {
  return ((packStyle().tonic - 9) % 12 + 18) % 12 - 6;
}
// A MIDI note written in A minor, in the pack's key.
inline double inKey(double midi) {
  return midi + keyShift();
}
// A frequency written in A minor, in the pack's key.
inline double hzInKey(double hz) {
  return hz * std::exp2(keyShift() / 12.0);
}

// The pitch class `steps` steps of the pack's scale (its natural minor) above the chord's
// root: 2 its third, 4 its fifth, 6 its seventh, 8 its ninth.
inline int scaleToneAbove(const Chord& c, int steps) {
  constexpr int kMinor[7] = {0, 2, 3, 5, 7, 8, 10};
  const int tonic = packStyle().tonic;
  const int root = ((c.root - tonic) % 12 + 12) % 12;
  int degree = 0;
  while (degree < 6 && kMinor[degree] != root) ++degree;
  return (tonic + kMinor[(degree + steps) % 7]) % 12;
}
// The lowest MIDI note of pitch class `pc` at or above `low`.
inline int noteAtOrAbove(int pc, int low) {
  return low + ((pc - low) % 12 + 12) % 12;
}

// The chord sounding at a sixteenth step (0..31, wraps).
inline const Chord& chordAt(int step) {
  constexpr int kStepsPerLoop = 32;
  return chordOf(((step % kStepsPerLoop + kStepsPerLoop) % kStepsPerLoop) / 8);
}

// Semitones above the root for chord tone index 0 (root), 1 (third), 2 (fifth), 3 (octave);
// indices from 4 on repeat an octave higher.
inline int chordInterval(const Chord& c, int index) {
  const int octave = 12 * (index / 4);
  switch (index % 4) {
    case 0:
      return octave;
    case 1:
      return octave + (c.minor ? 3 : 4);
    case 2:
      return octave + 7;
    default:
      return octave + 12;
  }
}

inline double midiHz(double note) {
  return 440.0 * std::exp2((note - 69.0) / 12.0);
}

// Frame of a sixteenth step, fractional steps allowed (for flams and swing).
inline int64_t stepFrame(double step) {
  return static_cast<int64_t>(std::lround(step * kStep));
}
// Where a point of the straight sixteenth grid falls in the pack's swing: within each pair of
// sixteenths the off-beat one comes late by the swing, the time either side of it stretched or
// squeezed evenly, so fractional steps (flams, pickups) move with their sixteenth.
inline double swung(double step) {
  const double sw = packStyle().swing;
  if (sw == 0.0) return step;
  const double pair = 2.0 * std::floor(step / 2.0), x = step - pair;
  return pair + (x < 1.0 ? x * (1.0 + sw) : 1.0 + sw + (x - 1.0) * (1.0 - sw));
}
// The frame `step` sixteenths after `base`, swung.
inline int64_t at(int64_t base, double step) {
  return base + stepFrame(swung(step));
}
// The length of `n` sixteenths in frames.
inline int64_t steps(double n) {
  return stepFrame(n);
}

}  // namespace orv::loopgen
