// Inner loops of the mixer: add a gained stereo source into the bus and track the largest
// absolute output sample per side. Peaks are taken from the very products added to the bus.
// Each has an SSE2 and an AVX form giving bit-identical results (multiply, then add; no
// fused multiply-add); the AVX form is chosen once, where the CPU has it.
#pragma once

namespace orv::mix {

// dst += src * (gl, gr) over `frames` interleaved frames; raises peak[0..1].
using AddConstantFn = void (*)(float* dst, const float* src, int frames, float gl, float gr,
                               float* peak);
// dst += src * gain, the gain at the k-th frame of a ramp (k = done+1 .. done+frames, with
// done + frames <= length) being from + (to - from) * (k / length), and exactly `to` at
// k == length; raises peak[0..1].
using AddRampFn = void (*)(float* dst, const float* src, int frames, const float* from,
                           const float* to, int done, int length, float* peak);

struct Kernels {
  AddConstantFn addConstant;
  AddRampFn addRamp;
};

// The fastest kernels this CPU runs. Not called on the audio thread.
Kernels select();
// The portable kernels, for comparison in tests.
Kernels portable();

}  // namespace orv::mix
