#include "audio/mix_kernels.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orv::audio::mix {
namespace {

// Sources are float, or 16-bit samples read as float exactly as a 16-bit WAV decodes: s / 32768.
// wait-free; called on the audio thread
inline float sample(float s) {
  return s;
}
inline float sample(std::int16_t s) {
  return static_cast<float>(s) * kPcm16Scale;
}

// One frame at a constant gain, the reference for the vector forms.
// wait-free; called on the audio thread
template <typename S>
inline void constantFrame(float* dst, const S* src, float gl, float gr, float& pl, float& pr) {
  const float l = sample(src[0]) * gl;
  const float r = sample(src[1]) * gr;
  dst[0] += l;
  dst[1] += r;
  pl = std::max(pl, std::fabs(l));
  pr = std::max(pr, std::fabs(r));
}

// One ramp frame, the reference for the vector forms. wait-free; called on the audio thread
template <typename S>
inline void rampFrame(float* dst, const S* src, int k, int length, float inv, const float* from,
                      const float* to, float& pl, float& pr) {
  float gl = to[0];
  float gr = to[1];
  if (k < length) {
    const float t = static_cast<float>(k) * inv;
    gl = from[0] + (to[0] - from[0]) * t;
    gr = from[1] + (to[1] - from[1]) * t;
  }
  constantFrame(dst, src, gl, gr, pl, pr);
}

// The plain forms: one frame at a time. wait-free; called on the audio thread
template <typename S>
void addConstantScalar(float* dst, const S* src, int frames, float gl, float gr, float* peak) {
  float pl = peak[0];
  float pr = peak[1];
  for (int i = 0; i < frames; ++i) constantFrame(dst + 2 * i, src + 2 * i, gl, gr, pl, pr);
  peak[0] = pl;
  peak[1] = pr;
}

template <typename S>
void addRampScalar(float* dst, const S* src, int frames, const float* from, const float* to,
                   int done, int length, float* peak) {
  const float inv = 1.0f / static_cast<float>(length);
  float pl = peak[0];
  float pr = peak[1];
  for (int i = 0; i < frames; ++i)
    rampFrame(dst + 2 * i, src + 2 * i, done + i + 1, length, inv, from, to, pl, pr);
  peak[0] = pl;
  peak[1] = pr;
}

// A sample as the group kernels take it: 16-bit ones unscaled, their gains scaled instead.
// wait-free; called on the audio thread
inline float raw(float s) {
  return s;
}
inline float raw(std::int16_t s) {
  return static_cast<float>(s);
}

// The group of voices one frame at a time, the reference for the vector forms.
// wait-free; called on the audio thread
template <typename S>
inline void groupFrames(float* dst, const S* const* src, const float* gains, int voices, int from,
                        int to, bool first) {
  for (int i = from; i < to; ++i) {
    for (int c = 0; c < 2; ++c) {
      float acc = first ? 0.0f : dst[2 * i + c];
      for (int v = 0; v < voices; ++v) acc += raw(src[v][2 * i + c]) * gains[2 * v + c];
      dst[2 * i + c] = acc;
    }
  }
}

// wait-free; called on the audio thread
template <typename S>
void addGroupScalar(float* dst, const S* const* src, const float* gains, int voices, int frames,
                    bool first) {
  groupFrames(dst, src, gains, voices, 0, frames, first);
}

// Calls KERNEL<S, N, FIRST>(dst, src, gains, frames) for the group's size and `first`.
// KERNEL names a template: it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ORV_GROUP_DISPATCH(KERNEL)                                         \
  switch (voices) {                                                        \
    case 1:                                                                \
      return first ? KERNEL<S, 1, true>(dst, src, gains, frames)           \
                   : KERNEL<S, 1, false>(dst, src, gains, frames);         \
    case 2:                                                                \
      return first ? KERNEL<S, 2, true>(dst, src, gains, frames)           \
                   : KERNEL<S, 2, false>(dst, src, gains, frames);         \
    case 3:                                                                \
      return first ? KERNEL<S, 3, true>(dst, src, gains, frames)           \
                   : KERNEL<S, 3, false>(dst, src, gains, frames);         \
    case 4:                                                                \
      return first ? KERNEL<S, 4, true>(dst, src, gains, frames)           \
                   : KERNEL<S, 4, false>(dst, src, gains, frames);         \
    case 5:                                                                \
      return first ? KERNEL<S, 5, true>(dst, src, gains, frames)           \
                   : KERNEL<S, 5, false>(dst, src, gains, frames);         \
    case 6:                                                                \
      return first ? KERNEL<S, 6, true>(dst, src, gains, frames)           \
                   : KERNEL<S, 6, false>(dst, src, gains, frames);         \
    case 7:                                                                \
      return first ? KERNEL<S, 7, true>(dst, src, gains, frames)           \
                   : KERNEL<S, 7, false>(dst, src, gains, frames);         \
    default:                                                               \
      return first ? KERNEL<S, kMaxGroup, true>(dst, src, gains, frames)   \
                   : KERNEL<S, kMaxGroup, false>(dst, src, gains, frames); \
  }
// NOLINTEND(bugprone-macro-parentheses)

#if defined(__SSE2__)
// Thirty sources are read a block at a time from more memory than the caches hold: ask for
// each line, into the core's L2, one block (512 samples) before it is needed.
constexpr int kPrefetchSamples = 512;

// wait-free; called on the audio thread
template <typename S>
inline void prefetch(const S* p) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p)), _MM_HINT_T1);
}

