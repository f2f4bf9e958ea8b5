// Speech from espeak-ng for the vocal loops and the voice tag, and a formant-preserving retuner
// that puts its voiced sounds on a note.
#pragma once

#include <string>
#include <vector>

namespace orv::loopgen {

// Whether the vocal parts may run espeak-ng (loopgen --no-espeak turns it off). Set once,
// before any render starts.
void setSpeechEnabled(bool enabled);
bool speechEnabled();

// What espeak-ng is asked to say and how.
struct Utterance {
  std::string text;
  std::string voice = "en-us";  // espeak-ng voice, with an optional +variant
  int speed = 150;              // words per minute
  int pitch = 50;               // 0..99
  int amplitude = 120;
};

// Speaks `u` with espeak-ng, run with a fixed argument list (no shell) and read back through
// a pipe: mono at the pack's rate, leading and trailing silence trimmed, peak 1. Empty when
// speech is off, espeak-ng is missing or it fails.
std::vector<double> speak(const Utterance& u);

// Windowed-sinc resampling of a mono signal from `rate` to the pack's rate.
std::vector<double> resampleToPack(const std::vector<double>& x, int rate);

// Vibrato on a held note: `cents` either way at `hz`, coming in `delay` seconds after the
// note starts.
struct Vibrato {
  double cents = 0, hz = 5.5, delay = 0.2;
};

// Formant-preserving retuning by pitch-synchronous overlap-add (TD-PSOLA): the voiced
// stretches come out at `targetHz` (moved by the vibrato), each made of grains two periods
// long cut round the voice's own periods and laid one target period apart, so the spectral
// envelope, the formants, stays the voice's; consonants are copied as they are. The sound
// keeps its length.
std::vector<double> retune(const std::vector<double>& x, double targetHz,
                           const Vibrato& vibrato = {});

// The pitch track of a mono signal at the pack's rate: one value per 5 ms hop, 0 where
// unvoiced. Exposed for the tests of the retuner.
constexpr int kPitchHop = 240;
std::vector<double> pitchTrack(const std::vector<double>& x);

}  // namespace orv::loopgen
