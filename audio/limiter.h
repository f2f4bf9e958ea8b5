// The master bus limiter: a look-ahead true-peak limiter with a stereo-linked gain.
//
// Signal flow:
//  0. Input: a sample that is not a finite number is taken as silence, and a finite one
//     beyond +-kInputLimit as that limit, so that nothing the side chain or the gain computes
//     overflows (thirty loops of huge samples sum to infinity on the bus; their mean gain
//     would be lost in it).
//  1. Side chain, per frame: the true peak, the larger channel's sample and the three points
//     between it and the next sample, from a 4x interpolator (32 taps for the half-way
//     point, then 6 on the 96 kHz grid for the quarter points), and the gain it needs,
//     threshold / peak (1 when it needs none).
//  The gain path then runs per group of kGroup frames (12 kHz), on the lowest needed gain of
//  each group:
//  2. Held at its lowest over kHold groups: as long as the attack plus kFlat groups either
//     side of the peak.
//  3. Release: an envelope that follows the held gain down at once and rises back towards
//     the lowest needed gain of the last 16 ms (a hold longer than half a bass cycle, so the
//     gain never follows a waveform). It rises with a time constant that follows the music:
//     kFastReleaseMs after a lone peak or a large drop in level (thinning a mix brings the
//     rest back at once), kSlowReleaseMs while the mix has been held down by 3 dB or more for
//     a while (a dense mix does not pump).
//  4. Two moving averages of kBox groups smooth the envelope into an S-shaped attack that
//     has reached each peak's gain when the peak leaves the delay line, and stays flat for
//     kFlat groups either side of it, so the interpolated points around it stay under the
//     ceiling too.
//  5. Per frame again: the audio, delayed by kLookahead frames, times the gain interpolated
//     linearly between the groups'.
// Below the threshold every stage holds exactly 1, so the output is the input delayed,
// sample for sample.
//
// Quiet blocks take a shorter way to the same bits: when the largest sample the side chain
// reads for a block, times the most the interpolator can ever give for a sample of 1
// (kOvershoot), stays under the threshold, every needed gain is 1 without computing it; when
// the gain path is at rest (every stage at 1) and every needed gain of the block is 1, known
// so or computed, it only counts its groups on, and when every gain the output frames use is
// 1, the output is the delay line copied.
//
// All state lives in the object (no heap). process() never allocates, locks or waits.
#pragma once

#include <cstdint>

namespace orv::audio {

class Limiter {
 public:
  // The output's true-peak ceiling: -1 dBTP.
  static constexpr float kCeiling = 0.89125094f;
  // The peak the side chain holds the mix to, -1.1 dBTP: 0.1 dB under the ceiling for its
  // interpolator's error (at most 0.08 dB low on the pack's mixes and on white noise up to
  // 23 kHz). Below it, as the side chain measures peaks, the limiter is transparent.
  static constexpr float kThreshold = 0.88104887f;
  // Frames by which the output lags the input: 70 (1.46 ms).
  static constexpr int kLookahead = 70;
  // Release time constants: after a lone peak or a large drop in level, and while the mix is
  // held down by small amounts.
  static constexpr double kFastReleaseMs = 50.0;
  static constexpr double kSlowReleaseMs = 300.0;
  // Internal block: process() works in pieces of at most this many frames.
  static constexpr int kBlock = 128;
  // The largest magnitude an input sample is taken at (96 dB over full scale).
  static constexpr float kInputLimit = 65536.0f;

  Limiter();

  // Limits `frames` interleaved stereo frames from `in` into `out` (may be the same buffer):
  // output frame k of the stream is input frame k - kLookahead times the gain, the first
  // kLookahead frames of the stream silence. Returns the largest absolute sample written.
  // wait-free; called on the audio thread.
  float process(const float* in, float* out, int frames);

  // The kLookahead frames the output would go on with if the input fell silent now: what is
  // still in the delay line, limited. Leaves the limiter as it is.
  // Not for the audio thread (copies the limiter, about 3 kB, onto the stack).
  void tail(float* out) const;

  // Forgets the input waiting in the delay line and the side chain, as if silence had come
  // in: the next kLookahead frames out are silent. The gain goes on releasing from where it is.
  // wait-free; called on the audio thread.
  void silence();

  // Gain applied to the last output frame, 1 when idle.
  float gain() const { return lastGain_; }

  // The most the interpolator's points can exceed the largest of the samples they come from,
  // as a factor (the sums of its taps' magnitudes, with room for rounding): a block whose
  // samples all stay under kThreshold / kOvershoot needs no gain reduction.
  static float overshoot();

