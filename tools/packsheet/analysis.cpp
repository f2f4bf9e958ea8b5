#include "tools/packsheet/analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "tools/loopgen/loudness.h"

namespace orv::packsheet {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

double toDb(double amplitude) {
  return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : kNegInf;
}

// A biquad section in transposed direct form II.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
  double tick(double x) {
    double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// One second-order Butterworth-family section (bilinear transform, prewarped).
Biquad section(double hz, double q, bool highPass) {
  const double w = 2.0 * kPi * hz / kRate;
  const double alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
  const double a0 = 1.0 + alpha;
  Biquad b;
  if (highPass) {
    b.b0 = (1.0 + c) / 2.0 / a0;
    b.b1 = -(1.0 + c) / a0;
  } else {
    b.b0 = (1.0 - c) / 2.0 / a0;
    b.b1 = (1.0 - c) / a0;
  }
  b.b2 = b.b0;
  b.a1 = -2.0 * c / a0;
  b.a2 = (1.0 - alpha) / a0;
  return b;
}

// A 4th-order Butterworth filter run over a looping signal: once round to settle, then again
// to keep.
std::vector<double> butter4(const std::vector<double>& x, double hz, bool highPass) {
  Biquad s1 = section(hz, 0.54119610, highPass), s2 = section(hz, 1.30656296, highPass);
  std::vector<double> y(x.size());
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = s2.tick(s1.tick(x[i]));
  return y;
}

std::vector<double> midOf(const Audio& a) {
  std::vector<double> m(a.frames());
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.5 * (a.l[i] + a.r[i]);
  return m;
}

}  // namespace

std::vector<double> powerSpectrum(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> in(x);
  fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
  fftw_plan p = fftw_plan_dft_r2c_1d(n, in.data(), out, FFTW_ESTIMATE);
  fftw_execute(p);
  std::vector<double> pw(static_cast<std::size_t>(n / 2 + 1));
  for (std::size_t k = 0; k < pw.size(); ++k) pw[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  fftw_destroy_plan(p);
  fftw_free(out);
  return pw;
}

namespace {

// Mean-square power per DFT bin, both sides averaged: a full-scale sine puts 0.5 in its bin.
std::vector<double> binPower(const Audio& a) {
  std::vector<double> pl = powerSpectrum(a.l), pr = powerSpectrum(a.r);
  const double n = static_cast<double>(a.frames());
  for (std::size_t k = 0; k < pl.size(); ++k) pl[k] = (pl[k] + pr[k]) / (n * n);
  return pl;
}

double bandSum(const std::vector<double>& p, std::size_t frames, double lo, double hi) {
  const double hzPerBin = kRate / static_cast<double>(frames);
  double s = 0.0;
  for (std::size_t k = 1; k < p.size(); ++k) {
    double f = static_cast<double>(k) * hzPerBin;
    if (f >= lo && f < hi) s += p[k];
  }
  return s;
}

}  // namespace

void Audio::add(const Audio& o, double gain) {
  for (std::size_t i = 0; i < frames() && i < o.frames(); ++i) {
    l[i] += gain * o.l[i];
    r[i] += gain * o.r[i];
  }
}

bool readWav(const std::string& path, Audio& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t p) {
    return static_cast<uint32_t>(b[p] | (b[p + 1] << 8) | (b[p + 2] << 16)) |
           (static_cast<uint32_t>(b[p + 3]) << 24);
  };
  auto u16 = [&](std::size_t p) { return static_cast<unsigned>(b[p] | (b[p + 1] << 8)); };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
    return fail("not a RIFF/WAVE file");
  unsigned channels = 0;
  for (std::size_t pos = 12; pos + 8 <= b.size();) {
    const std::size_t len = std::min<std::size_t>(u32(pos + 4), b.size() - pos - 8);
    if (!std::memcmp(&b[pos], "fmt ", 4) && len >= 16) {
      if (u16(pos + 8) != 1 || u16(pos + 22) != 16) return fail("not 16-bit PCM");
      channels = u16(pos + 10);
      if (channels < 1 || channels > 2) return fail("neither mono nor stereo");
    } else if (!std::memcmp(&b[pos], "data", 4)) {
      if (!channels) return fail("data before its format");
      const std::size_t frames = len / (2 * channels);
      out = Audio(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        auto at = [&](unsigned c) {
          return static_cast<int16_t>(u16(pos + 8 + 2 * (i * channels + c))) / 32768.0;
        };
        out.l[i] = at(0);
        out.r[i] = channels == 2 ? at(1) : out.l[i];
      }
      return true;
    }
    pos += 8 + len + (len & 1);
  }
  return fail("no data chunk");
}

double loudness(const Audio& a) {
  return loudness::integrated({a.l, a.r}, kRate);
}

double highPassLossLu(const Audio& a, double hz) {
  Audio hp;
  hp.l = butter4(a.l, hz, true);
  hp.r = butter4(a.r, hz, true);
  return loudness(a) - loudness(hp);
}

double truePeakDb(const Audio& a) {
  // Four phases of a Kaiser-windowed sinc, twelve zero crossings either side.
  constexpr int kPhases = 4, kHalf = 12;
  double table[kPhases][2 * kHalf];
  auto bessel0 = [](double x) {
    double s = 1.0, t = 1.0;
    for (int k = 1; k < 30; ++k) {
      t *= (x / (2.0 * k)) * (x / (2.0 * k));
      s += t;
    }
    return s;
  };
  const double beta = 8.0;
  for (int p = 0; p < kPhases; ++p)
    for (int j = 0; j < 2 * kHalf; ++j) {
      double d = (j - kHalf + 1) - static_cast<double>(p) / kPhases;  // distance in samples
      double sinc = std::fabs(d) < 1e-12 ? 1.0 : std::sin(kPi * d) / (kPi * d);
      double u = d / kHalf;
      double w = std::fabs(u) >= 1.0 ? 0.0 : bessel0(beta * std::sqrt(1.0 - u * u)) / bessel0(beta);
      table[p][j] = sinc * w;
    }
  const std::size_t n = a.frames();
  double peak = 0.0;
  for (const std::vector<double>* x : {&a.l, &a.r}) {
    for (std::size_t i = 0; i < n; ++i) {
      peak = std::max(peak, std::fabs((*x)[i]));
      for (int p = 1; p < kPhases; ++p) {
        double acc = 0.0;
        for (int j = 0; j < 2 * kHalf; ++j) {
          std::size_t k = (i + n + static_cast<std::size_t>(j) - (kHalf - 1)) % n;
          acc += (*x)[k] * table[p][j];
        }
        peak = std::max(peak, std::fabs(acc));
      }
    }
  }
  return toDb(peak);
}

double samplePeakDb(const Audio& a) {
  double peak = 0.0;
  for (std::size_t i = 0; i < a.frames(); ++i)
    peak = std::max({peak, std::fabs(a.l[i]), std::fabs(a.r[i])});
  return toDb(peak);
}

double dcOffsetDb(const Audio& a) {
  double worst = 0.0;
  for (const std::vector<double>* x : {&a.l, &a.r}) {
    double s = 0.0;
    for (double v : *x) s += v;
    if (!x->empty()) worst = std::max(worst, std::fabs(s / static_cast<double>(x->size())));
  }
  return toDb(worst);
}

LowEnd lowEnd(const Audio& a, double hz) {
  // In the DFT of the whole loop the band is exact: correlation of the band-limited sides is
  // the real part of the cross-spectrum over the product of the powers (Parseval).
  const int n = static_cast<int>(a.frames());
  LowEnd e;
  if (n == 0) return e;
  auto dft = [&](const std::vector<double>& x) {
    std::vector<double> in(x);
    std::vector<std::complex<double>> out(static_cast<std::size_t>(n / 2 + 1));
    fftw_plan p = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                       FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    return out;
  };
  const auto l = dft(a.l), r = dft(a.r);
  const std::size_t top = static_cast<std::size_t>(hz * n / kRate);
  double ll = 0, rr = 0, lr = 0, mm = 0;
  for (std::size_t k = 1; k <= top && k < l.size(); ++k) {
    ll += std::norm(l[k]);
    rr += std::norm(r[k]);
    lr += (l[k] * std::conj(r[k])).real();
    mm += std::norm(0.5 * (l[k] + r[k]));
  }
  // Mean square of the band's mid signal: each positive-frequency bin counts twice.
  e.levelDb = 10.0 * std::log10(2.0 * mm / (static_cast<double>(n) * n) + 1e-20);
  e.correlation = ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : 1.0;
  return e;
}

double Tonality::offScale(unsigned scale) const {
  double off = 0.0;
  for (int pc = 0; pc < 12; ++pc)
    if (!(scale & (1u << pc))) off += chroma[static_cast<std::size_t>(pc)];
  return off;
}

Tonality tonality(const Audio& a) {
  constexpr int kN = 16384, kHop = 4096;
  const std::vector<double> mid = midOf(a);
  const std::size_t n = mid.size();
  Tonality t;
  if (n < static_cast<std::size_t>(kN)) return t;
  std::vector<double> win(kN), frame(kN);
  for (int i = 0; i < kN; ++i) win[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / kN);
  fftw_complex* out = fftw_alloc_complex(kN / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(kN, frame.data(), out, FFTW_ESTIMATE);
  const double hzPerBin = kRate / kN;
  const int lo = static_cast<int>(40.0 / hzPerBin), hi = static_cast<int>(5000.0 / hzPerBin);
  constexpr int kFloor = 40;  // bins either side that set the local floor
  std::vector<double> p(kN / 2 + 1), prefix(kN / 2 + 2);
  double total = 0.0, pitched = 0.0;
  for (std::size_t start = 0; start < n; start += kHop) {
    for (int i = 0; i < kN; ++i) frame[i] = mid[(start + static_cast<std::size_t>(i)) % n] * win[i];
    fftw_execute(plan);
    for (std::size_t k = 0; k < p.size(); ++k) {
      p[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
      prefix[k + 1] = prefix[k] + p[k];
    }
    for (int k = lo; k <= hi; ++k) total += p[static_cast<std::size_t>(k)];
    for (int k = lo; k <= hi; ++k) {
      const double v = p[static_cast<std::size_t>(k)];
      if (!(v > p[k - 1] && v >= p[k + 1] && v > p[k - 2] && v >= p[k + 2])) continue;
      const double local = (prefix[static_cast<std::size_t>(k + kFloor + 1)] -
                            prefix[static_cast<std::size_t>(k - std::min(k, kFloor))]) /
                           (kFloor + std::min(k, kFloor) + 1);
      if (v < 10.0 * local) continue;
      double e = 0.0;
      for (int j = -2; j <= 2; ++j) e += p[static_cast<std::size_t>(k + j)];
      // Parabolic interpolation of the log power finds the line between the bins.
      const double y0 = std::log(p[k - 1] + 1e-30), y1 = std::log(v),
                   y2 = std::log(p[k + 1] + 1e-30);
      const double den = y0 - 2.0 * y1 + y2;
      const double off = den < 0 ? 0.5 * (y0 - y2) / den : 0.0;
      const double hz = (k + off) * hzPerBin;
      const int pc = ((static_cast<int>(std::lround(midiOf(hz))) % 12) + 12) % 12;
      t.chroma[static_cast<std::size_t>(pc)] += e;
      pitched += e;
    }
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  if (pitched > 0)
    for (double& c : t.chroma) c /= pitched;
  t.pitchedShare = total > 0 ? pitched / total : 0.0;
  return t;
}

double kickPitchHz(const Audio& a) {
  const std::vector<double> p = powerSpectrum(midOf(a));
  const double hzPerBin = kRate / static_cast<double>(a.frames());
  // The loop repeats every beat, so its spectrum is a comb of lines: smooth it to the kick's
  // own spectral shape (Gaussian, 2 Hz) before looking for the top.
  const int sigma = std::max(1, static_cast<int>(2.0 / hzPerBin));
  const int lo = static_cast<int>(35.0 / hzPerBin), hi = static_cast<int>(130.0 / hzPerBin);
  double best = -1.0;
  int at = lo;
  for (int k = lo; k <= hi; ++k) {
    double s = 0.0;
    for (int j = -3 * sigma; j <= 3 * sigma; ++j)
      s += p[static_cast<std::size_t>(k + j)] * std::exp(-0.5 * j * j / double(sigma * sigma));
    if (s > best) best = s, at = k;
  }
  double sw = 0.0, swf = 0.0;
  for (int j = -static_cast<int>(3.0 / hzPerBin); j <= static_cast<int>(3.0 / hzPerBin); ++j) {
    double w = p[static_cast<std::size_t>(at + j)];
    sw += w;
    swf += w * (at + j) * hzPerBin;
  }
  return sw > 0 ? swf / sw : at * hzPerBin;
}

double midiOf(double hz) {
  return 69.0 + 12.0 * std::log2(hz / 440.0);
}

std::string noteName(double hz) {
  static const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  if (!(hz > 0)) return "-";
  const double m = midiOf(hz);
  const long nearest = std::lround(m);
  const int cents = static_cast<int>(std::lround((m - static_cast<double>(nearest)) * 100.0));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%ld %+dc", kNames[((nearest % 12) + 12) % 12], nearest / 12 - 1,
                cents);
  return buf;
}

double octavePower(const Audio& a, double centreHz) {
  return bandSum(binPower(a), a.frames(), centreHz / std::sqrt(2.0), centreHz * std::sqrt(2.0));
}

double topEndDb(const Audio& a) {
  const std::vector<double> p = binPower(a);
  const double top = bandSum(p, a.frames(), 16000.0 / std::sqrt(2.0), 16000.0 * std::sqrt(2.0));
  const double mid = bandSum(p, a.frames(), 1000.0 / std::sqrt(2.0), 1000.0 * std::sqrt(2.0));
  return 10.0 * std::log10((top + 1e-30) / (mid + 1e-30));
}

Spectrum spectrum(const Audio& a) {
  const std::vector<double> p = binPower(a);
  Spectrum s;
  for (double c = 20.0; c <= 20000.0 * 1.001; c *= std::pow(2.0, 1.0 / 6.0)) {
    const double edge = std::pow(2.0, 1.0 / 12.0);
    s.centreHz.push_back(c);
    s.db.push_back(10.0 * std::log10(2.0 * bandSum(p, a.frames(), c / edge, c * edge) + 1e-20));
  }
  return s;
}

double sideToMidDb(const Audio& a, double lo, double hi) {
  std::vector<double> mid(a.frames()), side(a.frames());
  for (std::size_t i = 0; i < a.frames(); ++i) {
    mid[i] = 0.5 * (a.l[i] + a.r[i]);
    side[i] = 0.5 * (a.l[i] - a.r[i]);
  }
  const double m = bandSum(powerSpectrum(mid), a.frames(), lo, hi);
  const double sd = bandSum(powerSpectrum(side), a.frames(), lo, hi);
  if (m <= 0) return kNegInf;
  return sd > 0 ? 10.0 * std::log10(sd / m) : kNegInf;
}

double kickClearanceDb(const Audio& a) {
  constexpr std::size_t kBeatFrames = 22500, kWindow = 3360;  // 70 ms
  const std::vector<double> low = butter4(midOf(a), 120.0, false);
  double in = 0, out = 0;
  std::size_t nIn = 0, nOut = 0;
  for (std::size_t i = 0; i < low.size(); ++i) {
    const double e = low[i] * low[i];
    if (i % kBeatFrames < kWindow) {
      in += e;
      ++nIn;
    } else {
      out += e;
      ++nOut;
    }
  }
  if (!nIn || !nOut) return std::nan("");
  const double msIn = in / static_cast<double>(nIn), msOut = out / static_cast<double>(nOut);
  // Under -80 dBFS below 120 Hz there is no bass to clear.
  if (std::max(msIn, msOut) < 1e-8) return std::nan("");
  return msIn > 0 ? 10.0 * std::log10(msIn / std::max(msOut, 1e-20)) : kNegInf;
}

double barDifferenceDb(const Audio& a) {
  const std::size_t half = a.frames() / 2;
  double diff = 0, first = 0;
  for (const std::vector<double>* x : {&a.l, &a.r})
    for (std::size_t i = 0; i < half; ++i) {
      const double d = (*x)[i + half] - (*x)[i];
      diff += d * d;
      first += (*x)[i] * (*x)[i];
    }
  if (first <= 0) return kNegInf;
  return diff > 0 ? 10.0 * std::log10(diff / first) : kNegInf;
}

Groove groove(const Audio& a) {
  constexpr std::size_t kStepFrames = 5625;
  const std::vector<double> top = butter4(midOf(a), 5000.0, true);
  // The envelope: rectified, smoothed over about half a millisecond.
  std::vector<double> env(top.size());
  double z = 0;
  const double k = 1.0 - std::exp(-1.0 / (0.0005 * kRate));
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < top.size(); ++i) env[i] = z += k * (std::fabs(top[i]) - z);
  double loudest = 0;
  for (double e : env) loudest = std::max(loudest, e);
  Groove g;
  if (loudest <= 0) return g;
  const int64_t n = static_cast<int64_t>(env.size());
  const int64_t before = static_cast<int64_t>(0.010 * kRate),
                after = static_cast<int64_t>(0.035 * kRate);
  std::array<std::vector<double>, 4> levels, times;
  for (std::size_t s = 0; s * kStepFrames < env.size(); ++s) {
    const int64_t grid = static_cast<int64_t>(s * kStepFrames);
    double best = 0;
    int64_t at = 0;
    for (int64_t d = -before; d <= after; ++d) {
      const double e = env[static_cast<std::size_t>(((grid + d) % n + n) % n)];
      if (e > best) best = e, at = d;
    }
    // A hit: within 30 dB of the loop's loudest, and a peak rather than the tail of one
    // before the window.
    if (best < loudest * 0.0316 || at == -before) continue;
    ++g.hits;
    levels[s % 4].push_back(20.0 * std::log10(best));
    times[s % 4].push_back(1000.0 * static_cast<double>(at) / kRate);
  }
  auto stdev = [](const std::vector<double>& v) {
    double m = 0, q = 0;
    for (double x : v) m += x;
    m /= static_cast<double>(v.size());
    for (double x : v) q += (x - m) * (x - m);
    return std::sqrt(q / static_cast<double>(v.size()));
  };
  int classes = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    if (levels[c].size() < 3) continue;
    ++classes;
    g.levelSpreadDb += stdev(levels[c]);
    g.timingSpreadMs += stdev(times[c]);
  }
  if (classes) {
    g.levelSpreadDb /= classes;
    g.timingSpreadMs /= classes;
  }
  return g;
}

double chromaCosine(const Tonality& a, const Tonality& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    ab += a.chroma[i] * b.chroma[i];
    aa += a.chroma[i] * a.chroma[i];
    bb += b.chroma[i] * b.chroma[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

}  // namespace orv::packsheet
