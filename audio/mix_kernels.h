// Inner loops of the mixer: add a gained stereo source into the bus and track the largest
// absolute output sample per side. Peaks are taken from the very products added to the bus.
// Sources are float or 16-bit; a 16-bit sample s is read as s / 32768, exactly the float a
// 16-bit WAV decodes to, so both forms of one sound mix to the same bits.
// Each has a plain one-frame-at-a-time form and vector forms (SSE2 and AVX2 on x86,
// WebAssembly SIMD in a wasm build) giving bit-identical results (multiply, then add; no fused
// multiply-add); the fastest is chosen once.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::audio::mix {

// What a 16-bit sample is multiplied by to read it as float: 2^-15, exact.
inline constexpr float kPcm16Scale = 1.0f / 32768.0f;

// dst += src * (gl, gr) over `frames` interleaved frames; raises peak[0..1].
using AddConstantFn = void (*)(float* dst, const float* src, int frames, float gl, float gr,
                               float* peak);
// dst += src * gain, the gain at the k-th frame of a ramp (k = done+1 .. done+frames, with
// done + frames <= length) being from + (to - from) * (k / length), and exactly `to` at
// k == length; raises peak[0..1].
using AddRampFn = void (*)(float* dst, const float* src, int frames, const float* from,
                           const float* to, int done, int length, float* peak);

// The same over 16-bit sources.
using AddConstant16Fn = void (*)(float* dst, const std::int16_t* src, int frames, float gl,
                                 float gr, float* peak);
using AddRamp16Fn = void (*)(float* dst, const std::int16_t* src, int frames, const float* from,
                             const float* to, int done, int length, float* peak);

// Voices at constant gains mixed together, the bus read and written once for all of them:
// dst = dst + src[0] * (gains[0], gains[1]) + src[1] * (gains[2], gains[3]) + ..., added in that
// order, over `frames` interleaved frames, for 1 to kMaxGroup voices. With `first`, dst is
// not read and the sum starts from +0, as if the bus had been cleared. No peaks: see
// Sound::chunkPeaks(). A 16-bit source's gains come already times kPcm16Scale, which makes
// the same products as scaling each sample (a power of two) while no gain is under 2^-60.
inline constexpr int kMaxGroup = 8;
using AddGroupFn = void (*)(float* dst, const float* const* src, const float* gains, int voices,
                            int frames, bool first);
using AddGroup16Fn = void (*)(float* dst, const std::int16_t* const* src, const float* gains,
                              int voices, int frames, bool first);

// The largest absolute sample of each side of `frames` interleaved 16-bit frames (32768 for
// -32768). wait-free; called on the audio thread and when sounds are loaded.
void pcm16Peaks(const std::int16_t* src, int frames, int* peak);

struct Kernels {
  AddConstantFn addConstant;
  AddRampFn addRamp;
  AddConstant16Fn addConstant16;
  AddRamp16Fn addRamp16;
  AddGroupFn addGroup;
  AddGroup16Fn addGroup16;
};

// The fastest kernels this CPU runs. Not called on the audio thread.
Kernels select();
// The plain one-frame-at-a-time kernels: what every vector form must match bit for bit.
Kernels scalar();

// Every form built into this binary that this CPU runs, the scalar one first and the fastest
// last, by name: for tests and benchmarks. Not called on the audio thread.
struct NamedKernels {
  const char* name;
  Kernels kernels;
};
std::vector<NamedKernels> available();

}  // namespace orv::audio::mix
