#include "audio/limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>

#include "base/constants.h"

// Multiplies and adds stay apart (no fused multiply-add), as GCC keeps them in ISO mode, so
// every vector width and compiler gives the same bits.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace orv::audio {
namespace {

// Four or eight floats in one register: SSE on x86 (AVX where the CPU has it), NEON on ARM,
// SIMD128 in WebAssembly. Every form does the same operations in the same order on each
// lane, so all give the same bits.
typedef float f4 __attribute__((vector_size(16)));
#if defined(__x86_64__) || defined(__i386__)
typedef float f8 __attribute__((vector_size(32)));
typedef float f16 __attribute__((vector_size(64)));
#endif

// Frames 0 and 2 of two pairs of interleaved frames (the left samples), or 1 and 3 (right);
// [g0 g0 g1 g1] and [g2 g2 g3 g3] of four gains.
// wait-free; called on the audio thread
inline void split(f4 a, f4 b, f4* left, f4* right) {
#if defined(__clang__)
  *left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
  *right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
#else
  typedef std::int32_t i4 __attribute__((vector_size(16)));
  *left = __builtin_shuffle(a, b, i4{0, 2, 4, 6});
  *right = __builtin_shuffle(a, b, i4{1, 3, 5, 7});
#endif
}
// wait-free; called on the audio thread
inline void twice(f4 g, f4* low, f4* high) {
#if defined(__clang__)
  *low = __builtin_shufflevector(g, g, 0, 0, 1, 1);
  *high = __builtin_shufflevector(g, g, 2, 2, 3, 3);
#else
  typedef std::int32_t i4 __attribute__((vector_size(16)));
  *low = __builtin_shuffle(g, i4{0, 0, 1, 1});
  *high = __builtin_shuffle(g, i4{2, 2, 3, 3});
#endif
}

constexpr int kHalf = Limiter::kHalfTaps;
constexpr int kQuarter = Limiter::kQuarterTaps;

// Weighted least-squares fit of a fractional delay: the taps at the 2 * half positions
// -half+1 .. half (in samples) that best give the band-limited signal `delay` samples on,
// weighted 1 up to `pass` and `edgeWeight` from there to `edge` (both in radians per sample),
// normalised to unity gain at DC. The normal equations are a Toeplitz system of the band's
// weighted cosine integrals, solved by Gauss-Jordan elimination (symmetric positive
// definite, condition about 30).
template <int half>
void fitDelay(double delay, double pass, double edge, double edgeWeight, double* h) {
  constexpr int n = 2 * half;
  auto kernel = [&](double d) {
    if (std::fabs(d) < 1e-12) return pass + edgeWeight * (edge - pass);
    return (std::sin(pass * d) + edgeWeight * (std::sin(edge * d) - std::sin(pass * d))) / d;
  };
  double m[n][n + 1];
  for (int s = 0; s < n; ++s) {
    for (int t = 0; t < n; ++t) m[s][t] = kernel(s - t);
    m[s][n] = kernel(delay - (s - (half - 1)));
  }
  for (int c = 0; c < n; ++c) {
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = m[r][c] / m[c][c];
      for (int k = c; k <= n; ++k) m[r][k] -= f * m[c][k];
    }
  }
  double sum = 0;
  for (int t = 0; t < n; ++t) {
    h[t] = m[t][n] / m[t][t];
    sum += h[t];
  }
  for (int t = 0; t < n; ++t) h[t] /= sum;
}

