#include "tools/loopgen/finish.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "tools/loopgen/loudness.h"

namespace orv::loopgen {
namespace {

double peakOf(const Stereo& s) {
  double p = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i)
    p = std::max({p, std::fabs(s.l[i]), std::fabs(s.r[i])});
  return p;
}

// Minimum of every window of `w` consecutive values.
std::vector<double> slidingMin(const std::vector<double>& x, std::size_t w) {
  std::vector<double> out(x.size() + 1 - w);
  std::deque<std::size_t> q;
  for (std::size_t i = 0; i < x.size(); ++i) {
    while (!q.empty() && x[q.back()] >= x[i]) q.pop_back();
    q.push_back(i);
    if (q.front() + w <= i) q.pop_front();
    if (i + 1 >= w) out[i + 1 - w] = x[q.front()];
  }
  return out;
}

}  // namespace

void cleanLowEnd(Stereo& passes) {
  Svf dcL, dcR, s1, s2;
  dcL.set(15.0, 0.7071);
  dcR.set(15.0, 0.7071);
  s1.set(kMonoBelowHz, 0.5412);
  s2.set(kMonoBelowHz, 1.3066);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const double l = dcL.hp(passes.l[i]), r = dcR.hp(passes.r[i]);
    const double mid = 0.5 * (l + r), side = s2.hp(s1.hp(0.5 * (l - r)));
    passes.l[i] = mid + side;
    passes.r[i] = mid - side;
  }
}

namespace {

// A filter run round a loop: once to settle on the loop's end, then again to keep.
template <class F>
void aroundLoop(std::vector<double>& x, F&& tick, bool backwards) {
  const std::size_t n = x.size();
  auto index = [&](std::size_t i) { return backwards ? n - 1 - i : i; };
  for (std::size_t i = 0; i < n; ++i) tick(x[index(i)]);
  for (std::size_t i = 0; i < n; ++i) x[index(i)] = tick(x[index(i)]);
}

// Zero-phase low-pass of a loop: 4th-order Butterworth forwards, then backwards.
std::vector<double> zeroPhaseLowPass(const std::vector<double>& x, double hz) {
  std::vector<double> y = x;
  for (bool backwards : {false, true}) {
    Lp4 f(hz);
    aroundLoop(
        y, [&](double v) { return f.tick(v); }, backwards);
  }
  return y;
}

}  // namespace

void clearKick(Stereo& loop) {
  const int64_t pre = frames(0.003), hold = frames(0.072), rise = frames(0.03);
  const double floor = dbToGain(kKickDuckDb);
  auto gain = [&](int64_t f) {
    const int64_t p = f % kBeat;
    double g = 1.0;
    if (p < hold) {
      g = 0.0;
    } else if (p < hold + rise) {
      g = smoothstep(static_cast<double>(p - hold) / static_cast<double>(rise));
    } else if (p >= kBeat - pre) {
      g = 1.0 - smoothstep(static_cast<double>(p - (kBeat - pre)) / static_cast<double>(pre));
    }
    return floor + (1.0 - floor) * g;
  };
  for (std::vector<double>* x : {&loop.l, &loop.r}) {
    const std::vector<double> low = zeroPhaseLowPass(*x, 200.0);
    for (std::size_t i = 0; i < x->size(); ++i)
      (*x)[i] -= (1.0 - gain(static_cast<int64_t>(i))) * low[i];
  }
}

void air(Stereo& passes, double hz, double db) {
  const double k = dbToGain(db) - 1.0;
  eachSide(passes, [&](std::vector<double>& x) {
    Svf hp;
    hp.set(hz, 0.7071);
    for (double& v : x) v += k * hp.hp(v);
  });
}

void widenMids(Stereo& passes, double amount) {
  const std::size_t delay = static_cast<std::size_t>(frames(0.011));
  DelayLine d(delay + 1);
  Svf hp, lp;
  hp.set(300.0, 0.7071);
  lp.set(6000.0, 0.7071);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const double mid = 0.5 * (passes.l[i] + passes.r[i]);
    d.push(lp.lp(hp.hp(mid)));
    const double extra = amount * d.readInt(delay);
    passes.l[i] += extra;
    passes.r[i] -= extra;
  }
}

void removeDc(Stereo& loop) {
  for (std::vector<double>* x : {&loop.l, &loop.r}) {
    double sum = 0.0;
    for (double v : *x) sum += v;
    const double mean = x->empty() ? 0.0 : sum / static_cast<double>(x->size());
    for (double& v : *x) v -= mean;
  }
}