inline __m128 load4(const float* p) {
  return _mm_loadu_ps(p);
}
inline __m128 load4(const std::int16_t* p) {
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);  // sign-extended
  return _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(kPcm16Scale));
}

// Two frames read as float, 16-bit ones unscaled.
inline __m128 raw4(const float* p) {
  return _mm_loadu_ps(p);
}
inline __m128 raw4(const std::int16_t* p) {
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
}

// wait-free; called on the audio thread
template <typename S, int N, bool First>
void groupSse(float* dst, const S* const* src, const float* gains, int frames) {
  __m128 g[N];
  for (int v = 0; v < N; ++v)
    g[v] = _mm_setr_ps(gains[2 * v], gains[2 * v + 1], gains[2 * v], gains[2 * v + 1]);
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    if ((i & 15) == 0)
#pragma GCC unroll 8
      for (int v = 0; v < N; ++v) prefetch(src[v] + 2 * i + kPrefetchSamples);
    __m128 a0 = First ? _mm_setzero_ps() : _mm_loadu_ps(dst + 2 * i);
    __m128 a1 = First ? _mm_setzero_ps() : _mm_loadu_ps(dst + 2 * i + 4);
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
      a0 = _mm_add_ps(a0, _mm_mul_ps(raw4(src[v] + 2 * i), g[v]));
      a1 = _mm_add_ps(a1, _mm_mul_ps(raw4(src[v] + 2 * i + 4), g[v]));
    }
    _mm_storeu_ps(dst + 2 * i, a0);
    _mm_storeu_ps(dst + 2 * i + 4, a1);
  }
  groupFrames(dst, src, gains, N, i, frames, First);
}

// wait-free; called on the audio thread
template <typename S>
void addGroupSse(float* dst, const S* const* src, const float* gains, int voices, int frames,
                 bool first) {
  ORV_GROUP_DISPATCH(groupSse)
}