// The 4x interpolator, in two halving steps.
// 1. The point half way between samples c and c+1 from the 32 samples around it: weight 1
//    up to 20 kHz, 0.3 from there to 23 kHz. Folded by its symmetry: pair t (0..15) is the
//    sample at c - 15 + t and its mirror at c + 16 - t, times mid[t].
// 2. The points a quarter and three quarters of the way, half way between a sample and a
//    half-way point of step 1, from the six points around them on that 96 kHz grid: weight
//    1 up to 23 kHz. Pair t (0..2) is the t-th point on either side, times quarter[t].
// Against the band-limited signal, for a tone of any phase: within 0.08 dB up to 12 kHz,
// 0.11 dB up to 18 kHz, 0.15 dB up to 20 kHz. On the pack's mixes, and on mixes whose hats
// are white noise reaching 23 kHz, it reads true peaks at most 0.08 dB low.
Limiter::Taps designTaps() {
  constexpr double kPerSample48 = 2 * std::numbers::pi / kSampleRate;
  constexpr double kPerSample96 = 2 * std::numbers::pi / 96000.0;
  double half[2 * kHalf];
  fitDelay<kHalf>(0.5, 20000 * kPerSample48, 23000 * kPerSample48, 0.3, half);
  double quarter[2 * kQuarter];
  fitDelay<kQuarter>(0.5, 23000 * kPerSample96, 23000 * kPerSample96, 0.0, quarter);
  Limiter::Taps taps{};
  for (int t = 0; t < kHalf; ++t)
    taps.mid[t] = static_cast<float>((half[t] + half[2 * kHalf - 1 - t]) / 2);
  for (int t = 0; t < kQuarter; ++t)
    taps.quarter[t] = static_cast<float>((quarter[kQuarter - 1 - t] + quarter[kQuarter + t]) / 2);
  return taps;
}

const Limiter::Taps kTapsTable = designTaps();

// A half-way point is at most the sum of its taps' magnitudes times the largest sample, a
// quarter point the sum of the quarter taps' magnitudes times the largest of the samples and
// half-way points around it. Rounding in the float sums adds at most a few parts in 10^6:
// the factor is taken 10^-4 larger.
float overshootOf(const Limiter::Taps& k) {
  double mid = 0;
  for (const float t : k.mid) mid += 2 * std::fabs(static_cast<double>(t));
  double quarter = 0;
  for (const float t : k.quarter) quarter += 2 * std::fabs(static_cast<double>(t));
  return static_cast<float>(std::max(1.0, mid) * std::max(1.0, quarter) * (1 + 1e-4));
}

const float kOvershoot = overshootOf(kTapsTable);

// The interpolator's taps, each in every lane of a vector of V.
template <typename V>
struct WideTaps {
  V mid[kHalf];
  V quarter[kQuarter];
  explicit WideTaps(const Limiter::Taps& k) {
    const V zero = {};
    for (int t = 0; t < kHalf; ++t) mid[t] = zero + k.mid[t];
    for (int t = 0; t < kQuarter; ++t) quarter[t] = zero + k.quarter[t];
  }
};

