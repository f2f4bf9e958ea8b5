// A sound pack made in memory for sample-exact checks: thirty distinct loops of the pack's
// length and three short one-shots. Every sample is a multiple of 1/4096 no larger than 0.125
// (-18 dBFS), so sums of a few loops are exact in float and the master limiter stays idle:
// three loops stay under its threshold even between samples (its interpolator's taps add up
// to less than 2.2 in magnitude).
#pragma once

#include <string>
#include <vector>

#include "audio/sound_bank.h"

namespace orv::testing {

// Quantum of every synthetic sample.
inline constexpr float kSyntheticStep = 1.0f / 4096.0f;
// Largest absolute synthetic sample.
inline constexpr float kSyntheticPeak = 0.125f;
// Length of the synthetic one-shots bd, stomp and voicetag, in frames.
inline constexpr int kSyntheticOneShotFrames[3] = {2400, 3600, 9600};

// Interleaved stereo samples of the synthetic sound with this class name ("b1".."b30", "bd",
// "stomp", "voicetag"); empty for any other name.
std::vector<float> syntheticSound(const std::string& className);

// Adds all thirty-three synthetic sounds to `bank` in pack order (b1..b30, bd, stomp,
// voicetag).
void addSyntheticPack(audio::SoundBank& bank);

// Writes the synthetic pack as 32-bit float WAV files (and a manifest) into `dir`, which must
// exist; loading that directory gives the same samples. False with a message on failure.
bool writeSyntheticPack(const std::string& dir, std::string* error);

// Another pack of the same make for switching packs: `variant` 1, 2, ... gives loops of other
// noise (variant 0 is the pack above), the same one-shots, and a manifest naming them
// "Variant V N" in family "bass". Written as 16-bit WAV (every synthetic sample is one), so
// loading it gives exactly syntheticLoop(n, variant).
std::vector<float> syntheticLoop(int n, int variant);
bool writeSyntheticVariant(const std::string& dir, int variant, std::string* error);

}  // namespace orv::testing