// wait-free; called on the audio thread
template <typename S>
void addConstantSse(float* dst, const S* src, int frames, float gl, float gr, float* peak) {
  const __m128 g = _mm_setr_ps(gl, gr, gl, gr);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 m0 = _mm_setzero_ps();
  __m128 m1 = _mm_setzero_ps();
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    if ((i & 7) == 0) prefetch(src + 2 * i + kPrefetchSamples);
    const __m128 y0 = _mm_mul_ps(load4(src + 2 * i), g);
    const __m128 y1 = _mm_mul_ps(load4(src + 2 * i + 4), g);
    _mm_storeu_ps(dst + 2 * i, _mm_add_ps(_mm_loadu_ps(dst + 2 * i), y0));
    _mm_storeu_ps(dst + 2 * i + 4, _mm_add_ps(_mm_loadu_ps(dst + 2 * i + 4), y1));
    m0 = _mm_max_ps(m0, _mm_and_ps(y0, absMask));
    m1 = _mm_max_ps(m1, _mm_and_ps(y1, absMask));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(m0, m1));
  float pl = std::max({peak[0], lanes[0], lanes[2]});
  float pr = std::max({peak[1], lanes[1], lanes[3]});
  for (; i < frames; ++i) constantFrame(dst + 2 * i, src + 2 * i, gl, gr, pl, pr);
  peak[0] = pl;
  peak[1] = pr;
}

// wait-free; called on the audio thread
template <typename S>
void addRampSse(float* dst, const S* src, int frames, const float* from, const float* to, int done,
                int length, float* peak) {
  const float inv = 1.0f / static_cast<float>(length);
  const __m128 f = _mm_setr_ps(from[0], from[1], from[0], from[1]);
  const __m128 d = _mm_sub_ps(_mm_setr_ps(to[0], to[1], to[0], to[1]), f);
  const __m128 vinv = _mm_set1_ps(inv);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 m = _mm_setzero_ps();
  int i = 0;
  // Four frames at a time, as the constant kernel, then two.
  for (; i + 4 <= frames && done + i + 4 < length; i += 4) {
    if ((i & 7) == 0) prefetch(src + 2 * i + kPrefetchSamples);
    const float k0 = static_cast<float>(done + i + 1);
    const float k1 = static_cast<float>(done + i + 2);
    const float k2 = static_cast<float>(done + i + 3);
    const float k3 = static_cast<float>(done + i + 4);
    const __m128 g0 = _mm_add_ps(f, _mm_mul_ps(d, _mm_mul_ps(_mm_setr_ps(k0, k0, k1, k1), vinv)));
    const __m128 g1 = _mm_add_ps(f, _mm_mul_ps(d, _mm_mul_ps(_mm_setr_ps(k2, k2, k3, k3), vinv)));
    const __m128 y0 = _mm_mul_ps(load4(src + 2 * i), g0);
    const __m128 y1 = _mm_mul_ps(load4(src + 2 * i + 4), g1);
    _mm_storeu_ps(dst + 2 * i, _mm_add_ps(_mm_loadu_ps(dst + 2 * i), y0));
    _mm_storeu_ps(dst + 2 * i + 4, _mm_add_ps(_mm_loadu_ps(dst + 2 * i + 4), y1));
    m = _mm_max_ps(m, _mm_max_ps(_mm_and_ps(y0, absMask), _mm_and_ps(y1, absMask)));
  }
  for (; i + 2 <= frames && done + i + 2 < length; i += 2) {
    if ((i & 7) == 0) prefetch(src + 2 * i + kPrefetchSamples);
    const float k0 = static_cast<float>(done + i + 1);
    const float k1 = static_cast<float>(done + i + 2);
    const __m128 t = _mm_mul_ps(_mm_setr_ps(k0, k0, k1, k1), vinv);
    const __m128 g = _mm_add_ps(f, _mm_mul_ps(d, t));
    const __m128 y = _mm_mul_ps(load4(src + 2 * i), g);
    _mm_storeu_ps(dst + 2 * i, _mm_add_ps(_mm_loadu_ps(dst + 2 * i), y));
    m = _mm_max_ps(m, _mm_and_ps(y, absMask));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  float pl = std::max({peak[0], lanes[0], lanes[2]});
  float pr = std::max({peak[1], lanes[1], lanes[3]});
  for (; i < frames; ++i)
    rampFrame(dst + 2 * i, src + 2 * i, done + i + 1, length, inv, from, to, pl, pr);
  peak[0] = pl;
  peak[1] = pr;
}

#if defined(__x86_64__) || defined(__i386__)  // the AVX2 forms exist on x86 only
// wait-free; called on the audio thread
__attribute__((target("avx2"))) inline __m256 load8(const float* p) {
  return _mm256_loadu_ps(p);
}
// Eight 16-bit samples widened in one instruction (plain AVX has no 256-bit integer forms and
// took two SSE2 halves, which made the whole mix of the pack over a tenth slower).
__attribute__((target("avx2"))) inline __m256 load8(const std::int16_t* p) {
  const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(x), _mm256_set1_ps(kPcm16Scale));
}