Stereo lastLoop(const Stereo& passes) {
  Stereo out(kLoop);
  const std::size_t from = passes.size() - kLoop;
  std::copy(passes.l.begin() + from, passes.l.end(), out.l.begin());
  std::copy(passes.r.begin() + from, passes.r.end(), out.r.begin());
  return out;
}

double measureLufs(const Stereo& s) {
  return loudness::integrated({s.l, s.r}, kFs);
}

void limit(Stereo& s, double ceiling, bool cyclic) {
  const std::size_t n = s.size();
  if (n == 0) return;
  const std::size_t w = 96;  // 2 ms either side of a peak
  const double release = std::exp(-1.0 / (0.06 * kFs));
  auto wrap = [&](int64_t i) -> std::size_t {
    const int64_t len = static_cast<int64_t>(n);
    if (cyclic) return static_cast<std::size_t>(((i % len) + len) % len);
    return static_cast<std::size_t>(std::clamp<int64_t>(i, 0, len - 1));
  };
  // Gain each sample needs on its own.
  std::vector<double> need(n);
  for (std::size_t i = 0; i < n; ++i) {
    double p = std::max(std::fabs(s.l[i]), std::fabs(s.r[i]));
    need[i] = p > ceiling ? ceiling / p : 1.0;
  }
  // Widen every dip to the window around it.
  std::vector<double> ext(n + 2 * w);
  for (std::size_t k = 0; k < ext.size(); ++k) ext[k] = need[wrap(static_cast<int64_t>(k) - w)];
  std::vector<double> held = slidingMin(ext, 2 * w + 1);  // held[i] covers [i-w, i+w]
  // Let the gain recover slowly after each dip; twice round the loop when cyclic so the curve
  // is the same on both sides of the seam.
  std::vector<double> g(n);
  double prev = 1.0;
  for (int round = 0; round < (cyclic ? 2 : 1); ++round)
    for (std::size_t i = 0; i < n; ++i)
      prev = g[i] = std::min(held[i], 1.0 - (1.0 - prev) * release);
  // Smooth with a box of the same width; every value inside stays at or below the need of
  // the sample at its centre.
  std::vector<double> prefix(n + 2 * w + 1, 0.0);
  for (std::size_t k = 0; k < n + 2 * w; ++k)
    prefix[k + 1] = prefix[k] + g[wrap(static_cast<int64_t>(k) - w)];
  for (std::size_t i = 0; i < n; ++i) {
    double gain = (prefix[i + 2 * w + 1] - prefix[i]) / static_cast<double>(2 * w + 1);
    gain = std::min(gain, need[i]);  // guards the last ulp of the running sums
    s.l[i] *= gain;
    s.r[i] *= gain;
  }
}

double normaliseLoudness(Stereo& s, double lufs, bool cyclic) {
  const double ceiling = dbToGain(kCeilingDb);
  const Stereo dry = s;
  const double dryPeak = peakOf(dry);
  double gain = 1.0;
  for (int iter = 0; iter < 10; ++iter) {
    s = dry;
    s.scale(gain);
    if (dryPeak * gain > ceiling) limit(s, ceiling, cyclic);
    double measured = measureLufs(s);
    if (!std::isfinite(measured) || std::fabs(measured - lufs) < 0.01) break;
    gain *= dbToGain(lufs - measured);
  }
  return dryPeak * gain > ceiling ? 20.0 * std::log10(dryPeak * gain / ceiling) : 0.0;
}

void normalisePeak(Stereo& s) {
  double p = peakOf(s);
  if (p > 0) s.scale(dbToGain(kCeilingDb) / p);
}

Pcm16 toPcm(const Stereo& s) {
  Pcm16 p;
  p.rate = kRate;
  p.channels = 2;
  p.samples.resize(2 * s.size());
  auto q = [](double x) {
    return static_cast<int16_t>(std::clamp<long>(std::lround(x * 32768.0), -32768, 32767));
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    p.samples[2 * i] = q(s.l[i]);
    p.samples[2 * i + 1] = q(s.r[i]);
  }
  return p;
}

double peakDbfs(const Pcm16& p) {
  int peak = 0;
  for (int16_t v : p.samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
  return peak ? 20.0 * std::log10(peak / 32768.0) : -std::numeric_limits<double>::infinity();
}

double lufsOf(const Pcm16& p) {
  std::vector<std::vector<double>> ch(p.channels, std::vector<double>(p.frames()));
  for (std::size_t i = 0; i < p.frames(); ++i)
    for (int c = 0; c < p.channels; ++c) ch[c][i] = p.samples[i * p.channels + c] / 32768.0;
  return loudness::integrated(ch, p.rate);
}

}  // namespace orv::loopgen