// The vector helpers below are always inlined, the eight-float forms into functions built for
// AVX: the warning that returning such a vector without AVX changes the ABI concerns no call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// wait-free; called on the audio thread
template <typename V>
__attribute__((always_inline)) inline V loadV(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The larger of each pair of lanes (a frame's two channels) of two vectors of interleaved
// frames, in frame order: the frames of `a`, then those of `b`.
// wait-free; called on the audio thread
template <typename V>
__attribute__((always_inline)) inline void largerOfPairs(const V& a, const V& b, V* larger) {
  constexpr int kWidth = sizeof(V) / sizeof(float);
  if constexpr (kWidth == 4) {
    f4 even;
    f4 odd;
    split(a, b, &even, &odd);
    *larger = even > odd ? even : odd;
  } else {
#if defined(__x86_64__) || defined(__i386__)
#if defined(__clang__)
    V even;
    V odd;
    if constexpr (kWidth == 8) {
      even = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
      odd = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    } else {
      even =
          __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
      odd =
          __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    }
#else
    V even;
    V odd;
    if constexpr (kWidth == 8) {
      typedef std::int32_t i8 __attribute__((vector_size(32)));
      even = __builtin_shuffle(a, b, i8{0, 2, 4, 6, 8, 10, 12, 14});
      odd = __builtin_shuffle(a, b, i8{1, 3, 5, 7, 9, 11, 13, 15});
    } else {
      typedef std::int32_t i16 __attribute__((vector_size(64)));
      even =
          __builtin_shuffle(a, b, i16{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30});
      odd = __builtin_shuffle(a, b, i16{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31});
    }
#endif
    *larger = even > odd ? even : odd;
#endif
  }
}

// The largest of the sample, the half-way point to the next one and the quarter points
// either side of it, per lane, for the frames of a vector from block frame i: the sample c is
// frame i + kHalf of `x`, the half-way points around it frames i (c - 1/2), i + 1 (c + 1/2)
// and i + 2 (c + 3/2) of `mids`.
// wait-free; called on the audio thread
template <typename V>
__attribute__((always_inline)) inline void peaksOf(const float* x, const float* mids, int i,
                                                   const WideTaps<V>& k, V* peak) {
  const float* c = x + 2 * (i + kHalf);  // c[0]: sample c
  const float* m = mids + 2 * (i + 1);   // m[0]: half way from c to c + 1
  const V x0 = loadV<V>(c);
  const V x1 = loadV<V>(c + 2);
  const V m0 = loadV<V>(m);
  // A quarter of the way from c: between x0 and m0; three quarters: between m0 and x1.
  const V q1 = k.quarter[0] * (x0 + m0) + k.quarter[1] * (loadV<V>(m - 2) + x1) +
               k.quarter[2] * (loadV<V>(c - 2) + loadV<V>(m + 2));
  const V q3 = k.quarter[0] * (m0 + x1) + k.quarter[1] * (x0 + loadV<V>(m + 2)) +
               k.quarter[2] * (loadV<V>(m - 2) + loadV<V>(c + 4));
  const V a0 = x0 > -x0 ? x0 : -x0;
  const V a1 = m0 > -m0 ? m0 : -m0;
  const V a2 = q1 > -q1 ? q1 : -q1;
  const V a3 = q3 > -q3 ? q3 : -q3;
  const V p01 = a0 > a1 ? a0 : a1;
  const V p23 = a2 > a3 ? a2 : a3;
  *peak = p01 > p23 ? p01 : p23;
}

// The side chain over vectors of V (half as many frames, both channels), on `frames` frames
// (a multiple of V's width): each frame's needed gain, from its samples, the half-way points
// to the next and the quarter points either side of those. `x` holds interleaved frames,
// Limiter::kSideHistory of them before the block's; needed frame i is the one
// Limiter::kSideDelay frames behind the block's frame i. Every lane is one channel of one
// frame throughout, so that every width gives the same bits.
// wait-free; called on the audio thread
template <typename V>
__attribute__((always_inline)) inline void sideChainOf(const float* __restrict x, int frames,
                                                       const WideTaps<V>& k,
                                                       float* __restrict needed) {
  constexpr int kWidth = sizeof(V) / sizeof(float);
  constexpr int kFrames = kWidth / 2;  // frames in a vector
  const V zero = {};
  const V threshold = zero + Limiter::kThreshold;
  // Half-way points, interleaved: mids frame j from the frames x[j .. j + 31], from the one
  // before the first frame's sample to the one after the last frame's.
  alignas(64) float mids[2 * (Limiter::kBlock + 2 * Limiter::kSlack)];
  const int midFrames = (frames + 2 + kFrames - 1) / kFrames * kFrames;
  for (int j = 0; j < midFrames; j += kFrames) {
    V sum = zero;
#pragma GCC unroll 16
    for (int t = 0; t < kHalf; ++t)
      sum += k.mid[t] * (loadV<V>(x + 2 * (j + t)) + loadV<V>(x + 2 * (j + 2 * kHalf - 1 - t)));
    std::memcpy(mids + 2 * j, &sum, sizeof sum);
  }
  for (int i = 0; i < frames; i += kWidth) {
    V first;
    V second;
    V peak;
    peaksOf(x, mids, i, k, &first);
    peaksOf(x, mids, i + kFrames, k, &second);
    largerOfPairs(first, second, &peak);
    // A peak at or under the threshold needs gain 1; no division by zero.
    const V safe = peak > threshold ? peak : threshold;
    const V gain = threshold / safe;
    std::memcpy(needed + i, &gain, sizeof gain);
  }
}

const WideTaps<f4> kTaps4(kTapsTable);

// wait-free; called on the audio thread
void sideChain4(const float* x, int frames, float* needed) {
  sideChainOf<f4>(x, (frames + 3) / 4 * 4, kTaps4, needed);
}

#if defined(__x86_64__) || defined(__i386__)
// Built on first use, from the constructor of the first limiter on a CPU with AVX.
__attribute__((target("avx"))) const WideTaps<f8>& taps8() {
  static const WideTaps<f8> taps(kTapsTable);
  return taps;
}

// wait-free; called on the audio thread
__attribute__((target("avx"))) void sideChain8(const float* x, int frames, float* needed) {
  sideChainOf<f8>(x, (frames + 7) / 8 * 8, taps8(), needed);
}

// AVX-512 has fused multiply-adds, which GCC would otherwise contract C++ into.
#if defined(__clang__)
#define ORV_NO_CONTRACT
#else
#define ORV_NO_CONTRACT __attribute__((optimize("fp-contract=off")))
#endif

__attribute__((target("avx512f"))) const WideTaps<f16>& taps16() {
  static const WideTaps<f16> taps(kTapsTable);
  return taps;
}

// wait-free; called on the audio thread
__attribute__((target("avx512f"))) ORV_NO_CONTRACT void sideChain16(const float* x, int frames,
                                                                    float* needed) {
  sideChainOf<f16>(x, (frames + 15) / 16 * 16, taps16(), needed);
}
#endif

#pragma GCC diagnostic pop

typedef std::int32_t i4 __attribute__((vector_size(16)));

// Absolute values, by clearing the sign bits (NaN stays NaN).
// wait-free; called on the audio thread
inline f4 absOf(f4 x) {
  const i4 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  return reinterpret_cast<f4>(reinterpret_cast<i4>(x) & magnitude);
}

// What an input sample is taken as: silence when it is not a finite number, else within
// +-Limiter::kInputLimit.
// wait-free; called on the audio thread
inline float cleanInput(float x) {
  if (!(std::fabs(x) <= std::numeric_limits<float>::max())) return 0.0f;
  return std::clamp(x, -Limiter::kInputLimit, Limiter::kInputLimit);
}

// The larger of `peak` and the absolute values of `x`, which holds no NaN.
// wait-free; called on the audio thread
inline f4 raisePeak(f4 peak, f4 x) {
  const f4 a = absOf(x);
  return peak > a ? peak : a;
}

// wait-free; called on the audio thread
inline float largestOf(f4 v) {
  return std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
}

// Whether every one of `n` values is 1.
// wait-free; called on the audio thread
inline bool allOnes(const float* x, int n) {
  const f4 one = f4{} + 1.0f;
  i4 other = {};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    f4 v;
    std::memcpy(&v, x + i, sizeof v);
    other |= v != one;
  }
  bool ones = (other[0] | other[1] | other[2] | other[3]) == 0;
  for (; i < n; ++i) ones &= x[i] == 1.0f;
  return ones;
}

}  // namespace