// Four frames read as float, 16-bit ones unscaled.
__attribute__((target("avx2"))) inline __m256 raw8(const float* p) {
  return _mm256_loadu_ps(p);
}
__attribute__((target("avx2"))) inline __m256 raw8(const std::int16_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// wait-free; called on the audio thread
template <typename S, int N, bool First>
__attribute__((target("avx2"))) void groupAvx2(float* dst, const S* const* src, const float* gains,
                                               int frames) {
  __m256 g[N];
  for (int v = 0; v < N; ++v) {
    const float l = gains[2 * v];
    const float r = gains[2 * v + 1];
    g[v] = _mm256_setr_ps(l, r, l, r, l, r, l, r);
  }
  int i = 0;
  for (; i + 8 <= frames; i += 8) {
    if ((i & 15) == 0)
#pragma GCC unroll 8
      for (int v = 0; v < N; ++v) prefetch(src[v] + 2 * i + kPrefetchSamples);
    __m256 a0 = First ? _mm256_setzero_ps() : _mm256_loadu_ps(dst + 2 * i);
    __m256 a1 = First ? _mm256_setzero_ps() : _mm256_loadu_ps(dst + 2 * i + 8);
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(raw8(src[v] + 2 * i), g[v]));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(raw8(src[v] + 2 * i + 8), g[v]));
    }
    _mm256_storeu_ps(dst + 2 * i, a0);
    _mm256_storeu_ps(dst + 2 * i + 8, a1);
  }
  if (i + 4 <= frames) {
    __m256 a = First ? _mm256_setzero_ps() : _mm256_loadu_ps(dst + 2 * i);
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) a = _mm256_add_ps(a, _mm256_mul_ps(raw8(src[v] + 2 * i), g[v]));
    _mm256_storeu_ps(dst + 2 * i, a);
    i += 4;
  }
  groupFrames(dst, src, gains, N, i, frames, First);
}

// wait-free; called on the audio thread
template <typename S>
__attribute__((target("avx2"))) void addGroupAvx2(float* dst, const S* const* src,
                                                  const float* gains, int voices, int frames,
                                                  bool first) {
  ORV_GROUP_DISPATCH(groupAvx2)
}

// wait-free; called on the audio thread
template <typename S>
__attribute__((target("avx2"))) void addConstantAvx2(float* dst, const S* src, int frames, float gl,
                                                     float gr, float* peak) {
  const __m256 g = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 m0 = _mm256_setzero_ps();
  __m256 m1 = _mm256_setzero_ps();
  int i = 0;
  for (; i + 8 <= frames; i += 8) {
    prefetch(src + 2 * i + kPrefetchSamples);
    const __m256 y0 = _mm256_mul_ps(load8(src + 2 * i), g);
    const __m256 y1 = _mm256_mul_ps(load8(src + 2 * i + 8), g);
    _mm256_storeu_ps(dst + 2 * i, _mm256_add_ps(_mm256_loadu_ps(dst + 2 * i), y0));
    _mm256_storeu_ps(dst + 2 * i + 8, _mm256_add_ps(_mm256_loadu_ps(dst + 2 * i + 8), y1));
    m0 = _mm256_max_ps(m0, _mm256_and_ps(y0, absMask));
    m1 = _mm256_max_ps(m1, _mm256_and_ps(y1, absMask));
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, _mm256_max_ps(m0, m1));
  float pl = std::max({peak[0], lanes[0], lanes[2], lanes[4], lanes[6]});
  float pr = std::max({peak[1], lanes[1], lanes[3], lanes[5], lanes[7]});
  for (; i < frames; ++i) constantFrame(dst + 2 * i, src + 2 * i, gl, gr, pl, pr);
  peak[0] = pl;
  peak[1] = pr;
}

