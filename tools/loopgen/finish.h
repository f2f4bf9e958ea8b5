// Turning a render into a file: keeping the last pass of a loop, normalising its loudness,
// holding its peak under the ceiling, and rounding to 16 bits.
#pragma once

#include "tools/loopgen/dsp.h"
#include "tools/loopgen/wav.h"

namespace orv::loopgen {

// Musical loops sit at this loudness (each loop may be trimmed a little from it).
constexpr double kTargetLufs = -20.5;
// No sample of a file is louder than this.
constexpr double kCeilingDb = -6.3;

// Below this the side signal is filtered away: every loop's low end is mono, so basses and
// kicks sum to one centred image however many loops play and on whatever speaker.
constexpr double kMonoBelowHz = 200.0;

// Takes subsonic rumble and DC out of a multi-pass render (a gentle 15 Hz high-pass) and
// makes its low end mono (a 4th-order high-pass on the side signal at kMonoBelowHz). Run
// over all passes, so the filters have settled by the pass that is kept.
void cleanLowEnd(Stereo& passes);
// Makes the kick's first 70 ms its own in a bass loop: what lies below about 200 Hz (a
// zero-phase band split, a 4th-order Butterworth low-pass run forwards and backwards round
// the loop) dips by kKickDuckDb from 3 ms before each beat to 72 ms after it and comes back
// over the next 30 ms; the bass's bite above the split is left alone. Loop-periodic.
constexpr double kKickDuckDb = -26.0;
void clearKick(Stereo& loop);

// Air: a high shelf of `db` from about `hz` up (the signal plus a 2nd-order high-passed copy),
// so cymbals and synths reach the top octave without a harsher 2-5 kHz.
void air(Stereo& passes, double hz, double db);

// Width in the mids: a band of the mid signal (300 Hz-6 kHz), delayed by 11 ms, added to the
// side (Lauridsen's pseudo-stereo): the left and right differ, their sum does not change, so
// the part sounds as it did in mono; the low end stays mono.
void widenMids(Stereo& passes, double amount);

// Subtracts each side's mean: a loop's DC offset is exactly zero before rounding.
void removeDc(Stereo& loop);

// The last loop-length of a multi-pass render.
Stereo lastLoop(const Stereo& passes);

// Integrated loudness of a render.
double measureLufs(const Stereo& s);

// Peak limiter: smooth gain reduction that keeps every sample within `ceiling` (linear),
// looking ahead a couple of milliseconds. With `cyclic` the buffer is treated as a loop, so
// the gain curve joins up across the seam.
void limit(Stereo& s, double ceiling, bool cyclic);

// Scales (and, where its peaks demand it, limits) a render so that it measures `lufs` and
// peaks at or below the ceiling. Returns the limiter's deepest gain reduction in dB (0 when
// it had nothing to do).
double normaliseLoudness(Stereo& s, double lufs, bool cyclic);
// Scales a render so that it peaks exactly at the ceiling.
void normalisePeak(Stereo& s);

Pcm16 toPcm(const Stereo& s);
double peakDbfs(const Pcm16& p);
double lufsOf(const Pcm16& p);

}  // namespace orv::loopgen