float Limiter::overshoot() {
  return kOvershoot;
}

namespace {

Limiter::SideChainFn selectSideChain() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx512f")) {
    taps16();
    return &sideChain16;
  }
  if (__builtin_cpu_supports("avx")) {
    taps8();
    return &sideChain8;
  }
#endif
  return &sideChain4;
}

// How far past its target the release aims: the last 0.09 dB of it runs straight at the
// target instead of approaching it for ever.
constexpr float kBeyond = 0.01f;

}  // namespace

Limiter::Limiter() : sideChain_(selectSideChain()) {
  std::memset(delay_, 0, sizeof delay_);
  for (auto& level : hold_) std::fill(std::begin(level), std::end(level), 1.0f);
  std::fill(std::begin(segments_), std::end(segments_), 1.0f);
  std::fill(std::begin(gains_), std::end(gains_), 1.0f);
  const auto one = static_cast<std::int32_t>(kOne);
  std::fill(std::begin(box1_), std::end(box1_), one);
  std::fill(std::begin(box2_), std::end(box2_), std::int64_t{kBox} * one);
  path_.sum1 = kBox * one;
  path_.sum2 = std::int64_t{kBox} * kBox * one;
  path_.keep = 1.0f - static_cast<float>(kGroup / (kFastReleaseMs * 48.0));
  path_.creep = kBeyond * (1.0f - path_.keep);
}