// wait-free; called on the audio thread
template <typename S>
__attribute__((target("avx2"))) void addRampAvx2(float* dst, const S* src, int frames,
                                                 const float* from, const float* to, int done,
                                                 int length, float* peak) {
  const float inv = 1.0f / static_cast<float>(length);
  const __m256 f =
      _mm256_setr_ps(from[0], from[1], from[0], from[1], from[0], from[1], from[0], from[1]);
  const __m256 d =
      _mm256_sub_ps(_mm256_setr_ps(to[0], to[1], to[0], to[1], to[0], to[1], to[0], to[1]), f);
  const __m256 vinv = _mm256_set1_ps(inv);
  const __m256 step = _mm256_set1_ps(4.0f);
  const __m256 step8 = _mm256_set1_ps(8.0f);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 m = _mm256_setzero_ps();
  __m256 m1 = _mm256_setzero_ps();
  const float k = static_cast<float>(done + 1);
  // Frame numbers up to 2^24 are exact in float, so counting up by 4 matches int-to-float.
  __m256 kv = _mm256_setr_ps(k, k, k + 1, k + 1, k + 2, k + 2, k + 3, k + 3);
  __m256 kv1 = _mm256_add_ps(kv, step);
  int i = 0;
  // Eight frames at a time, then four.
  for (; i + 8 <= frames && done + i + 8 < length; i += 8) {
    if ((i & 15) == 0) prefetch(src + 2 * i + kPrefetchSamples);
    const __m256 g0 = _mm256_add_ps(f, _mm256_mul_ps(d, _mm256_mul_ps(kv, vinv)));
    const __m256 g1 = _mm256_add_ps(f, _mm256_mul_ps(d, _mm256_mul_ps(kv1, vinv)));
    const __m256 y0 = _mm256_mul_ps(load8(src + 2 * i), g0);
    const __m256 y1 = _mm256_mul_ps(load8(src + 2 * i + 8), g1);
    _mm256_storeu_ps(dst + 2 * i, _mm256_add_ps(_mm256_loadu_ps(dst + 2 * i), y0));
    _mm256_storeu_ps(dst + 2 * i + 8, _mm256_add_ps(_mm256_loadu_ps(dst + 2 * i + 8), y1));
    m = _mm256_max_ps(m, _mm256_and_ps(y0, absMask));
    m1 = _mm256_max_ps(m1, _mm256_and_ps(y1, absMask));
    kv = _mm256_add_ps(kv, step8);
    kv1 = _mm256_add_ps(kv1, step8);
  }
  m = _mm256_max_ps(m, m1);
  for (; i + 4 <= frames && done + i + 4 < length; i += 4) {
    if ((i & 7) == 0) prefetch(src + 2 * i + kPrefetchSamples);
    const __m256 g = _mm256_add_ps(f, _mm256_mul_ps(d, _mm256_mul_ps(kv, vinv)));
    const __m256 y = _mm256_mul_ps(load8(src + 2 * i), g);
    _mm256_storeu_ps(dst + 2 * i, _mm256_add_ps(_mm256_loadu_ps(dst + 2 * i), y));
    m = _mm256_max_ps(m, _mm256_and_ps(y, absMask));
    kv = _mm256_add_ps(kv, step);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float pl = std::max({peak[0], lanes[0], lanes[2], lanes[4], lanes[6]});
  float pr = std::max({peak[1], lanes[1], lanes[3], lanes[5], lanes[7]});
  for (; i < frames; ++i)
    rampFrame(dst + 2 * i, src + 2 * i, done + i + 1, length, inv, from, to, pl, pr);
  peak[0] = pl;
  peak[1] = pr;
}

#endif  // x86
#endif  // __SSE2__

#if defined(__wasm_simd128__)
// WebAssembly SIMD: the SSE2 forms' arithmetic. The 16-bit samples are widened as SSE2 does
// it, each one doubled into both halves of a 32-bit lane and shifted down: V8 runs that at
// twice the speed of its sign-extending loads (i32x4.load16x4_s, extend_low), measured on
// thirty loops mixed into a quantum.
// wait-free; called on the audio thread
inline v128_t load4w(const float* p) {
  return wasm_v128_load(p);
}
inline v128_t load4w(const std::int16_t* p) {
  const v128_t x = wasm_v128_load64_zero(p);
  const v128_t wide = wasm_i32x4_shr(wasm_i16x8_shuffle(x, x, 0, 0, 1, 1, 2, 2, 3, 3), 16);
  return wasm_f32x4_mul(wasm_f32x4_convert_i32x4(wide), wasm_f32x4_splat(kPcm16Scale));
}

// Two frames read as float, 16-bit ones unscaled.
inline v128_t raw4w(const float* p) {
  return wasm_v128_load(p);
}
inline v128_t raw4w(const std::int16_t* p) {
  const v128_t x = wasm_v128_load64_zero(p);
  return wasm_f32x4_convert_i32x4(
      wasm_i32x4_shr(wasm_i16x8_shuffle(x, x, 0, 0, 1, 1, 2, 2, 3, 3), 16));
}

// wait-free; called on the audio thread
template <typename S, int N, bool First>
void groupWasm(float* dst, const S* const* src, const float* gains, int frames) {
  v128_t g[N];
  for (int v = 0; v < N; ++v)
    g[v] = wasm_f32x4_make(gains[2 * v], gains[2 * v + 1], gains[2 * v], gains[2 * v + 1]);
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    v128_t a0 = First ? wasm_f32x4_splat(0.0f) : wasm_v128_load(dst + 2 * i);
    v128_t a1 = First ? wasm_f32x4_splat(0.0f) : wasm_v128_load(dst + 2 * i + 4);
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
      a0 = wasm_f32x4_add(a0, wasm_f32x4_mul(raw4w(src[v] + 2 * i), g[v]));
      a1 = wasm_f32x4_add(a1, wasm_f32x4_mul(raw4w(src[v] + 2 * i + 4), g[v]));
    }
    wasm_v128_store(dst + 2 * i, a0);
    wasm_v128_store(dst + 2 * i + 4, a1);
  }
  groupFrames(dst, src, gains, N, i, frames, First);
}

