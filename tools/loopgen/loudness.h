// Integrated loudness after ITU-R BS.1770-4: K-weighting (high-shelf pre-filter and RLB
// high-pass), mean square over 400 ms blocks with 75 % overlap, an absolute gate at -70 LUFS
// and a relative gate 10 LU below the ungated level. Header-only so the pack's tests measure
// with the same code the generator normalises with.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace orv::loudness {

// Direct-form-II-transposed biquad.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;
  double tick(double x) {
    double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// The two K-weighting stages for a sample rate, derived from their analogue prototypes so
// that at 48 kHz they equal the coefficients tabled in the recommendation.
inline void kWeighting(double rate, Biquad& shelf, Biquad& highPass) {
  constexpr double kPi = 3.14159265358979323846;
  {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(kPi * f0 / rate);
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    shelf.b0 = (vh + vb * k / q + k * k) / a0;
    shelf.b1 = 2.0 * (k * k - vh) / a0;
    shelf.b2 = (vh - vb * k / q + k * k) / a0;
    shelf.a1 = 2.0 * (k * k - 1.0) / a0;
    shelf.a2 = (1.0 - k / q + k * k) / a0;
  }
  {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(kPi * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    highPass.b0 = 1.0;
    highPass.b1 = -2.0;
    highPass.b2 = 1.0;
    highPass.a1 = 2.0 * (k * k - 1.0) / a0;
    highPass.a2 = (1.0 - k / q + k * k) / a0;
  }
}

// Integrated loudness in LUFS of equally weighted channels (mono, or left and right) of the
// same length. Returns -infinity when every block falls below the absolute gate.
inline double integrated(const std::vector<std::vector<double>>& channels, double rate) {
  if (channels.empty()) return -std::numeric_limits<double>::infinity();
  const std::size_t n = channels[0].size();
  const std::size_t step = static_cast<std::size_t>(std::lround(rate * 0.1));
  const std::size_t stepsPerBlock = 4;
  const std::size_t steps = n / step;
  // Sum of K-weighted squares of every 100 ms step, all channels added.
  std::vector<double> stepEnergy(steps, 0.0);
  for (const auto& ch : channels) {
    Biquad shelf, hp;
    kWeighting(rate, shelf, hp);
    for (std::size_t s = 0; s < steps; ++s) {
      double acc = 0.0;
      for (std::size_t i = s * step; i < (s + 1) * step; ++i) {
        double y = hp.tick(shelf.tick(ch[i]));
        acc += y * y;
      }
      stepEnergy[s] += acc;
    }
  }
  std::vector<double> blocks;  // mean square of each gating block
  for (std::size_t s = 0; s + stepsPerBlock <= steps; ++s) {
    double e = 0.0;
    for (std::size_t j = 0; j < stepsPerBlock; ++j) e += stepEnergy[s + j];
    blocks.push_back(e / static_cast<double>(step * stepsPerBlock));
  }
  auto lufs = [](double z) { return -0.691 + 10.0 * std::log10(z); };
  const double absGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
  double sum = 0.0;
  std::size_t count = 0;
  for (double z : blocks)
    if (z > absGate) sum += z, ++count;
  if (count == 0) return -std::numeric_limits<double>::infinity();
  const double relGate = sum / static_cast<double>(count) * std::pow(10.0, -1.0);
  sum = 0.0;
  count = 0;
  for (double z : blocks)
    if (z > absGate && z > relGate) sum += z, ++count;
  if (count == 0) return -std::numeric_limits<double>::infinity();
  return lufs(sum / static_cast<double>(count));
}

}  // namespace orv::loudness
