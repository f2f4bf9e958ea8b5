// Measurements of the loop pack: loudness, true peak, what a small speaker keeps, how mono the
// low end is, DC, how much of the pitched energy lies off the key, the kick's pitch and the
// balance of the spectrum. Shared by the pack sheet, the pack's tests and the pack figures
// benchmark, so all three print the same numbers for the same files.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace orv::packsheet {

constexpr double kRate = 48000.0;

// A stereo signal that repeats: every loop of the pack, and any sum of them. Filters run over
// it as over an endless loop, so nothing depends on where the file starts.
struct Audio {
  std::vector<double> l, r;
  Audio() = default;
  explicit Audio(std::size_t frames) : l(frames, 0.0), r(frames, 0.0) {}
  std::size_t frames() const { return l.size(); }
  // Adds `o` times `gain` (the two must be of one length).
  void add(const Audio& o, double gain = 1.0);
};

// Reads a 16-bit PCM WAV (mono is copied to both sides); false with a reason when it cannot.
bool readWav(const std::string& path, Audio& out, std::string* error);

// Integrated loudness (BS.1770), LUFS.
double loudness(const Audio& a);
// The loudness a 4th-order Butterworth high-pass at `hz` takes away, in LU: what a phone's
// speaker, which plays nothing much below 400 Hz, loses of the loop.
double highPassLossLu(const Audio& a, double hz = 400.0);
// True peak in dBTP: the peak of the signal oversampled four times (BS.1770 annex 2).
double truePeakDb(const Audio& a);
double samplePeakDb(const Audio& a);
// The larger DC offset of the two sides, dBFS (-infinity for none at all).
double dcOffsetDb(const Audio& a);

// Left/right correlation of what lies below `hz` (an exact band, from the DFT of the whole
// loop): 1 for mono.
struct LowEnd {
  double correlation = 1.0;
  double levelDb = -200.0;  // RMS of the band's mid signal, dBFS
  bool present() const { return levelDb > -80.0; }
};
LowEnd lowEnd(const Audio& a, double hz = 120.0);

// Tonal peaks of the spectrum (short-time spectra, 40 Hz..5 kHz), folded onto the twelve pitch
// classes (0 = C). `pitchedShare` is the part of the band's energy that sits in peaks.
struct Tonality {
  std::array<double, 12> chroma{};  // energy per pitch class, summing to 1
  double pitchedShare = 0.0;
  // Share of the pitched energy on pitch classes outside `scale` (a bit per class, 0 = C).
  double offScale(unsigned scale) const;
};
Tonality tonality(const Audio& a);
// The natural minor on `tonic` (pitch class, 0 = C), as a bit per class.
constexpr unsigned minorScale(int tonic) {
  unsigned bits = 0;
  for (int step : {0, 2, 3, 5, 7, 8, 10}) bits |= 1u << ((tonic + step) % 12);
  return bits;
}
// A natural minor: A B C D E F G.
constexpr unsigned kAMinor = minorScale(9);

// The strongest spectral line between 35 and 130 Hz: the pitch a kick settles on.
double kickPitchHz(const Audio& a);
// MIDI note number (fractional) of a frequency, and its name ("A1 +3c").
double midiOf(double hz);
std::string noteName(double hz);

// Power of the octave band centred on `centreHz` (edges at centre / sqrt 2 and centre * sqrt 2).
double octavePower(const Audio& a, double centreHz);
// The 16 kHz octave against the 1 kHz octave, dB (negative: less top end).
double topEndDb(const Audio& a);

// The side signal against the mid signal in a band (500 Hz-2 kHz by default), dB: how wide the
// mids are (-infinity for mono).
double sideToMidDb(const Audio& a, double lo = 500.0, double hi = 2000.0);

// How clear a loop leaves the kick: the power below 120 Hz in the 70 ms after each beat against
// the power below 120 Hz in the rest of the loop, dB (negative: ducked under the kick). Nan
// when the loop has no low end to speak of.
double kickClearanceDb(const Audio& a);

// How much a two-bar loop's second bar differs from its first: the energy of their difference
// against the energy of the first bar, dB (-infinity for a bar played twice).
double barDifferenceDb(const Audio& a);

// The groove of a drum loop's top end (above 5 kHz): each sixteenth's hit found near its place
// on the grid, its peak level and its time; per metrical position in the beat (the four
// sixteenths), the standard deviation of the hits' levels and times, averaged over the
// positions that have at least three hits.
struct Groove {
  int hits = 0;
  double levelSpreadDb = 0;
  double timingSpreadMs = 0;
};
Groove groove(const Audio& a);

// Cosine similarity of two loops' pitch-class profiles (1: the same notes in the same
// proportions).
double chromaCosine(const Tonality& a, const Tonality& b);

// |X[k]|^2 of the real DFT of a whole signal, k = 0 .. n/2.
std::vector<double> powerSpectrum(const std::vector<double>& x);

// Power spectrum in 1/6-octave bands from 20 Hz to 20 kHz, dB (full-scale sine = 0 dB).
struct Spectrum {
  std::vector<double> centreHz, db;
};
Spectrum spectrum(const Audio& a);

}  // namespace orv::packsheet