// wait-free; called on the audio thread
template <typename S>
void addGroupWasm(float* dst, const S* const* src, const float* gains, int voices, int frames,
                  bool first) {
  ORV_GROUP_DISPATCH(groupWasm)
}

// The largest of the even (left) and odd (right) lanes of `m`, and of the peaks so far.
inline void foldPeaks(v128_t m, float& pl, float& pr) {
  pl = std::max({pl, wasm_f32x4_extract_lane(m, 0), wasm_f32x4_extract_lane(m, 2)});
  pr = std::max({pr, wasm_f32x4_extract_lane(m, 1), wasm_f32x4_extract_lane(m, 3)});
}

// wait-free; called on the audio thread
template <typename S>
void addConstantWasm(float* dst, const S* src, int frames, float gl, float gr, float* peak) {
  const v128_t g = wasm_f32x4_make(gl, gr, gl, gr);
  v128_t m0 = wasm_f32x4_splat(0.0f);
  v128_t m1 = m0;
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const v128_t y0 = wasm_f32x4_mul(load4w(src + 2 * i), g);
    const v128_t y1 = wasm_f32x4_mul(load4w(src + 2 * i + 4), g);
    wasm_v128_store(dst + 2 * i, wasm_f32x4_add(wasm_v128_load(dst + 2 * i), y0));
    wasm_v128_store(dst + 2 * i + 4, wasm_f32x4_add(wasm_v128_load(dst + 2 * i + 4), y1));
    // pmax is maxps: the same result for the non-negative, never-NaN values here, and cheaper.
    m0 = wasm_f32x4_pmax(m0, wasm_f32x4_abs(y0));
    m1 = wasm_f32x4_pmax(m1, wasm_f32x4_abs(y1));
  }
  float pl = peak[0];
  float pr = peak[1];
  foldPeaks(wasm_f32x4_pmax(m0, m1), pl, pr);
  for (; i < frames; ++i) constantFrame(dst + 2 * i, src + 2 * i, gl, gr, pl, pr);
  peak[0] = pl;
  peak[1] = pr;
}

