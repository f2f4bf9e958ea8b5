// The stage after the engine that plays its output on another clock's beat and tempo (a Link
// session's): the engine mixes in the loops' own time, 128 BPM, and a variable-rate resampler
// (libsoxr's) plays that stream faster or slower, so every batch, stutter and tick keeps its
// loop frame while the output follows the session. Pitch moves with the tempo.
//
// Threads: the constructor and destructor run on the event thread while no audio thread
// renders; they alone allocate. render() and everything marked so belong to the audio thread;
// the readings are relaxed atomics any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/audio_engine.h"

namespace orv::audio {

class TempoFollower {
 public:
  // The loop's two bars: beat 0 of this quantum is the loops' start.
  static constexpr double kQuantumBeats = 8;
  // The tempo the engine's loops are mixed at.
  static constexpr double kLoopTempo = 128;
  // The tempi followed; the resampler plays between half and twice the loops' speed.
  static constexpr double kMinTempo = 64;
  static constexpr double kMaxTempo = 254;
  // Corrections of the phase go by rate, at most this many engine frames per output frame
  // (two frames in a 128-frame block).
  static constexpr double kMaxCorrection = 2.0 / 128;
  // The part of the phase error corrected per block.
  static constexpr double kCorrectionGain = 0.25;
  // A larger error (a first join, a restart of the loops) is not chased: the loops jump to
  // the session's phase at its next quantum boundary, where they start from their top.
  static constexpr double kRealignFrames = 960;  // 20 ms
  // The rate follows a new tempo by at most this much per block (a 128 to 124 BPM change in
  // eight blocks, 21 ms), so the pitch glides rather than steps.
  static constexpr double kMaxRateStep = 0.004;
  // The loop length assumed before the engine has started a loop.
  static constexpr double kDefaultLoopFrames = 180000;
  // The resampler's own delay, in engine frames: output frame n plays the engine's frame at
  // the read position less this (measured on libsoxr 0.1.3's variable-rate stage).
  static constexpr double kResamplerDelay = 2.0;

  // The session as of one block of output: its beat on the quantum at the block's first
  // output frame and at the frame after its last (when they are heard).
  struct Session {
    double beatAtStart = 0;
    double beatAtEnd = 0;
    // No one else is in the session: a phase far off is not chased, the session is moved to
    // the loops instead (by whoever owns it).
    bool alone = false;
  };

  // Allocates the resampler and runs it once through every rate it may take, so that it
  // allocates nothing more on the audio thread. The engine must outlive it.
  explicit TempoFollower(AudioEngine& engine);
  ~TempoFollower();
  TempoFollower(const TempoFollower&) = delete;
  TempoFollower& operator=(const TempoFollower&) = delete;

  // Writes `frames` interleaved stereo output frames: the engine's output resampled, following
  // `session` (null: none, the rate glides back to the loops' own). Audio thread; wait-free,
  // no allocation.
  void render(float* interleaved, int frames, const Session* session);

  // Audio thread: the engine output frame (fractional) that the next output frame plays.
  double position() const;
  // Audio thread: where the loops stand at the next output frame, in beats of the quantum
  // (0 to 8); -1 before any loop started.
  double loopBeat() const;
  // Audio thread: engine frames per output frame over the last block.
  double rate() const { return rate_; }

  // Audio thread: a jump of the loops is planned and not yet made.
  bool realigning() const { return pendingShift_; }
  // Audio thread: the session was just moved to the loops' phase; the last error is void.
  void forgetPhase() { phaseError_.store(0, std::memory_order_relaxed); }

  // Any thread, relaxed: how often the loops jumped to the session's phase, and the phase
  // error in engine frames at the last block (positive: the loops were behind).
  std::uint64_t realigns() const { return realigns_.load(std::memory_order_relaxed); }
  double phaseError() const { return phaseError_.load(std::memory_order_relaxed); }

 private:
  static std::size_t pull(void* self, const void** data, std::size_t requested);
  double plan(int frames, const Session& session);

  AudioEngine& engine_;
  struct Resampler;
  std::unique_ptr<Resampler> resampler_;
  std::unique_ptr<float[]> input_;  // one chunk of engine output
  // The read position of the resampler, in engine output frames: output frame n plays
  // engine output frame readPos_ - kResamplerDelay, readPos_ taken before frame n.
  double readPos_ = 0;
  double rate_ = 1;      // this block's
  double baseRate_ = 1;  // the tempo's part of it, glided
  bool pendingShift_ = false;
  std::int64_t shiftAt_ = 0;  // bus frame at which the loops jump
  std::atomic<std::uint64_t> realigns_{0};
  std::atomic<double> phaseError_{0};
  static_assert(std::atomic<double>::is_always_lock_free);
};

}  // namespace orv::audio