// wait-free; called on the audio thread
float Limiter::process(const float* in, float* out, int frames) {
  float peak = 0.0f;
  while (frames > 0) {
    const int n = std::min(frames, kBlock);
    peak = std::max(peak, processBlock(in, out, n));
    in += 2 * n;
    out += 2 * n;
    frames -= n;
  }
  return peak;
}

// wait-free; called on the audio thread
void Limiter::silence() {
  std::fill(std::begin(delay_), std::end(delay_), 0.0f);
  historyPeak_ = 0.0f;
}

// wait-free; called on the audio thread
bool Limiter::atRest(const Path& p) const {
  const auto one = static_cast<std::int32_t>(kOne);
  constexpr std::int64_t kFull = std::int64_t{kBox} * kBox * static_cast<std::int64_t>(kOne);
  if (p.below != 0.0f || p.target != 1.0f || p.sum1 != kBox * one || p.sum2 != kFull ||
      groupMin_ != 1.0f)
    return false;
  bool ones = true;
  for (const auto& level : hold_)
    for (const float x : level) ones &= x == 1.0f;
  return ones;
}

void Limiter::tail(float* out) const {
  Limiter copy = *this;
  float silence[2 * kLookahead] = {};
  copy.process(silence, out, kLookahead);
}

// A segment has ended: the target becomes the lowest needed gain of the last
// kTargetSegments, and the release speed is set for what the music is doing:
// - slow (kSlowReleaseMs) while the limiter has been holding the mix down for a while (its
//   reduction, averaged over about a second, of 3 dB or more): a dense mix, where a fast
//   release would pump;
// - fast (kFastReleaseMs) after lone peaks in a mix that is otherwise left alone, and after
//   a large drop in level (the envelope 18 dB or more under its target since its last
//   attack: most of a mix taken out), whatever came before;
// in between, in proportion.
// wait-free; called on the audio thread
__attribute__((always_inline)) inline void Limiter::endSegment(Path& p, float segmentMin,
                                                               float env) {
  segments_[targetPos_] = segmentMin;
  if (++targetPos_ == kTargetSegments) targetPos_ = 0;
  const float target = *std::min_element(std::begin(segments_), std::end(segments_));
  p.below = std::max(0.0f, target - env);
  p.target = target;
  const float depth = target > 0.0f ? env / target : 1.0f;
  p.depth = p.attacked ? depth : std::min(p.depth, depth);
  p.attacked = false;
  // The reduction (1 - gain), averaged over about a second.
  constexpr float kAverage = kSegment * kGroup / static_cast<float>(kSampleRate);
  p.held += ((1.0f - env) - p.held) * kAverage;
  constexpr float kDense = 0.2921f;    // 1 - gain at 3 dB
  constexpr float kDeep = 0.1259f;     // gain at 18 dB
  constexpr float kShallow = 0.5012f;  // gain at 6 dB
  const float dense = std::min(1.0f, p.held / kDense);
  const float shallow = std::clamp((p.depth - kDeep) / (kShallow - kDeep), 0.0f, 1.0f);
  constexpr auto kFast = static_cast<float>(kFastReleaseMs * 48.0 / kGroup);  // in groups
  constexpr auto kSlow = static_cast<float>(kSlowReleaseMs * 48.0 / kGroup);
  p.keep = 1.0f - 1.0f / (kFast + (kSlow - kFast) * std::min(dense, shallow));
  p.creep = kBeyond * (1.0f - p.keep);
}