// wait-free; called on the audio thread
template <typename S>
void addRampWasm(float* dst, const S* src, int frames, const float* from, const float* to, int done,
                 int length, float* peak) {
  const float inv = 1.0f / static_cast<float>(length);
  const v128_t f = wasm_f32x4_make(from[0], from[1], from[0], from[1]);
  const v128_t d = wasm_f32x4_sub(wasm_f32x4_make(to[0], to[1], to[0], to[1]), f);
  const v128_t vinv = wasm_f32x4_splat(inv);
  const v128_t step = wasm_f32x4_splat(4.0f);
  const float k = static_cast<float>(done + 1);
  // Frame numbers up to 2^24 are exact in float, so counting up by 4 matches int-to-float.
  v128_t k0 = wasm_f32x4_make(k, k, k + 1, k + 1);
  v128_t k1 = wasm_f32x4_make(k + 2, k + 2, k + 3, k + 3);
  v128_t m0 = wasm_f32x4_splat(0.0f);
  v128_t m1 = m0;
  int i = 0;
  for (; i + 4 <= frames && done + i + 4 < length; i += 4) {
    const v128_t g0 = wasm_f32x4_add(f, wasm_f32x4_mul(d, wasm_f32x4_mul(k0, vinv)));
    const v128_t g1 = wasm_f32x4_add(f, wasm_f32x4_mul(d, wasm_f32x4_mul(k1, vinv)));
    const v128_t y0 = wasm_f32x4_mul(load4w(src + 2 * i), g0);
    const v128_t y1 = wasm_f32x4_mul(load4w(src + 2 * i + 4), g1);
    wasm_v128_store(dst + 2 * i, wasm_f32x4_add(wasm_v128_load(dst + 2 * i), y0));
    wasm_v128_store(dst + 2 * i + 4, wasm_f32x4_add(wasm_v128_load(dst + 2 * i + 4), y1));
    m0 = wasm_f32x4_pmax(m0, wasm_f32x4_abs(y0));
    m1 = wasm_f32x4_pmax(m1, wasm_f32x4_abs(y1));
    k0 = wasm_f32x4_add(k0, step);
    k1 = wasm_f32x4_add(k1, step);
  }
  float pl = peak[0];
  float pr = peak[1];
  foldPeaks(wasm_f32x4_pmax(m0, m1), pl, pr);
  for (; i < frames; ++i)
    rampFrame(dst + 2 * i, src + 2 * i, done + i + 1, length, inv, from, to, pl, pr);
  peak[0] = pl;
  peak[1] = pr;
}
#endif  // __wasm_simd128__

}  // namespace