  // The side chain's 4x interpolator (see limiter.cpp): pairs of taps of its half-way step
  // and of its quarter-way step.
  static constexpr int kHalfTaps = 16;
  static constexpr int kQuarterTaps = 3;
  struct Taps {
    float mid[kHalfTaps];
    float quarter[kQuarterTaps];
  };
  // Frames the side chain works behind its newest input: the half-way points one frame on
  // need kHalfTaps samples after them.
  static constexpr int kSideDelay = kHalfTaps + 1;
  // Frames before the block the side chain reads (from the delay line).
  static constexpr int kSideHistory = 2 * kHalfTaps + 1;
  // The gain path's step: frames per group.
  static constexpr int kGroup = 4;
  // Groups either side of a peak's over which its gain is held flat (about 6 frames).
  static constexpr int kFlat = 2;
  // Lengths in groups of the two moving averages that shape the attack: 0.9 ms together.
  static constexpr int kBox = 6;
  // Delay in groups of the gain path behind the side chain, and the hold window that covers
  // it.
  static constexpr int kGainDelay = 2 * kBox - 2 + kFlat;
  static constexpr int kHold = 2 * kBox - 1 + 2 * kFlat;
  static_assert(kHold > 8 && kHold <= 16, "the hold is built from windows of 1 to 8 groups");
  // A frame's gain is interpolated between the gains of two groups, the later of which is
  // known kSideDelay + kGroup * kGainDelay + 3 * kGroup / 2 - 1 frames after the frame at the
  // latest: the audio waits that long.
  static_assert(kLookahead >= kSideDelay + kGroup * kGainDelay + 3 * kGroup / 2 - 1,
                "the audio waits for its gain");
  // Room after a block for vector stages working on up to sixteen frames more.
  static constexpr int kSlack = 16;
  // The side chain over `frames` frames from the interleaved frames `x` (kSideHistory frames,
  // then the block): the needed gain of each frame into `needed`. May work on up to fifteen
  // frames more, and read kSlack frames more.
  using SideChainFn = void (*)(const float* x, int frames, float* needed);

 private:
  // The release target: the lowest needed gain of the last kTargetSegments segments of
  // kSegment groups.
  static constexpr int kSegment = 8;
  static constexpr int kTargetSegments = 24;  // 16 ms: longer than half a 40 Hz cycle
  // Envelope in fixed point for the moving averages, which then never drift.
  static constexpr float kOne = 16777216.0f;  // 2^24
  // Rings of the group stages, by group number.
  static constexpr int kHoldRing = 16;
  static constexpr int kGainRing = 64;

  // The gain path's running state, kept in locals while a block runs.
  struct Path {
    float below = 0.0f;   // envelope's distance under the target
    float target = 1.0f;  // lowest needed gain of the last segments
    float keep = 1.0f;    // per group: 1 - release coefficient
    float creep = 0.0f;   // per group: how much further the release goes than keep alone
    float depth = 1.0f;   // envelope / target at its lowest since the last attack
    float held = 0.0f;    // reduction (1 - envelope) averaged over about a second
    bool attacked = false;
    std::int32_t sum1 = 0;  // the moving averages' sums
    std::int64_t sum2 = 0;
    int boxPos = 0;
    int ones = kGainRing;  // groups in a row, up to the last, whose gain is 1 (at most kGainRing)
  };

  float processBlock(const float* in, float* out, int n);
  // The gain path in its resting state: every stage at 1, so that a group needing 1 changes
  // nothing but the counts and the release's slow averages.
  bool atRest(const Path& p) const;
  // Runs the gain path for group `g`, whose lowest needed gain is `needed`.
  void group(Path& p, std::int64_t g, float needed);
  void endSegment(Path& p, float segmentMin, float env);

  SideChainFn sideChain_;
  // Audio delay line (interleaved): kLookahead frames waiting, then the block, then room for
  // the side chain's reads past it. The side chain reads its last kSideHistory frames of
  // history from it too.
  static_assert(kSideHistory <= kLookahead, "the side chain's history waits in the delay line");
  alignas(32) float delay_[2 * (kLookahead + kBlock + 2 * kSlack)];
  std::int64_t frames_ = 0;   // frames taken in
  float historyPeak_ = 0.0f;  // at least the largest sample in the side chain's history
  float groupMin_ = 1.0f;     // lowest needed gain of the group being filled
  // The hold: the groups' needed gains, and their lowest over 2, 4 and 8 groups.
  float hold_[4][kHoldRing];
  Path path_;
  // The release target's segments.
  int targetPos_ = 0;
  float segments_[kTargetSegments];
  // The moving averages' inputs.
  std::int32_t box1_[kBox];
  std::int64_t box2_[kBox];
  // Each group's gain, ready for the frames it is interpolated over.
  float gains_[kGainRing];
  float lastGain_ = 1.0f;
};

}  // namespace orv::audio
