// Timing and harmony every loop of the pack shares: 128 BPM in 4/4, two bars per loop, and one
// chord progression in A minor (Am F C G, one chord per half bar).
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

// One chord of the progression: its bass root (A1 = MIDI 33 region) and a close triad voiced
// around middle C, chosen so that neighbouring chords move by steps.
struct Chord {
  int root;      // MIDI note of the root in the bass octave
  int tones[3];  // root position or inversion around C4
  bool minor;
};

constexpr Chord kChords[4] = {
    {33, {57, 60, 64}, true},   // Am: A C E
    {29, {57, 60, 65}, false},  // F: A C F
    {36, {55, 60, 64}, false},  // C: G C E
    {31, {55, 59, 62}, false},  // G: G B D
};

// The chord sounding at a sixteenth step (0..31, wraps).
inline const Chord& chordAt(int step) {
  return kChords[((step % kSteps + kSteps) % kSteps) / 8];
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
// The frame `step` sixteenths after `base`.
inline int64_t at(int64_t base, double step) {
  return base + stepFrame(step);
}
// The length of `n` sixteenths in frames.
inline int64_t steps(double n) {
  return stepFrame(n);
}

}  // namespace orv::loopgen