void pcm16Peaks(const std::int16_t* src, int frames, int* peak) {
  // Eight samples (four frames) at a time, the largest and the smallest of each lane: SSE2,
  // NEON and WebAssembly SIMD all have both.
  typedef std::int16_t s8 __attribute__((vector_size(16)));
  s8 hi = {};
  s8 lo = {};
  const int n = 2 * frames;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    s8 x;
    std::memcpy(&x, src + i, sizeof x);
    hi = hi > x ? hi : x;
    lo = lo < x ? lo : x;
  }
  // Folded onto lanes 0 (left) and 1 (right).
#if defined(__clang__)
  hi = hi > __builtin_shufflevector(hi, hi, 4, 5, 6, 7, 0, 1, 2, 3)
           ? hi
           : __builtin_shufflevector(hi, hi, 4, 5, 6, 7, 0, 1, 2, 3);
  lo = lo < __builtin_shufflevector(lo, lo, 4, 5, 6, 7, 0, 1, 2, 3)
           ? lo
           : __builtin_shufflevector(lo, lo, 4, 5, 6, 7, 0, 1, 2, 3);
  hi = hi > __builtin_shufflevector(hi, hi, 2, 3, 0, 1, 6, 7, 4, 5)
           ? hi
           : __builtin_shufflevector(hi, hi, 2, 3, 0, 1, 6, 7, 4, 5);
  lo = lo < __builtin_shufflevector(lo, lo, 2, 3, 0, 1, 6, 7, 4, 5)
           ? lo
           : __builtin_shufflevector(lo, lo, 2, 3, 0, 1, 6, 7, 4, 5);
#else
  const s8 half = {4, 5, 6, 7, 0, 1, 2, 3};
  const s8 quarter = {2, 3, 0, 1, 6, 7, 4, 5};
  s8 h = __builtin_shuffle(hi, half);
  s8 l = __builtin_shuffle(lo, half);
  hi = hi > h ? hi : h;
  lo = lo < l ? lo : l;
  h = __builtin_shuffle(hi, quarter);
  l = __builtin_shuffle(lo, quarter);
  hi = hi > h ? hi : h;
  lo = lo < l ? lo : l;
#endif
  int side[2] = {std::max(static_cast<int>(hi[0]), -static_cast<int>(lo[0])),
                 std::max(static_cast<int>(hi[1]), -static_cast<int>(lo[1]))};
  for (; i < n; ++i) side[i & 1] = std::max(side[i & 1], std::abs(static_cast<int>(src[i])));
  peak[0] = side[0];
  peak[1] = side[1];
}

Kernels scalar() {
  return {&addConstantScalar<float>,    &addRampScalar<float>,  &addConstantScalar<std::int16_t>,
          &addRampScalar<std::int16_t>, &addGroupScalar<float>, &addGroupScalar<std::int16_t>};
}

std::vector<NamedKernels> available() {
  std::vector<NamedKernels> forms{{"scalar", scalar()}};
#if defined(__SSE2__)
  forms.push_back({"sse2",
                   {&addConstantSse<float>, &addRampSse<float>, &addConstantSse<std::int16_t>,
                    &addRampSse<std::int16_t>, &addGroupSse<float>, &addGroupSse<std::int16_t>}});
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2"))
    forms.push_back(
        {"avx2",
         {&addConstantAvx2<float>, &addRampAvx2<float>, &addConstantAvx2<std::int16_t>,
          &addRampAvx2<std::int16_t>, &addGroupAvx2<float>, &addGroupAvx2<std::int16_t>}});
#endif
#endif
#if defined(__wasm_simd128__)
  forms.push_back(
      {"wasm-simd128",
       {&addConstantWasm<float>, &addRampWasm<float>, &addConstantWasm<std::int16_t>,
        &addRampWasm<std::int16_t>, &addGroupWasm<float>, &addGroupWasm<std::int16_t>}});
#endif
  return forms;
}

Kernels select() {
  // The last form built is the fastest: AVX2 over SSE2, WebAssembly's own SIMD over SSE2
  // emulated on it.
  return available().back().kernels;
}

}  // namespace orv::audio::mix