// wait-free; called on the audio thread
__attribute__((always_inline)) inline void Limiter::group(Path& p, std::int64_t g, float needed) {
  constexpr std::int64_t kMask = kHoldRing - 1;
  auto at = [&](int level, std::int64_t k) -> float& { return hold_[level][k & kMask]; };
  // 2. Held at its lowest over kHold groups, through windows of 2, 4 and 8.
  at(0, g) = needed;
  at(1, g) = std::min(needed, at(0, g - 1));
  at(2, g) = std::min(at(1, g), at(1, g - 2));
  const float window8 = std::min(at(2, g), at(2, g - 4));
  at(3, g) = window8;
  const float held = std::min(window8, at(3, g - (kHold - 8)));
  // 3. The envelope: down to the held gain at once, else up towards the target (aiming a
  // little beyond it, so that it arrives in a finite time and then gives the input back bit
  // for bit).
  const float rise = std::max(0.0f, p.below * p.keep - p.creep);
  const float drop = p.target - held;
  p.attacked |= drop > rise;
  p.below = std::max(rise, drop);
  const float env = p.target - p.below;
  if (((g + 1) & (kSegment - 1)) == 0) endSegment(p, window8, env);
  // 4. The two moving averages, in fixed point.
  const auto q = static_cast<std::int32_t>(env * kOne);
  p.sum1 += q - box1_[p.boxPos];
  box1_[p.boxPos] = q;
  p.sum2 += p.sum1 - box2_[p.boxPos];
  box2_[p.boxPos] = p.sum1;
  if (++p.boxPos == kBox) p.boxPos = 0;
  constexpr std::int64_t kFull = std::int64_t{kBox} * kBox * static_cast<std::int64_t>(kOne);
  constexpr float kScale = static_cast<float>(1.0 / static_cast<double>(kFull));
  const bool one = p.sum2 == kFull;
  gains_[g & (kGainRing - 1)] = one ? 1.0f : static_cast<float>(p.sum2) * kScale;
  p.ones = one ? std::min(p.ones + 1, kGainRing) : 0;
}

