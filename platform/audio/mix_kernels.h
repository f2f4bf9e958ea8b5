// Inner loops of the mixer: add a gained stereo source into the bus and track the largest
// absolute output sample per side. Peaks are taken from the very products added to the bus.
#pragma once

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv::mix {

// dst += src * (gl, gr) over `frames` interleaved frames; raises peak[0..1].
// wait-free; called on the audio thread.
inline void addConstant(float* dst, const float* src, int frames, float gl, float gr,
                        float* peak) {
  int i = 0;
  float pl = peak[0];
  float pr = peak[1];
#if defined(__SSE2__)
  const __m128 g = _mm_setr_ps(gl, gr, gl, gr);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 m0 = _mm_setzero_ps();
  __m128 m1 = _mm_setzero_ps();
  for (; i + 4 <= frames; i += 4) {
    const __m128 y0 = _mm_mul_ps(_mm_loadu_ps(src + 2 * i), g);
    const __m128 y1 = _mm_mul_ps(_mm_loadu_ps(src + 2 * i + 4), g);
    _mm_storeu_ps(dst + 2 * i, _mm_add_ps(_mm_loadu_ps(dst + 2 * i), y0));
    _mm_storeu_ps(dst + 2 * i + 4, _mm_add_ps(_mm_loadu_ps(dst + 2 * i + 4), y1));
    m0 = _mm_max_ps(m0, _mm_and_ps(y0, absMask));
    m1 = _mm_max_ps(m1, _mm_and_ps(y1, absMask));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(m0, m1));
  pl = std::max(pl, std::max(lanes[0], lanes[2]));
  pr = std::max(pr, std::max(lanes[1], lanes[3]));
#endif
  for (; i < frames; ++i) {
    const float l = src[2 * i] * gl;
    const float r = src[2 * i + 1] * gr;
    dst[2 * i] += l;
    dst[2 * i + 1] += r;
    pl = std::max(pl, std::fabs(l));
    pr = std::max(pr, std::fabs(r));
  }
  peak[0] = pl;
  peak[1] = pr;
}

// dst += src * gain, the gain moving linearly from `from` to `to` over `length` frames, of
// which `done` are behind; renders `frames` of them. wait-free; called on the audio thread.
inline void addRamp(float* dst, const float* src, int frames, const float* from, const float* to,
                    int done, int length, float* peak) {
  const float inv = 1.0f / static_cast<float>(length);
  for (int i = 0; i < frames; ++i) {
    const int k = done + i + 1;
    float gl = to[0];
    float gr = to[1];
    if (k < length) {
      const float t = static_cast<float>(k) * inv;
      gl = from[0] + (to[0] - from[0]) * t;
      gr = from[1] + (to[1] - from[1]) * t;
    }
    const float l = src[2 * i] * gl;
    const float r = src[2 * i + 1] * gr;
    dst[2 * i] += l;
    dst[2 * i + 1] += r;
    peak[0] = std::max(peak[0], std::fabs(l));
    peak[1] = std::max(peak[1], std::fabs(r));
  }
}

}  // namespace orv::mix
