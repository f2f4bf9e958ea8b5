// The numbers every layer shares, each defined here once: the engine's rate, frames per
// millisecond at it, and the number of loops.
#pragma once

namespace orv {

// Output rate of the engine and of every decoded sound.
inline constexpr int kSampleRate = 48000;
// Frames of the engine's output in a millisecond: event times in ms map onto frames by it.
inline constexpr double kFramesPerMs = kSampleRate / 1000.0;
// The loops of a pack, each with its pad, its channel and its strip.
inline constexpr int kLoopCount = 30;

}  // namespace orv