// wait-free; called on the audio thread
float Limiter::processBlock(const float* in, float* out, int n) {
  // 1. The block enters the delay line, which the side chain reads too; its largest sample,
  // and whether any is out of bounds (NaN compares false).
  float* const delayIn = delay_ + 2 * kLookahead;
  const f4 limit = f4{} + kInputLimit;
  f4 inPeak = {};
  i4 outside = {};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    f4 a;
    f4 b;
    std::memcpy(&a, in + 2 * i, sizeof a);
    std::memcpy(&b, in + 2 * i + 4, sizeof b);
    const f4 aa = absOf(a);
    const f4 ab = absOf(b);
    outside |= ~((aa <= limit) & (ab <= limit));
    inPeak = inPeak > aa ? inPeak : aa;
    inPeak = inPeak > ab ? inPeak : ab;
    std::memcpy(delayIn + 2 * i, &a, sizeof a);
    std::memcpy(delayIn + 2 * i + 4, &b, sizeof b);
  }
  bool clean = (outside[0] | outside[1] | outside[2] | outside[3]) == 0;
  float blockPeak = largestOf(inPeak);
  for (; i < n; ++i) {
    const float l = in[2 * i];
    const float r = in[2 * i + 1];
    clean &= std::fabs(l) <= kInputLimit && std::fabs(r) <= kInputLimit;
    blockPeak = std::max({blockPeak, std::fabs(l), std::fabs(r)});
    delayIn[2 * i] = l;
    delayIn[2 * i + 1] = r;
  }
  if (!clean) {  // 0. rare: taken as silence or the limit, and the peak again
    blockPeak = 0.0f;
    for (i = 0; i < 2 * n; ++i) {
      delayIn[i] = cleanInput(in[i]);
      blockPeak = std::max(blockPeak, std::fabs(delayIn[i]));
    }
  }
  // The side chain reads its history and the block.
  const float readPeak = std::max(blockPeak, historyPeak_);
  historyPeak_ = n >= kSideHistory ? blockPeak : readPeak;
  const bool quiet = readPeak * kOvershoot < kThreshold;

  // The needed gain of each frame, kSideDelay behind the newest input; each group's lowest
  // through the gain path.
  static_assert(kGroup == 4, "groups are found by shifts");
  const std::int64_t c0 = frames_ - kSideDelay;  // frame 0's frame on the side chain
  Path p = path_;
  const bool rest = atRest(p);
  alignas(32) float needed[kBlock + kSlack];
  if (!quiet) sideChain_(delay_ + 2 * (kLookahead - kSideHistory), n, needed);
  if (rest && (quiet || allOnes(needed, n))) {
    // Every group completed in the block needs 1 and leaves every stage at 1.
    const std::int64_t last = (c0 + n - 4) >> 2;
    for (std::int64_t g = c0 >> 2; g <= last; ++g) {
      if (++p.boxPos == kBox) p.boxPos = 0;
      if (((g + 1) & (kSegment - 1)) == 0) endSegment(p, 1.0f, 1.0f);
      gains_[g & (kGainRing - 1)] = 1.0f;
      p.ones = std::min(p.ones + 1, kGainRing);
    }
  } else {
    if (quiet) std::fill(needed, needed + n, 1.0f);
    float groupMin = groupMin_;
    std::int64_t c = c0;
    for (i = 0; i < n; ++i, ++c) {  // to the end of the group being filled
      groupMin = std::min(groupMin, needed[i]);
      if ((c & 3) == 3) {
        group(p, c >> 2, groupMin);
        groupMin = 1.0f;
        ++i;
        ++c;
        break;
      }
    }
    for (; i + 4 <= n; i += 4, c += 4)  // whole groups
      group(p, c >> 2,
            std::min(std::min(needed[i], needed[i + 1]), std::min(needed[i + 2], needed[i + 3])));
    for (; i < n; ++i) groupMin = std::min(groupMin, needed[i]);  // the next one's start
    groupMin_ = groupMin;
  }
  path_ = p;

  // 5. The delayed audio times its gain: output frame f lies between the groups whose gains
  // stand for the frames 4 * (g - kGainDelay) + 1.5 and 4 frames on.
  f4 outPeak = {};
  if (p.ones == kGainRing) {  // every gain in the ring is 1  // the delay line as it is
    for (i = 0; i + 2 <= n; i += 2) {
      f4 x;
      std::memcpy(&x, delay_ + 2 * i, sizeof x);
      outPeak = raisePeak(outPeak, x);
      std::memcpy(out + 2 * i, &x, sizeof x);
    }
    for (; i < n; ++i) {
      const f4 x = {delay_[2 * i], delay_[2 * i + 1], 0.0f, 0.0f};
      outPeak = raisePeak(outPeak, x);
      out[2 * i] = x[0];
      out[2 * i + 1] = x[1];
    }
    lastGain_ = 1.0f;
  } else {
    const std::int64_t f = frames_ - kLookahead;  // output frame of out[0]
    std::int64_t g = ((f - 2) >> 2) + kGainDelay;
    int step = static_cast<int>((f - 2) & 3);
    float a = gains_[g & (kGainRing - 1)];
    float b = gains_[(g + 1) & (kGainRing - 1)];
    constexpr float kAt[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    float last = 1.0f;
    auto next = [&] {
      ++g;
      a = b;
      b = gains_[(g + 1) & (kGainRing - 1)];
    };
    auto one = [&](int k, float gain) {  // one frame
      const f4 x = {delay_[2 * k] * gain, delay_[2 * k + 1] * gain, 0.0f, 0.0f};
      outPeak = raisePeak(outPeak, x);
      out[2 * k] = x[0];
      out[2 * k + 1] = x[1];
      last = gain;
    };
    for (i = 0; i < n && step != 0; ++i) {  // to the end of the group under way
      one(i, a + (b - a) * kAt[step]);
      if (++step == 4) {
        step = 0;
        next();
      }
    }
    const f4 at4 = {kAt[0], kAt[1], kAt[2], kAt[3]};
    for (; i + 4 <= n; i += 4) {  // whole groups
      const f4 g4 = a + (b - a) * at4;
      f4 low;
      f4 high;
      f4 x;
      f4 y;
      twice(g4, &low, &high);
      std::memcpy(&x, delay_ + 2 * i, sizeof x);
      std::memcpy(&y, delay_ + 2 * i + 4, sizeof y);
      x *= low;
      y *= high;
      outPeak = raisePeak(raisePeak(outPeak, x), y);
      std::memcpy(out + 2 * i, &x, sizeof x);
      std::memcpy(out + 2 * i + 4, &y, sizeof y);
      last = g4[3];
      next();
    }
    for (; i < n; ++i) one(i, a + (b - a) * kAt[step++]);
    lastGain_ = last;
  }
  frames_ += n;

  // Histories for the next block.
  std::memmove(delay_, delay_ + 2 * n, sizeof(float) * 2 * kLookahead);
  return largestOf(outPeak);
}

}  // namespace orv::audio
